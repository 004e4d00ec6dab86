#include "setup_outputs_dlg.h"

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

#include "foundation/ui/window_utils.h"
#include "platform/ui/qt_text.h"
#include "setup_dialog_parts.h"

namespace kestrova {
namespace {

using namespace dialogs;
using platform::ui::toQString;

constexpr UiText kSetupTitle{"Message Output Setup", "Meldungsausgabe einrichten",
                             "Configuration des sorties de messages"};
constexpr UiText kTypeHeading{"Type and Parameters", "Typ und Parameter", "Type et paramètres"};
constexpr UiText kTitle{"Message Output", "Meldungsausgabe", "Sortie de messages"};
constexpr UiText kName{"&Name:", "&Name:", "&Nom :"};
constexpr UiText kOutputTo{"Output to", "Ausgabe an", "Sortie vers"};
constexpr UiText kPort{"P&ort:", "P&ort:", "P&ort :"};
constexpr UiText kFile{"&File:", "&Datei:", "&Fichier :"};
constexpr UiText kBaud{"Baud:", "Baud:", "Bauds :"};
constexpr UiText kDataBits{"Data bits:", "Datenbits:", "Bits de données :"};
constexpr UiText kParity{"Parity:", "Parität:", "Parité :"};
constexpr UiText kStopBits{"Stop bits:", "Stoppbits:", "Bits d’arrêt :"};
constexpr UiText kHandshake{"Proto&col:", "Proto&koll:", "Proto&cole :"};
constexpr UiText kCloseFile{"Close file after every &message", "Datei nach jeder &Meldung schließen",
                            "Fermer le fichier après chaque &message"};

}  // namespace

CEditOutputDlg::CEditOutputDlg(QWidget* parent, const setup::OutputEditorValues& v) : QDialog(parent) {
  setObjectName(objectId(kDialogId));
  setWindowTitle(uiText(kTitle));
  name_ = lineEdit(this, 1016, v.Name);
  toPort_ = radioButton(this, 1014, kPort, !v.ToFile);
  toFile_ = radioButton(this, 1013, kFile, v.ToFile);
  port_ = comboBox(this, 1000, setup::OutputPortItems(), false);
  port_->setCurrentIndex(v.Port);
  baud_ = comboBox(this, 1001, setup::BaudItems(), true);
  selectOrType(baud_, v.Baud);
  dataBits_ = comboBox(this, 122, setup::DataBitItems(), false);
  dataBits_->setCurrentIndex(v.DataBits);
  parity_ = comboBox(this, 123, {}, false);
  foundation::FillListBoxFromResource(parity_, setup::kStringParityItems);
  parity_->setCurrentIndex(v.Parity);
  stopBits_ = comboBox(this, 124, setup::StopBitItems(), false);
  stopBits_->setCurrentIndex(v.StopBits);
  handshake_ = comboBox(this, 125, {}, false);
  foundation::FillListBoxFromResource(handshake_, setup::kStringHandshakeItems);
  handshake_->setCurrentIndex(v.Handshake);
  file_ = lineEdit(this, 1011, v.File);
  auto* browse = pushButton(this, 3, kBrowse);
  closeFile_ = checkBox(this, 1037, kCloseFile, v.CloseFileEveryMessage);

  auto* top = new QHBoxLayout;
  top->addWidget(label(this, kName, name_));
  top->addWidget(name_, 1);
  auto* group = new QGroupBox(uiText(kOutputTo), this);
  auto* grid = new QGridLayout(group);
  grid->addWidget(toPort_, 0, 0);
  grid->addWidget(port_, 0, 1);
  grid->addWidget(label(group, kBaud, baud_), 0, 2);
  grid->addWidget(baud_, 0, 3);
  grid->addWidget(label(group, kDataBits, dataBits_), 1, 0, Qt::AlignRight);
  grid->addWidget(dataBits_, 1, 1);
  grid->addWidget(label(group, kParity, parity_), 1, 2);
  grid->addWidget(parity_, 1, 3);
  grid->addWidget(label(group, kStopBits, stopBits_), 2, 0, Qt::AlignRight);
  grid->addWidget(stopBits_, 2, 1);
  grid->addWidget(label(group, kHandshake, handshake_), 2, 2);
  grid->addWidget(handshake_, 2, 3);
  grid->addWidget(toFile_, 3, 0);
  grid->addWidget(file_, 3, 1, 1, 3);
  grid->addWidget(browse, 3, 4);
  grid->addWidget(closeFile_, 4, 1, 1, 3);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(group);
  layout->addWidget(okCancel(this));

  connect(port_, &QComboBox::currentIndexChanged, this, &CEditOutputDlg::updateSerialLists);
  connect(browse, &QPushButton::clicked, this, &CEditOutputDlg::OnBrowse);
  updateSerialLists();
}

void CEditOutputDlg::updateSerialLists() {
  const bool serial = setup::SerialListsEnabled(port_->currentIndex());
  for (QComboBox* box : {baud_, dataBits_, parity_, stopBits_, handshake_}) box->setEnabled(serial);
}

setup::OutputEditorValues CEditOutputDlg::values() const {
  setup::OutputEditorValues v;
  v.Name = textOf(name_);
  v.ToFile = toFile_->isChecked();
  v.Port = port_->currentIndex();
  v.Baud = textOf(baud_);
  v.DataBits = dataBits_->currentIndex();
  v.Parity = parity_->currentIndex();
  v.StopBits = stopBits_->currentIndex();
  v.Handshake = handshake_->currentIndex();
  v.File = textOf(file_);
  v.CloseFileEveryMessage = closeFile_->isChecked();
  return v;
}

void CEditOutputDlg::OnBrowse() {
  const std::string chosen =
      browseFile(this, setup::kStringOutputFileTitle, setup::kStringOutputFileFilter, textOf(file_));
  if (!chosen.empty()) file_->setText(toQString(chosen));
}

bool CEditOutputDlg::run(QWidget* parent, setup::OutputEditorValues& values) {
  CEditOutputDlg dialog(parent, values);
  if (runModal(dialog) != QDialog::Accepted) return false;
  values = dialog.values();
  return true;
}

CSetupOutputsDlg::CSetupOutputsDlg(QWidget* parent, const core::COutPortArray& outputs)
    : PortListDlg(parent, kDialogId, kSetupTitle, kTypeHeading), model_(outputs) {
  rebuild();
}

void CSetupOutputsDlg::OnNew() {
  setup::OutputEditorValues values = setup::OutputEditorValues::ofNew();
  if (!CEditOutputDlg::run(this, values)) return;
  auto output = std::make_unique<core::COutPort>();
  values.applyTo(*output);
  output->Id = model_.NewId();
  model_.InsertNew(std::move(output));
  rebuild();
}

void CSetupOutputsDlg::OnEdit() {
  if (model_.selection() < 0) return;
  core::COutPort& output = model_.output(model_.selection());
  setup::OutputEditorValues values = setup::OutputEditorValues::of(output);
  if (!CEditOutputDlg::run(this, values)) return;
  values.applyTo(output);
  rebuild();
}

bool CSetupOutputsDlg::run(QWidget* parent, const core::COutPortArray& outputs, core::COutPortArray& result) {
  CSetupOutputsDlg dialog(parent, outputs);
  if (runModal(dialog) != QDialog::Accepted) return false;
  result = dialog.model_.TakeOutputs();
  return true;
}

}  // namespace kestrova
