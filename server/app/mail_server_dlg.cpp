/*
 * Builds a modal dialog of five check boxes, seeded from a MailServerValues. They sit in two group
 * boxes side by side above the OK and Cancel buttons. run creates the dialog and copies the boxes'
 * states back into the caller's values only when it is accepted.
 */
#include "mail_server_dlg.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "setup_dialog_parts.h"

namespace kestrova {
namespace {

using namespace dialogs;

// The dialog exists in German only: the same texts in every language.
constexpr UiText german(const char* text) { return {text, text, text}; }
constexpr UiText kTitle = german("Mailserver Einrichten");
constexpr UiText kSource = german("Quelle");
constexpr UiText kInclude = german("Einfügen");
constexpr UiText kSubject = german("&Betreff");
constexpr UiText kBody = german("&Text");
constexpr UiText kOneLine = german("als eine &Zeile");
constexpr UiText kFrom = german("&Absender");
constexpr UiText kTo = german("&Empfänger");
constexpr UiText kOkGerman = german("OK");

}  // namespace

CMailServerDlg::CMailServerDlg(QWidget* parent, const setup::MailServerValues& v) : QDialog(parent) {
  setObjectName(objectId(kDialogId));
  setWindowTitle(uiText(kTitle));
  // The numbers become the boxes' objectNames, by which the controls can be found. Each box starts
  // in the state of its field.
  subject_ = checkBox(this, 1050, kSubject, v.UseSubject);
  body_ = checkBox(this, 1051, kBody, v.UseBody);
  oneLine_ = checkBox(this, 1055, kOneLine, v.PackBody);
  from_ = checkBox(this, 1052, kFrom, v.IncMailFrom);
  to_ = checkBox(this, 1054, kTo, v.IncMailTo);
  auto* source = new QGroupBox(uiText(kSource), this);
  auto* sourceRows = new QVBoxLayout(source);
  // The one-line option sits with subject and body because it shapes how the body becomes the
  // line.
  for (QCheckBox* box : {subject_, body_, oneLine_}) sourceRows->addWidget(box);
  auto* include = new QGroupBox(uiText(kInclude), this);
  auto* includeRows = new QVBoxLayout(include);
  for (QCheckBox* box : {from_, to_}) includeRows->addWidget(box);
  // The stretch keeps the two address boxes at the top while the source group beside them is three
  // rows tall.
  includeRows->addStretch();
  auto* groups = new QHBoxLayout;
  groups->addWidget(source);
  groups->addWidget(include);
  QDialogButtonBox* buttons = okCancel(this, false, kOkGerman);
  // Cancel reads "Abbrechen" here whatever the language.
  for (QAbstractButton* button : buttons->buttons()) {
    // Matched by objectName rather than by role, so only the button that okCancel tagged with that
    // id is relabelled.
    if (button->objectName() == objectId(2)) button->setText(QStringLiteral("Abbrechen"));
  }
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(groups);
  layout->addWidget(buttons);
}

setup::MailServerValues CMailServerDlg::values() const {
  // The order must follow MailServerValues' fields as the constructor reads them: UseSubject,
  // UseBody, PackBody, IncMailFrom, IncMailTo.
  return {subject_->isChecked(), body_->isChecked(), oneLine_->isChecked(), from_->isChecked(), to_->isChecked()};
}

bool CMailServerDlg::run(QWidget* parent, setup::MailServerValues& values) {
  CMailServerDlg dialog(parent, values);
  if (runModal(dialog) != QDialog::Accepted) return false;
  // Reached only on acceptance; a cancelled dialog leaves the caller's values as they were.
  values = dialog.values();
  return true;
}

}  // namespace kestrova
