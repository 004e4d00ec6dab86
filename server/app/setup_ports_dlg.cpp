/*
 * Edits message sources. CEditPortDlg shows one source with a radio button for each of its four
 * types: serial port, file, socket and mail server. Beside each type sit its parameters, and an
 * output choice names where the source's messages go. CSetupPortsDlg lists the sources through
 * PortListDlg over a SourcesSetupModel that holds copies of both the sources and the outputs. New
 * and Edit pass those outputs into the editor, so its output list shows the current outputs, then
 * apply the values to a CInPort and rebuild. Each run() returns results only on OK.
 */
#include "setup_ports_dlg.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "platform/string_table.h"
#include "platform/ui/message_box.h"
#include "foundation/ui/window_utils.h"
#include "platform/ui/qt_text.h"
#include "setup_dialog_parts.h"

namespace kestrova {
namespace {

using namespace dialogs;
using platform::ui::toQString;

constexpr UiText kSetupTitle{"Message Sources Setup", "Meldungsquellen einrichten",
                             "Configuration des sources de messages"};
constexpr UiText kTypeHeading{"Type and Parameters", "Typ und Parameter", "Type et paramètres"};
constexpr UiText kTitle{"Message Source", "Meldungsquelle", "Source de messages"};
constexpr UiText kName{"&Name:", "&Name:", "&Nom :"};
constexpr UiText kPort{"P&ort:", "P&ort:", "P&ort :"};
constexpr UiText kFile{"&File:", "&Datei:", "&Fichier :"};
constexpr UiText kSocket{"S&ocket Port:", "S&ocket-Port:", "Port de s&ocket :"};
constexpr UiText kMail{"&Mail Server:", "&Mailserver:", "Serveur de &messagerie :"};
constexpr UiText kAdjustment{"&Adjustment:", "&Anpassung:", "&Adaptation :"};
constexpr UiText kRemoveFile{"&Remove file after processing", "Datei nach der Verarbeitung &löschen",
                             "&Supprimer le fichier après traitement"};
constexpr UiText kUser{"&User:", "&Benutzer:", "&Utilisateur :"};
constexpr UiText kPassword{"&Password:", "&Kennwort:", "Mot de &passe :"};
constexpr UiText kSource{"Source:", "Quelle:", "Source :"};
constexpr UiText kSubject{"&Subject", "&Betreff", "O&bjet"};
constexpr UiText kBody{"&Body", "&Text", "&Corps"};
constexpr UiText kOneLine{"as one &Line", "als eine &Zeile", "en une seule &ligne"};
constexpr UiText kInclude{"Include:", "Einfügen:", "Inclure :"};
constexpr UiText kFrom{"&From", "&Absender", "&Expéditeur"};
constexpr UiText kTo{"&To", "&Empfänger", "&Destinataire"};
constexpr UiText kOutput{"Ou&tput:", "Ausga&be:", "Sor&tie :"};

}  // namespace

CEditPortDlg::CEditPortDlg(QWidget* parent, const setup::SourceEditorValues& v, const core::COutPortArray& outputs)
    : QDialog(parent), choices_(setup::OutputChoices(outputs)), serial_(this, v.Serial) {
  setObjectName(objectId(kDialogId));
  setWindowTitle(uiText(kTitle));
  // values() uses this starting type to pick the result when no radio button is checked.
  typeIndexWithoutRadio_ = v.TypeIndex;
  name_ = lineEdit(this, 1016, v.Name);
  const int radioIds[] = {1014, 1013, 1015, 1017};
  const UiText* radioTexts[] = {&kPort, &kFile, &kSocket, &kMail};
  // A radio is checked only when its index equals TypeIndex, so a negative or out-of-range type
  // opens with none checked.
  for (int i = 0; i < 4; ++i) types_[i] = radioButton(this, radioIds[i], *radioTexts[i], v.TypeIndex == i);
  port_ = comboBox(this, 1000, setup::SourcePortItems(), false);
  port_->setCurrentIndex(v.Port);
  protocol_ = comboBox(this, 126, {}, false);
  // The adjustment items come from a string resource, and the stored index is applied only once
  // they are loaded.
  foundation::FillListBoxFromResource(protocol_, setup::kStringProtocolItems);
  protocol_->setCurrentIndex(v.Protocol);
  file_ = lineEdit(this, 1011, v.File);
  auto* browse = pushButton(this, 3, kBrowse);
  removeFile_ = checkBox(this, 1053, kRemoveFile, v.RemoveFile);
  socketPort_ = lineEdit(this, 1012, v.SocketPort);
  mailServer_ = lineEdit(this, 1018, v.MailServer);
  mailUser_ = lineEdit(this, 1019, v.MailUser);
  mailPassword_ = lineEdit(this, 1020, v.MailPassword);
  subject_ = checkBox(this, 1050, kSubject, v.MailSubject);
  body_ = checkBox(this, 1051, kBody, v.MailBody);
  oneLine_ = checkBox(this, 1055, kOneLine, v.MailOneLine);
  from_ = checkBox(this, 1052, kFrom, v.MailFrom);
  to_ = checkBox(this, 1054, kTo, v.MailTo);
  output_ = new QComboBox(this);
  output_->setObjectName(objectId(1002));
  // If OutId matches no choice, the first entry is selected; with no choices the combo stays
  // empty, and values() then reads OutId as 0 from the empty item data.
  int selected = 0;
  for (size_t i = 0; i < choices_.size(); ++i) {
    // Storing the Id as item data lets values() return the output's Id rather than its position in
    // the list.
    output_->addItem(toQString(choices_[i].text), choices_[i].id);
    if (choices_[i].id == v.OutId) selected = static_cast<int>(i);
  }
  output_->setCurrentIndex(selected);

  auto* grid = new QGridLayout;
  int row = 0;
  grid->addWidget(label(this, kName, name_), row, 0);
  grid->addWidget(name_, row++, 1, 1, 4);
  // Serial port and its line settings.
  grid->addWidget(types_[0], row, 0);
  grid->addWidget(port_, row, 1);
  serial_.addTo(grid, row);
  // The adjustment row comes three rows below the port row, after the rows given to the
  // line-setting lists.
  row += 3;
  grid->addWidget(label(this, kAdjustment, protocol_), row, 2);
  grid->addWidget(protocol_, row++, 3);
  // File.
  grid->addWidget(types_[1], row, 0);
  grid->addWidget(file_, row, 1, 1, 3);
  grid->addWidget(browse, row++, 4);
  grid->addWidget(removeFile_, row++, 1, 1, 3);
  // Socket.
  grid->addWidget(types_[2], row, 0);
  grid->addWidget(socketPort_, row++, 1);
  // Mail server.
  grid->addWidget(types_[3], row, 0);
  grid->addWidget(mailServer_, row++, 1, 1, 3);
  // The user label sits in column 0 under the mail radio, aligned right so that it ends next to
  // its field.
  grid->addWidget(label(this, kUser, mailUser_), row, 0, Qt::AlignRight);
  grid->addWidget(mailUser_, row, 1);
  grid->addWidget(label(this, kPassword, mailPassword_), row, 2);
  grid->addWidget(mailPassword_, row++, 3);
  auto* sourceRow = new QHBoxLayout;
  // The leading labels have no buddy; they only title the check boxes that follow them.
  for (QWidget* w : std::initializer_list<QWidget*>{label(this, kSource), subject_, body_, oneLine_}) {
    sourceRow->addWidget(w);
  }
  sourceRow->addStretch();
  grid->addLayout(sourceRow, row++, 1, 1, 4);
  auto* includeRow = new QHBoxLayout;
  for (QWidget* w : std::initializer_list<QWidget*>{label(this, kInclude), from_, to_}) includeRow->addWidget(w);
  includeRow->addStretch();
  grid->addLayout(includeRow, row++, 1, 1, 4);
  grid->addWidget(label(this, kOutput, output_), row, 0);
  grid->addWidget(output_, row++, 1, 1, 4);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(grid);
  layout->addWidget(okCancel(this));
  connect(browse, &QPushButton::clicked, this, &CEditPortDlg::OnBrowse);
  // The line-setting lists are made first (a member); the operator still starts at the name.
  setTabChain({name_, types_[0], port_, serial_.baud, serial_.dataBits, serial_.parity, serial_.stopBits,
               serial_.handshake, protocol_, types_[1], file_, browse, removeFile_, types_[2], socketPort_, types_[3],
               mailServer_, mailUser_, mailPassword_, subject_, body_, oneLine_, from_, to_, output_});
}

setup::SourceEditorValues CEditPortDlg::values() const {
  setup::SourceEditorValues v;
  v.Name = textOf(name_);
  // With no radio checked the type is -1 when the source started with a negative type and 0
  // otherwise; for example, a new source with TypeIndex -1 and no radio picked returns -1.
  v.TypeIndex = typeIndexWithoutRadio_ < 0 ? -1 : 0;
  for (int i = 0; i < 4; ++i) {
    if (types_[i]->isChecked()) v.TypeIndex = i;
  }
  // Every type's fields are read back whatever the chosen type, so values typed for other types
  // are kept too.
  v.Port = port_->currentIndex();
  v.Serial = serial_.choice();
  v.Protocol = protocol_->currentIndex();
  v.File = textOf(file_);
  v.RemoveFile = removeFile_->isChecked();
  v.SocketPort = textOf(socketPort_);
  v.MailServer = textOf(mailServer_);
  v.MailUser = textOf(mailUser_);
  v.MailPassword = textOf(mailPassword_);
  v.MailSubject = subject_->isChecked();
  v.MailBody = body_->isChecked();
  v.MailOneLine = oneLine_->isChecked();
  v.MailFrom = from_->isChecked();
  v.MailTo = to_->isChecked();
  // The output is returned as the Id stored with the current item, not as the combo index.
  v.OutId = output_->currentData().toInt();
  return v;
}

void CEditPortDlg::accept() {
  // The character check runs first; the socket port is checked only once every field passes it.
  if (refusedOutsideCharset(*this)) return;
  // The check goes through values(), so it sees exactly what would be returned; on failure the
  // warning is shown and the socket field is focused with its text selected, so the user can
  // retype it at once.
  if (!values().SocketPortValid()) {
    platform::ui::messageBox(platform::strings().load(setup::kStringNotAnInteger),
                             platform::ui::MB_OK | platform::ui::MB_ICONWARNING);
    socketPort_->setFocus();
    socketPort_->selectAll();
    return;
  }
  QDialog::accept();
}

void CEditPortDlg::OnBrowse() {
  const QString chosen =
      browseFile(this, setup::kStringSourceFileTitle, setup::kStringSourceFileFilter, textOf(file_));
  // An empty result means the chooser was cancelled, so the current path stays in the field.
  if (!chosen.isEmpty()) file_->setText(chosen);
}

bool CEditPortDlg::run(QWidget* parent, const core::COutPortArray& outputs, setup::SourceEditorValues& values) {
  // The constructor takes values before outputs, the reverse of run's own parameter order.
  CEditPortDlg dialog(parent, values, outputs);
  if (runModal(dialog) != QDialog::Accepted) return false;
  values = dialog.values();
  return true;
}

CSetupPortsDlg::CSetupPortsDlg(QWidget* parent, const core::CInPortArray& sources, const core::COutPortArray& outputs)
    : PortListDlg(parent, kDialogId, kSetupTitle, kTypeHeading), model_(sources, outputs) {
  setList(&model_);
  rebuild();
}

void CSetupPortsDlg::OnNew() {
  setup::SourceEditorValues values = setup::SourceEditorValues::ofNew();
  // The editor gets the model's outputs, so its output list matches this dialog's copy rather than
  // the caller's.
  if (!CEditPortDlg::run(this, model_.outputs(), values)) return;
  auto source = std::make_unique<core::CInPort>();
  values.applyTo(*source);
  model_.InsertNew(std::move(source));
  rebuild();
}

void CSetupPortsDlg::OnEdit() {
  if (model_.selection() < 0) return;
  core::CInPort& source = model_.item(model_.selection());
  // The values are built with the outputs so the source's output reference can be resolved against
  // them.
  setup::SourceEditorValues values = setup::SourceEditorValues::of(source, model_.outputs());
  if (!CEditPortDlg::run(this, model_.outputs(), values)) return;
  // applyTo runs only after OK, on the model's entry in place; a cancel leaves the entry
  // unchanged.
  values.applyTo(source);
  rebuild();
}

bool CSetupPortsDlg::run(QWidget* parent, const core::CInPortArray& sources, const core::COutPortArray& outputs,
                         core::CInPortArray& result) {
  CSetupPortsDlg dialog(parent, sources, outputs);
  if (runModal(dialog) != QDialog::Accepted) return false;
  // Only the sources are handed back; the outputs given to run are left untouched.
  result = dialog.model_.Take();
  return true;
}

}  // namespace kestrova
