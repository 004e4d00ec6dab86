/*
 * Builds the controls, layouts, file dialog and modal run used by the setup dialogs. Each control
 * gets its numeric id as its objectName when it is created. Texts pass between std::string and
 * QString through toQString and fromQString. A dialog is put together from these pieces and shown
 * with runModal, which sizes and places it before exec. Its OK then goes through the dialog's
 * accept, where refusedOutsideCharset can keep it open.
 */
#include "setup_dialog_parts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>
#include <QLabel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>

#include "foundation/ui/window_utils.h"
#include "platform/string_table.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_text.h"
#include "platform/ui/typed_text.h"

namespace kestrova::dialogs {

using platform::ui::fromQString;
using platform::ui::toQString;

// The id is written in decimal: control 1001 gets the objectName "1001", and OK and Cancel get "1"
// and "2".
QString objectId(int id) { return QString::number(id); }

// With a buddy, the label's & mnemonic moves the focus to that control, as the SerialLists and
// general dialog labels use it.
QLabel* label(QWidget* parent, const UiText& text, QWidget* buddy) {
  auto* result = new QLabel(uiText(text), parent);
  if (buddy != nullptr) result->setBuddy(buddy);
  return result;
}

QCheckBox* checkBox(QWidget* parent, int id, const UiText& text, bool checked) {
  auto* box = new QCheckBox(uiText(text), parent);
  box->setObjectName(objectId(id));
  box->setChecked(checked);
  return box;
}

QRadioButton* radioButton(QWidget* parent, int id, const UiText& text, bool checked) {
  auto* button = new QRadioButton(uiText(text), parent);
  button->setObjectName(objectId(id));
  button->setChecked(checked);
  return button;
}

QLineEdit* lineEdit(QWidget* parent, int id, const std::string& value) {
  auto* edit = new QLineEdit(toQString(value), parent);
  edit->setObjectName(objectId(id));
  return edit;
}

// Items are added after the editable setup, and the selection is cleared afterwards. QComboBox
// selects item 0 when the first item arrives, so without the reset every list would open showing
// its first item instead of what the caller's selectOrType or setCurrentIndex chooses.
QComboBox* comboBox(QWidget* parent, int id, const std::vector<std::string>& items, bool editable) {
  auto* box = new QComboBox(parent);
  box->setObjectName(objectId(id));
  box->setEditable(editable);
  if (editable) {
    // NoInsert keeps Return in the edit field from adding the typed text to the list as a new
    // item.
    box->setInsertPolicy(QComboBox::NoInsert);
    platform::ui::keepTypedText(*box);
  }
  for (const std::string& item : items) box->addItem(toQString(item));
  box->setCurrentIndex(-1);
  return box;
}

// Tab leaves the field instead of inserting a tab. WidgetWidth wrapping shows one long line on as
// many rows as the width needs, with a scroll bar only once it overflows.
OneLineTextEdit::OneLineTextEdit(QWidget* parent, int id) : QPlainTextEdit(parent) {
  setObjectName(objectId(id));
  setTabChangesFocus(true);
  setLineWrapMode(QPlainTextEdit::WidgetWidth);
  setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
}

void OneLineTextEdit::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    event->ignore();  // on to the dialog, whatever the modifiers: no line break is taken
    return;
  }
  QPlainTextEdit::keyPressEvent(event);
}

// A null source, or one without text (an image, say), inserts nothing.
void OneLineTextEdit::insertFromMimeData(const QMimeData* source) {
  if (source == nullptr || !source->hasText()) return;
  QString text = source->text();
  // "\r\n" is replaced first so that a Windows line break becomes a single blank: "a\r\nb" gives
  // "a b", whereas the per-character pass alone would give "a  b".
  text.replace(QLatin1String("\r\n"), QLatin1String(" "));
  for (const QChar lineBreak :
       {QChar('\r'), QChar('\n'), QChar(QChar::LineSeparator), QChar(QChar::ParagraphSeparator)}) {
    text.replace(lineBreak, QLatin1Char(' '));
  }
  insertPlainText(text);
}

// Consecutive pairs are linked: {a, b, c} gives a→b and b→c. An empty list sets no order and no
// focus.
void setTabChain(std::initializer_list<QWidget*> controls) {
  QWidget* previous = nullptr;
  for (QWidget* control : controls) {
    if (previous != nullptr) QWidget::setTabOrder(previous, control);
    previous = control;
  }
  if (controls.size() > 0) (*controls.begin())->setFocus();
}

void warn(const std::string& text) {
  platform::ui::messageBox(text, platform::ui::MB_OK | platform::ui::MB_ICONWARNING, "Kestrova");
}

// A null field means no field held such a character, so accept may go on.
bool refusedOutsideCharset(QDialog& dialog) {
  const platform::ui::FieldOutsideCp1252 found = platform::ui::findTextOutsideCp1252(dialog);
  if (found.field == nullptr) return false;
  warn(platform::strings().load(kStringOutsideCharset));
  platform::ui::showCharacterAt(*found.field, found.position);
  return true;
}

// With auto-default off, a focused push button does not take over Return, so Return keeps reaching
// the dialog's default OK button.
QPushButton* pushButton(QWidget* parent, int id, const UiText& text) {
  auto* button = new QPushButton(uiText(text), parent);
  button->setObjectName(objectId(id));
  button->setAutoDefault(false);
  return button;
}

// OK is made the default button. Connecting to the virtual QDialog::accept runs a dialog's own
// accept override, where the charset check happens.
QDialogButtonBox* okCancel(QDialog* dialog, bool okOnly, const UiText& okText) {
  auto* buttons = new QDialogButtonBox(dialog);
  QPushButton* ok = buttons->addButton(uiText(okText), QDialogButtonBox::AcceptRole);
  ok->setObjectName(objectId(1));
  ok->setDefault(true);
  if (!okOnly) {
    QPushButton* cancel = buttons->addButton(uiText(kCancel), QDialogButtonBox::RejectRole);
    cancel->setObjectName(objectId(2));
  }
  QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
  return buttons;
}

std::string textOf(const QLineEdit* edit) { return fromQString(edit->text()); }

std::string textOf(const QComboBox* box) { return fromQString(box->currentText()); }

void selectOrType(QComboBox* box, const std::string& text) {
  const int index = box->findText(toQString(text), Qt::MatchExactly | Qt::MatchCaseSensitive);
  box->setCurrentIndex(index);
  if (index < 0 && box->isEditable()) box->setEditText(toQString(text));
}

// The headings row and the list share column 0 of the grid, and the buttons take column 1 beside
// the list. The trailing stretch holds the buttons at the top, and the second heading takes the
// spare width.
void layOutListDialog(QDialog* dialog, QWidget* list, int nameWidth, const UiText& nameHeading,
                      const UiText& secondHeading, std::initializer_list<QPushButton*> buttons) {
  auto* headings = new QHBoxLayout;
  QLabel* name = label(dialog, nameHeading);
  name->setFixedWidth(nameWidth);
  headings->addWidget(name);
  headings->addWidget(label(dialog, secondHeading), 1);
  auto* column = new QVBoxLayout;
  for (QPushButton* button : buttons) column->addWidget(button);
  column->addStretch();
  auto* body = new QGridLayout;
  body->addLayout(headings, 0, 0);
  body->addWidget(list, 1, 0);
  body->addLayout(column, 1, 1);
  auto* layout = new QVBoxLayout(dialog);
  layout->addLayout(body);
  layout->addWidget(okCancel(dialog));
}

// For "Text Files (*.txt)|*.txt|All (*.*)|*.*||" the split gives six parts. The loop keeps parts 0
// and 2 and skips the empty part 4, and Qt reads the patterns from the parentheses of each name.
QString browseFile(QWidget* parent, uint32_t titleId, uint32_t filterId, const std::string& current) {
  // "Name (*.x)|*.x|..." pairs become the toolkit's "Name (*.x);;..." filters.
  const QStringList parts = toQString(platform::strings().load(filterId)).split(QLatin1Char('|'));
  QStringList filters;
  for (int i = 0; i + 1 < parts.size(); i += 2) {
    if (!parts[i].isEmpty()) filters << parts[i];
  }
  QFileDialog dialog(parent, toQString(platform::strings().load(titleId)), toQString(current));
  dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(QStringLiteral("txt"));
  dialog.setFileMode(QFileDialog::AnyFile);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setOption(QFileDialog::DontConfirmOverwrite);
  if (!current.empty()) dialog.selectFile(toQString(current));
  // Cancel, or an accepted dialog with no selection, returns an empty QString.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return dialog.selectedFiles().front();
}

// A horizontal dialog unit is a quarter of the average character width. With a width of 7 pixels,
// 40 units give 40*7/4 = 70. Multiplying before dividing keeps the truncation to a single step.
int dialogUnitsToPixels(const QWidget* widget, int dialogUnits) {
  return dialogUnits * widget->fontMetrics().averageCharWidth() / 4;
}

namespace {

constexpr UiText kBaud{"Baud:", "Baud:", "Bauds :"};
constexpr UiText kDataBits{"Data bits:", "Datenbits:", "Bits de données :"};
constexpr UiText kParity{"Parity:", "Parität:", "Parité :"};
constexpr UiText kStopBits{"Stop bits:", "Stoppbits:", "Bits d’arrêt :"};
constexpr UiText kHandshake{"Proto&col:", "Proto&koll:", "Proto&cole :"};

// Selects by position, as the data bits and stop bits lists are chosen by index rather than text.
QComboBox* listAt(QWidget* parent, int id, const std::vector<std::string>& items, int index) {
  QComboBox* box = comboBox(parent, id, items, false);
  box->setCurrentIndex(index);
  return box;
}

}  // namespace

// Baud is the only editable list and is matched by its text. The other four are set by index, with
// parity and handshake filled from the string table before their index is set.
SerialLists::SerialLists(QWidget* parent, const setup::SerialChoice& choice) : parent(parent) {
  baud = comboBox(parent, 1001, setup::BaudItems(), true);
  selectOrType(baud, choice.Baud);
  dataBits = listAt(parent, 122, setup::DataBitItems(), choice.DataBits);
  parity = comboBox(parent, 123, {}, false);
  foundation::FillListBoxFromResource(parity, setup::kStringParityItems);
  parity->setCurrentIndex(choice.Parity);
  stopBits = listAt(parent, 124, setup::StopBitItems(), choice.StopBits);
  handshake = comboBox(parent, 125, {}, false);
  foundation::FillListBoxFromResource(handshake, setup::kStringHandshakeItems);
  handshake->setCurrentIndex(choice.Handshake);
}

// Baud comes back as its text, typed or chosen. The others come back as indices, -1 where nothing
// is selected.
setup::SerialChoice SerialLists::choice() const {
  return {textOf(baud), dataBits->currentIndex(), parity->currentIndex(), stopBits->currentIndex(),
          handshake->currentIndex()};
}

void SerialLists::setEnabled(bool enabled) {
  for (QComboBox* box : {baud, dataBits, parity, stopBits, handshake}) box->setEnabled(enabled);
}

// The grid uses columns 0–3. Each label is its list's buddy, and the left labels of the lower rows
// are right-aligned against their lists.
void SerialLists::addTo(QGridLayout* grid, int row) {
  grid->addWidget(label(parent, kBaud, baud), row, 2);
  grid->addWidget(baud, row, 3);
  grid->addWidget(label(parent, kDataBits, dataBits), row + 1, 0, Qt::AlignRight);
  grid->addWidget(dataBits, row + 1, 1);
  grid->addWidget(label(parent, kParity, parity), row + 1, 2);
  grid->addWidget(parity, row + 1, 3);
  grid->addWidget(label(parent, kStopBits, stopBits), row + 2, 0, Qt::AlignRight);
  grid->addWidget(stopBits, row + 2, 1);
  grid->addWidget(label(parent, kHandshake, handshake), row + 2, 2);
  grid->addWidget(handshake, row + 2, 3);
}

// adjustSize runs before placing, so the centring uses the dialog's final size.
int runModal(QDialog& dialog) {
  dialog.adjustSize();
  foundation::PlaceWindow(&dialog, foundation::kPlaceCentre);
  return dialog.exec();
}

}  // namespace kestrova::dialogs
