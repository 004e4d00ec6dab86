#include "platform/ui/typed_text.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "platform/text.h"

namespace platform::ui {

void keepTypedText(QComboBox& box) {
  // Without a completer the box also matches its items case-sensitively when editing ends, so a
  // typed "schulz" is not turned into the item "Schulz" either.
  box.setCompleter(nullptr);
}

int firstOutsideCp1252(const QString& text) {
  int index = 0;
  for (const QChar* at = text.constBegin(); at != text.constEnd();) {
    // One character, a surrogate pair included.
    const int length = at->isHighSurrogate() && at + 1 != text.constEnd() ? 2 : 1;
    const std::string utf8 = QString(at, length).toStdString();
    if (cp1252ToUtf8(utf8ToCp1252(utf8)) != utf8) return index;
    at += length;
    index += length;
  }
  return -1;
}

namespace {

// The text of an editable field into text; false for any other widget.
bool editableText(const QWidget* widget, QString& text) {
  if (const auto* edit = qobject_cast<const QLineEdit*>(widget)) {
    // A combo box's edit field is checked as the combo box.
    if (edit->isReadOnly() || edit->echoMode() != QLineEdit::Normal || qobject_cast<QComboBox*>(edit->parent())) {
      return false;
    }
    text = edit->text();
    return true;
  }
  if (const auto* box = qobject_cast<const QComboBox*>(widget)) {
    if (!box->isEditable()) return false;
    text = box->currentText();
    return true;
  }
  if (const auto* edit = qobject_cast<const QPlainTextEdit*>(widget)) {
    if (edit->isReadOnly()) return false;
    text = edit->toPlainText();
    return true;
  }
  return false;
}

}  // namespace

FieldOutsideCp1252 findTextOutsideCp1252(QWidget& root) {
  // In the order the operator tabs through them, so the first one named is the first one met.
  QWidget* widget = &root;
  do {
    QString text;
    if (editableText(widget, text)) {
      const int position = firstOutsideCp1252(text);
      if (position >= 0) return {widget, position};
    }
    widget = widget->nextInFocusChain();
  } while (widget != nullptr && widget != &root && root.isAncestorOf(widget));
  return {};
}

void showCharacterAt(QWidget& field, int position) {
  field.setFocus(Qt::OtherFocusReason);
  QLineEdit* edit = qobject_cast<QLineEdit*>(&field);
  if (auto* box = qobject_cast<QComboBox*>(&field)) edit = box->lineEdit();
  if (edit != nullptr) {
    edit->setSelection(position, 1);
    return;
  }
  if (auto* text = qobject_cast<QPlainTextEdit*>(&field)) {
    QTextCursor caret = text->textCursor();
    caret.setPosition(position);
    caret.setPosition(position + 1, QTextCursor::KeepAnchor);
    text->setTextCursor(caret);
    text->ensureCursorVisible();
  }
}

}  // namespace platform::ui
