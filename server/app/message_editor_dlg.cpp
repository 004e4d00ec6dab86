/*
 * Builds the message editor and moves one message's values between a setup::MessageEditorValues
 * and its controls. run() constructs the dialog, SetValues stores the values, and OnInitDialog
 * copies them into the controls and starts a receiver list query; that order matters, since
 * SetValues alone changes no control. Each reply of the query goes through AddReceiverReply into
 * choices_ and then showChoices, which refills the receiver drop-down without disturbing what the
 * user is typing. accept() reads the controls through GetValues and checks them; only when every
 * check passes are they copied into values_, which run() hands back to the caller.
 */
#include "message_editor_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include "platform/string_table.h"
#include "platform/ui/qt_text.h"
#include "setup_dialog_parts.h"

namespace kestrova {
namespace {

using namespace dialogs;
using platform::ui::fromQString;
using platform::ui::toQString;

// The English title as the program always spelled it.
constexpr UiText kTitle{"Message Properies", "Meldungseigenschaften", "Propriétés du message"};
constexpr UiText kName{"&Name:", "&Name:", "&Nom :"};
constexpr UiText kRecognition{"Recognition", "Erkennung", "Reconnaissance"};
constexpr UiText kFilter{"&Filter:", "&Filter:", "&Filtre :"};
constexpr UiText kContains{"&Contains:", "&Enthält:", "&Contient :"};
constexpr UiText kAnd{"and", "und", "et"};
constexpr UiText kMatchCase{"&Match case", "&Groß-/Kleinschreibung beachten", "Respecter la c&asse"};
constexpr UiText kOptions{"Options", "Optionen", "Options"};
constexpr UiText kMoreFilters{"Check more &Filters", "&Weitere Filter prüfen", "&Vérifier d’autres filtres"};
constexpr UiText kMoreLines{"Concatenate more &Lines", "Mehrere &Zeilen zusammenfassen", "Regrouper plusieurs &lignes"};
constexpr UiText kToSend{"Message to send", "Zu sendende Meldung", "Message à envoyer"};
constexpr UiText kReceiver{"&Receiver:", "&Empfänger:", "&Destinataire :"};
constexpr UiText kText{"&Text:", "&Text:", "&Texte :"};

}  // namespace

// Every widget is created before any layout because the label() calls below are given the fields
// they belong to.
CEditMessageDlg::CEditMessageDlg(QWidget* parent, core::PagingQuery pagingServer)
    : QDialog(parent), pagingServer_(std::move(pagingServer)) {
  setObjectName(objectId(kDialogId));
  setWindowTitle(uiText(kTitle));
  name_ = lineEdit(this, 1016, {});
  left_ = lineEdit(this, 1002, {});
  // The three "contains" fields get consecutive ids: i = 0, 1, 2 gives 1005, 1006, 1007.
  for (int i = 0; i < 3; ++i) mids_[i] = lineEdit(this, 1005 + i, {});
  // Checked here, but OnInitDialog overwrites it from values_.
  caseSensitive_ = checkBox(this, 1008, kMatchCase, true);
  continueChecking_ = checkBox(this, 1011, kMoreFilters, false);
  packMessages_ = checkBox(this, 1012, kMoreLines, false);
  // showChoices and accept use the combo's lineEdit(), which Qt provides only for an editable
  // combo box.
  receiver_ = comboBox(this, 1003, {}, true);
  // The width comes from 24 characters rather than from the items, so receiver names arriving
  // later do not change the dialog's size.
  receiver_->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
  receiver_->setMinimumContentsLength(24);
  text_ = new OneLineTextEdit(this, 1004);

  auto* top = new QGridLayout;
  top->addWidget(label(this, kName, name_), 0, 0);
  top->addWidget(name_, 0, 1);

  auto* recognition = new QGroupBox(uiText(kRecognition), this);
  auto* triggers = new QGridLayout(recognition);
  triggers->addWidget(label(recognition, kFilter, left_), 0, 0);
  // The filter field spans columns 1 to 3, over both "contains ... and ..." pairs below it.
  triggers->addWidget(left_, 0, 1, 1, 3);
  triggers->addWidget(label(recognition, kContains, mids_[0]), 1, 0);
  triggers->addWidget(mids_[0], 1, 1);
  triggers->addWidget(label(recognition, kAnd, mids_[1]), 1, 2);
  triggers->addWidget(mids_[1], 1, 3);
  triggers->addWidget(label(recognition, kAnd, mids_[2]), 2, 2);
  triggers->addWidget(mids_[2], 2, 3);
  // The case box shares row 2 with the third "contains" field, occupying columns 0 and 1.
  triggers->addWidget(caseSensitive_, 2, 0, 1, 2);

  auto* options = new QGroupBox(uiText(kOptions), this);
  auto* optionRows = new QVBoxLayout(options);
  optionRows->addWidget(continueChecking_);
  optionRows->addWidget(packMessages_);

  auto* toSend = new QGroupBox(uiText(kToSend), this);
  auto* sendRows = new QGridLayout(toSend);
  sendRows->addWidget(label(toSend, kReceiver, receiver_), 0, 0);
  sendRows->addWidget(receiver_, 0, 1);
  sendRows->addWidget(label(toSend, kText, text_), 1, 0, Qt::AlignTop);
  sendRows->addWidget(text_, 1, 1);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(recognition);
  layout->addWidget(options);
  // Stretch 1 gives any extra height to the group holding the message text.
  layout->addWidget(toSend, 1);
  layout->addWidget(okCancel(this));
  resize(520, 460);
}

CEditMessageDlg::~CEditMessageDlg() = default;

// Only stores the values; nothing is shown until OnInitDialog runs.
void CEditMessageDlg::SetValues(const setup::MessageEditorValues& values) { values_ = values; }

setup::MessageEditorValues CEditMessageDlg::GetValues() const {
  setup::MessageEditorValues values;
  values.Name = textOf(name_);
  values.LeftTrigger = textOf(left_);
  for (int i = 0; i < 3; ++i) values.MidTrigger[static_cast<size_t>(i)] = textOf(mids_[i]);
  values.CaseSensitive = caseSensitive_->isChecked();
  values.ContinueChecking = continueChecking_->isChecked();
  values.PackMessages = packMessages_->isChecked();
  values.Receiver = textOf(receiver_);
  // The message text comes from the plain-text edit, not from textOf like the other fields.
  values.Text = fromQString(text_->toPlainText());
  return values;
}

void CEditMessageDlg::OnInitDialog() {
  name_->setText(toQString(values_.Name));
  left_->setText(toQString(values_.LeftTrigger));
  for (int i = 0; i < 3; ++i) mids_[i]->setText(toQString(values_.MidTrigger[static_cast<size_t>(i)]));
  caseSensitive_->setChecked(values_.CaseSensitive);
  continueChecking_->setChecked(values_.ContinueChecking);
  packMessages_->setChecked(values_.PackMessages);
  text_->setPlainText(toQString(values_.Text));
  // Resetting the choices keeps names from an earlier opening out of the list.
  choices_ = {};
  receiver_->clear();
  // The receiver as stored goes into the edit field, whether the list offers it or not.
  receiver_->setCurrentIndex(-1);
  receiver_->setEditText(toQString(values_.Receiver));
  // The replies fill the list whenever they come: a paging server that hangs leaves the dialog
  // open to the user, and the window thread goes on serving the sources.
  query_ = std::make_unique<setup::ReceiverListQuery>(pagingServer_,
                                                      [this](const std::string& reply) { AddReceiverReply(reply); });
  query_->Start();
}

void CEditMessageDlg::AddReceiverReply(const std::string& reply) {
  choices_.AddFromReply(reply);
  showChoices();
}

// Clearing an editable combo box also clears its edit text, so the text, caret and selection are
// saved first and restored afterwards.
void CEditMessageDlg::showChoices() {
  // The user may be typing when a reply comes: the text, its caret and its selection stay.
  QLineEdit* field = receiver_->lineEdit();
  const QString typed = field->text();
  const int caret = field->cursorPosition();
  const int selectionStart = field->selectionStart();
  const int selectionLength = field->selectedText().size();
  // Blocks the combo's signals while it is emptied and refilled.
  const QSignalBlocker quiet(receiver_);
  receiver_->clear();
  for (const std::string& name : choices_.items()) receiver_->addItem(toQString(name));
  receiver_->setCurrentIndex(-1);
  receiver_->setEditText(typed);
  if (selectionStart >= 0 && selectionLength > 0) {
    // Selected leftwards or rightwards: the caret ends where it was.
    const int anchor = caret == selectionStart ? selectionStart + selectionLength : selectionStart;
    field->setSelection(anchor, caret - anchor);
  } else {
    field->setCursorPosition(caret);
  }
}

void CEditMessageDlg::accept() {
  // The character set check runs before anything is read, so the other checks see only text that
  // is representable.
  if (refusedOutsideCharset(*this)) return;
  const setup::MessageEditorValues values = GetValues();
  // Reading the file stops at a message section without Name and LeftTrigger: such a message,
  // and every one after it, would be gone at the next reading.
  if (values.Name.empty() && values.LeftTrigger.empty()) {
    warn(platform::strings().load(kStringNameOrFilter));
    name_->setFocus(Qt::OtherFocusReason);
    return;
  }
  // A fault in any field other than the receiver or the text lets the dialog close.
  const setup::SyntaxFault fault = setup::CheckMessageSyntax(values);
  if (fault.field == setup::SyntaxFault::Field::Receiver) {
    receiver_->setFocus();
    receiver_->lineEdit()->setCursorPosition(fault.position);
    return;
  }
  if (fault.field == setup::SyntaxFault::Field::Text) {
    text_->setFocus();
    QTextCursor caret = text_->textCursor();
    // A document's character count includes its closing paragraph separator, so the last valid
    // position is count - 1. For "abc" the count is 4 and the position is capped at 3.
    caret.setPosition(std::min(fault.position, static_cast<int>(text_->document()->characterCount() - 1)));
    text_->setTextCursor(caret);
    text_->ensureCursorVisible();
    return;
  }
  // values_ changes only here, on a successful OK; run() reads it back from here.
  values_ = values;
  QDialog::accept();
}

// Leaves values untouched unless the user confirms with OK.
bool CEditMessageDlg::run(QWidget* parent, const core::PagingQuery& pagingServer,
                          setup::MessageEditorValues& values) {
  CEditMessageDlg dialog(parent, pagingServer);
  dialog.SetValues(values);
  dialog.OnInitDialog();
  if (runModal(dialog) != QDialog::Accepted) return false;
  values = dialog.values_;
  return true;
}

}  // namespace kestrova
