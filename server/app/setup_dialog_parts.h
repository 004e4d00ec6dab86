// Pieces the setup dialogs and the message editor are built from: controls that carry their
// control id as objectName, the shared button texts, texts across the Windows-1252 edge, and the
// modal run that places a dialog over the main window first. Window thread only.
#pragma once

#include <QDialog>
#include <QPlainTextEdit>
#include <QString>

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "setup/port_editors.h"
#include "ui_texts.h"

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QGridLayout;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QWidget;

namespace kestrova::dialogs {

// String ids of the dialogs' messages.
inline constexpr uint32_t kStringNameOrFilter = 3105;     // a message needs a name or a filter
inline constexpr uint32_t kStringOutsideCharset = 3106;   // a character Windows-1252 cannot hold
inline constexpr uint32_t kStringNotWritten = 3107;       // "The configuration file "%s" could not be written..."
inline constexpr uint32_t kStringChangedMeanwhile = 3108;  // the file changed while the dialog was open

inline constexpr UiText kOk{"OK", "OK", "OK"};
inline constexpr UiText kCancel{"Cancel", "Abbrechen", "Annuler"};
inline constexpr UiText kNew{"&New...", "&Neu...", "&Nouveau..."};
inline constexpr UiText kEdit{"&Edit...", "&Bearbeiten...", "&Modifier..."};
inline constexpr UiText kDelete{"&Delete", "&Löschen", "&Supprimer"};
inline constexpr UiText kBrowse{"B&rowse...", "Du&rchsuchen...", "Pa&rcourir..."};

QString objectId(int id);
QLabel* label(QWidget* parent, const UiText& text, QWidget* buddy = nullptr);
QCheckBox* checkBox(QWidget* parent, int id, const UiText& text, bool checked);
QRadioButton* radioButton(QWidget* parent, int id, const UiText& text, bool checked);
QLineEdit* lineEdit(QWidget* parent, int id, const std::string& value);
// A drop-down list; editable ones take typed text as well, and keep it as typed: the items are
// offered in the list, never completed into. The items are Windows-1252.
QComboBox* comboBox(QWidget* parent, int id, const std::vector<std::string>& items, bool editable);

// A text shown on several lines that is one line of text, since the configuration file holds
// no line break: Tab goes on to the next control and Return to the dialog's default button, as
// in the dialogs of the system's own platform; each line break in pasted or dropped text
// becomes a blank, as the file would store it.
class OneLineTextEdit : public QPlainTextEdit {
 public:
  OneLineTextEdit(QWidget* parent, int id);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  void insertFromMimeData(const QMimeData* source) override;
};

// Tab goes through the controls in this order; the first has the focus when the dialog opens.
void setTabChain(std::initializer_list<QWidget*> controls);

// A warning box (stderr when headless) with a text of the string table.
void warn(const std::string& text);
// When a field of the dialog holds a character that Windows-1252 cannot hold, says so, shows
// the character and returns true: the dialog stays open.
bool refusedOutsideCharset(QDialog& dialog);
QPushButton* pushButton(QWidget* parent, int id, const UiText& text);
// OK (id 1) and, unless okOnly, Cancel (id 2), wired to accept and reject.
QDialogButtonBox* okCancel(QDialog* dialog, bool okOnly = false, const UiText& okText = kOk);

std::string textOf(const QLineEdit* edit);
std::string textOf(const QComboBox* box);  // the edit field of an editable box, else the item
// Selects the item of that text, or -1 and the text into the edit field of an editable box.
void selectOrType(QComboBox* box, const std::string& text);

// The layout of the list dialogs: two headings over the list (the first as wide as nameWidth),
// the buttons in a column at its right, OK and Cancel below.
void layOutListDialog(QDialog* dialog, QWidget* list, int nameWidth, const UiText& nameHeading,
                      const UiText& secondHeading, std::initializer_list<QPushButton*> buttons);

// The file dialog of a Browse button: title and filter ("Text Files (*.txt)|*.txt|...||") from
// the string table, default extension "txt", starting at current; any typed name is taken as it
// is (wildcards too). Empty when cancelled. The path comes as the toolkit gives it, so that a
// character Windows-1252 cannot hold reaches the field and OK refuses it there.
QString browseFile(QWidget* parent, uint32_t titleId, uint32_t filterId, const std::string& current);

// A list tab stop of `dialogUnits` horizontal dialog units, in pixels of the widget's font.
int dialogUnitsToPixels(const QWidget* widget, int dialogUnits);

// The line-setting lists of both port editors: 1001 baud rate (editable), 122 data bits,
// 123 parity, 124 stop bits and 125 handshake, with their labels.
struct SerialLists {
  SerialLists(QWidget* parent, const setup::SerialChoice& choice);
  setup::SerialChoice choice() const;
  void setEnabled(bool enabled);
  // The baud rate at the right of row, the others in the two rows below it.
  void addTo(QGridLayout* grid, int row);

  QWidget* parent;
  QComboBox* baud;
  QComboBox* dataBits;
  QComboBox* parity;
  QComboBox* stopBits;
  QComboBox* handshake;
};

// Sizes the dialog to its contents, places it centred over the main window's client area and
// runs it modally; QDialog's result.
int runModal(QDialog& dialog);

}  // namespace kestrova::dialogs
