// What an operator types stays what he typed. Qt's editable combo boxes complete a typed text
// inline to the first item it begins, and Tab, Return or OK then take the item ("schul" becomes
// "Schulz", "50" becomes "500"); and the system keeps text as Windows-1252, where a character
// it has no byte for would silently become "?" (in a filter, a wildcard). Window thread only.
#pragma once

#include <QString>

class QComboBox;
class QWidget;

namespace platform::ui {

// The combo box offers its items in its drop-down list only: nothing typed is completed or
// replaced by an item (case included), whatever Tab, Return or the dialog's OK do afterwards.
void keepTypedText(QComboBox& box);

// The index of the first character of text that Windows-1252 cannot hold; -1 when it holds all.
int firstOutsideCp1252(const QString& text);

// The first editable field under root (line edits, editable combo boxes, plain-text edits) whose
// text Windows-1252 cannot hold, with the index of the first such character; field is null when
// every text fits. Read-only fields and password fields are left out (the password dialogs say it
// in their own words).
struct FieldOutsideCp1252 {
  QWidget* field = nullptr;
  int position = -1;
};
FieldOutsideCp1252 findTextOutsideCp1252(QWidget& root);

// Puts the focus on field and the caret at position, selecting the character there, so the
// operator sees which character to remove.
void showCharacterAt(QWidget& field, int position);

}  // namespace platform::ui
