/*
 * Builds two modal password dialogs: a prompt with one hidden field and an OK button, and a setup
 * dialog with the password entered twice and three protection check boxes. Both override accept()
 * so that refusedOutsideCharset runs first; the setup dialog also requires both fields to be
 * equal. ask() and run() each create the dialog on the stack, run it with exec(), and read the
 * widgets before the dialog is destroyed. title() returns each title through uiText1252.
 */
#include "password_dialogs.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "platform/string_table.h"
#include "platform/text.h"
#include "platform/ui/message_box.h"
#include "platform/ui/qt_text.h"
#include "ui_texts.h"

namespace kestrova {
namespace {

using platform::ui::fromQString;
using platform::ui::toQString;

constexpr UiText kEnterTitle{"Please Enter Your Password", "Bitte geben Sie Ihr Kennwort ein",
                             "Veuillez saisir votre mot de passe"};
constexpr UiText kPasswordLabel{"&Password:", "&Kennwort:", "&Mot de passe :"};
constexpr UiText kSetupTitle{"Password Setup", "Kennwort einrichten", "Configuration du mot de passe"};
constexpr UiText kPasswordGroup{"Password", "Kennwort", "Mot de passe"};
constexpr UiText kInputLabel{"&Input:", "&Eingabe:", "&Saisie :"};
constexpr UiText kRepeatLabel{"&Repeat:", "&Wiederholung:", "&Répéter :"};
constexpr UiText kProtectionGroup{"Protection", "Schutz", "Protection"};
constexpr UiText kSetupBox{"&Setup (All functions of menu Tools)", "&Einrichten (alle Funktionen des Menüs Extras)",
                           "&Configuration (toutes les fonctions du menu Outils)"};
constexpr UiText kActivatingBox{"&Activating", "&Aktivieren", "&Activation"};
constexpr UiText kTerminationBox{"&Program termination", "&Programmende", "&Fin du programme"};
constexpr UiText kCancelButton{"Cancel", "Abbrechen", "Annuler"};
constexpr UiText kOutsideCharset{
    "The password may only contain characters of the Western European character set (Windows-1252).\n"
    "Please type it again without the other characters.",
    "Das Kennwort darf nur Zeichen des westeuropäischen Zeichensatzes (Windows-1252) enthalten.\n"
    "Bitte geben Sie es ohne die anderen Zeichen erneut ein.",
    "Le mot de passe ne peut contenir que des caractères du jeu de caractères d'Europe occidentale "
    "(Windows-1252).\nVeuillez le saisir de nouveau sans les autres caractères."};


// A 32×32 warning icon taken from the parent's style, shown beside the password fields.
QLabel* iconLabel(QWidget* parent) {
  auto* icon = new QLabel(parent);
  icon->setObjectName("211");
  icon->setPixmap(parent->style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  return icon;
}

// Password echo mode hides the typed characters. The initial value is converted from std::string
// with toQString.
QLineEdit* passwordEdit(QWidget* parent, const char* id, const std::string& value) {
  auto* edit = new QLineEdit(toQString(value), parent);
  edit->setObjectName(id);
  edit->setEchoMode(QLineEdit::Password);
  return edit;
}

// The box starts checked or unchecked according to checked, which the setup dialog takes from its
// values.
QCheckBox* checkBox(QWidget* parent, const char* id, const UiText& text, bool checked) {
  auto* box = new QCheckBox(uiText(text), parent);
  box->setObjectName(id);
  box->setChecked(checked);
  return box;
}

// Passwords are stored and compared as Windows-1252 text, where every other character would
// become "?": "ΩΩ" and "??" would be one password. So such characters are refused,
// with a message, and the dialog stays open.
bool refusedOutsideCharset(std::initializer_list<const QLineEdit*> edits) {
  for (const QLineEdit* edit : edits) {
    // toStdString gives UTF-8, which is the form utf8ToCp1252 takes.
    const std::string utf8 = edit->text().toStdString();
    // Converting to Windows-1252 and back returns the same text only if every character survives.
    // "é" passes, but any character lost in the conversion makes the two strings differ.
    if (platform::cp1252ToUtf8(platform::utf8ToCp1252(utf8)) != utf8) {
      platform::ui::messageBox(uiText1252(kOutsideCharset), platform::ui::MB_OK | platform::ui::MB_ICONWARNING,
                               "Kestrova");
      // The first refused field ends the loop, so only one message is shown even when both setup
      // fields are refused.
      return true;
    }
  }
  return false;
}

}  // namespace

// The only button is OK, made the default so that Return accepts. Cancelling goes through
// QDialog's own Escape and close handling.
CEnterPasswordDlg::CEnterPasswordDlg(QWidget* parent) : QDialog(parent) {
  setObjectName(QString::number(kDialogId));
  setWindowTitle(uiText(kEnterTitle));
  password_ = passwordEdit(this, "1095", "");
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName("1");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);

  auto* label = new QLabel(uiText(kPasswordLabel), this);
  label->setBuddy(password_);
  auto* row = new QHBoxLayout;
  row->addWidget(iconLabel(this));
  row->addWidget(label);
  row->addWidget(password_, 1);
  row->addWidget(ok);
  // A single row holds the icon, the label, the stretching field and OK.
  setLayout(row);
}

void CEnterPasswordDlg::accept() {
  if (refusedOutsideCharset({password_})) return;
  QDialog::accept();
}

// The dialog lives on the stack, so the field is read after exec() returns and before it is
// destroyed.
std::optional<std::string> CEnterPasswordDlg::ask(QWidget* parent) {
  CEnterPasswordDlg dialog(parent);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return fromQString(dialog.password_->text());
}

std::string CEnterPasswordDlg::title() { return uiText1252(kEnterTitle); }

// The fields and boxes start from values, so a dialog reopened with the previous result shows what
// was entered before.
CSetupPasswordDlg::CSetupPasswordDlg(QWidget* parent, const core::PasswordSetupValues& values) : QDialog(parent) {
  setObjectName(QString::number(kDialogId));
  setWindowTitle(uiText(kSetupTitle));
  input_ = passwordEdit(this, "1092", values.input);
  repeat_ = passwordEdit(this, "1093", values.repeat);
  setup_ = checkBox(this, "1094", kSetupBox, values.setup);
  activating_ = checkBox(this, "1095", kActivatingBox, values.activating);
  termination_ = checkBox(this, "1096", kTerminationBox, values.termination);

  auto* passwordGroup = new QGroupBox(uiText(kPasswordGroup), this);
  auto* fields = new QFormLayout(passwordGroup);
  fields->addRow(uiText(kInputLabel), input_);
  fields->addRow(uiText(kRepeatLabel), repeat_);
  auto* protectionGroup = new QGroupBox(uiText(kProtectionGroup), this);
  auto* boxes = new QVBoxLayout(protectionGroup);
  boxes->addWidget(setup_);
  boxes->addWidget(activating_);
  boxes->addWidget(termination_);

  auto* buttons = new QDialogButtonBox(this);
  QPushButton* ok = buttons->addButton(QDialogButtonBox::Ok);
  ok->setObjectName("1");
  // The cancel button carries localized text. Giving it the RejectRole makes it emit rejected,
  // which is connected to reject().
  QPushButton* cancel = buttons->addButton(uiText(kCancelButton), QDialogButtonBox::RejectRole);
  cancel->setObjectName("2");
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  auto* top = new QHBoxLayout;
  top->addWidget(iconLabel(this), 0, Qt::AlignTop);
  top->addWidget(passwordGroup, 1);
  layout->addLayout(top);
  layout->addWidget(protectionGroup);
  layout->addWidget(buttons);
}

// The initializer's order must match PasswordSetupValues: input, repeat, setup, activating,
// termination.
core::PasswordSetupValues CSetupPasswordDlg::values() const {
  return {fromQString(input_->text()), fromQString(repeat_->text()), setup_->isChecked(), activating_->isChecked(),
          termination_->isChecked()};
}

void CSetupPasswordDlg::accept() {
  if (refusedOutsideCharset({input_, repeat_})) return;
  // Both fields are compared as QStrings; by this point the charset check has already passed both
  // of them.
  if (input_->text() != repeat_->text()) {
    platform::ui::messageBox(platform::strings().load(core::kStringPasswordMismatch),
                             platform::ui::MB_OK | platform::ui::MB_ICONWARNING, "Kestrova");
    return;
  }
  QDialog::accept();
}

// values is overwritten only after OK; a cancel leaves it as it was.
bool CSetupPasswordDlg::run(QWidget* parent, core::PasswordSetupValues& values) {
  CSetupPasswordDlg dialog(parent, values);
  if (dialog.exec() != QDialog::Accepted) return false;
  values = dialog.values();
  return true;
}

std::string CSetupPasswordDlg::title() { return uiText1252(kSetupTitle); }

}  // namespace kestrova
