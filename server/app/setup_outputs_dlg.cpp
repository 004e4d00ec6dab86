/*
 * Edits message outputs. CEditOutputDlg shows one output's name, its target (a port or a file),
 * the serial line settings and the close-after-message flag. CSetupOutputsDlg lists the outputs
 * through PortListDlg over an OutputsSetupModel. Its New and Edit handlers open the editor with
 * OutputEditorValues, apply the result to a COutPort and rebuild the list. Each run() shows its
 * dialog modally and copies values back only on OK.
 */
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
constexpr UiText kCloseFile{"Close file after every &message", "Datei nach jeder &Meldung schließen",
                            "Fermer le fichier après chaque &message"};

}  // namespace

CEditOutputDlg::CEditOutputDlg(QWidget* parent, const setup::OutputEditorValues& v)
    : QDialog(parent), serial_(this, v.Serial) {
  setObjectName(objectId(kDialogId));
  setWindowTitle(uiText(kTitle));
  name_ = lineEdit(this, 1016, v.Name);
  // Exactly one of the two radios starts checked, taken from ToFile.
  toPort_ = radioButton(this, 1014, kPort, !v.ToFile);
  toFile_ = radioButton(this, 1013, kFile, v.ToFile);
  port_ = comboBox(this, 1000, setup::OutputPortItems(), false);
  // The index is set before the currentIndexChanged connection below, so it raises no update; the
  // explicit updateSerialLists call sets the first state.
  port_->setCurrentIndex(v.Port);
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
  serial_.addTo(grid, 0);
  // The file row starts at 3, below the rows that serial_.addTo fills from row 0.
  grid->addWidget(toFile_, 3, 0);
  grid->addWidget(file_, 3, 1, 1, 3);
  grid->addWidget(browse, 3, 4);
  grid->addWidget(closeFile_, 4, 1, 1, 3);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(group);
  layout->addWidget(okCancel(this));

  // Choosing another port re-evaluates whether the line-setting lists may be used.
  connect(port_, &QComboBox::currentIndexChanged, this, &CEditOutputDlg::updateSerialLists);
  connect(browse, &QPushButton::clicked, this, &CEditOutputDlg::OnBrowse);
  updateSerialLists();
  // The line-setting lists are made first (a member); the operator still starts at the name.
  setTabChain({name_, toPort_, port_, serial_.baud, serial_.dataBits, serial_.parity, serial_.stopBits,
               serial_.handshake, toFile_, file_, browse, closeFile_});
}

void CEditOutputDlg::accept() {
  // refusedOutsideCharset decides whether a field holds a character that cannot be stored; when it
  // refuses, the dialog stays open with the user's input intact.
  if (refusedOutsideCharset(*this)) return;
  QDialog::accept();
}

void CEditOutputDlg::updateSerialLists() {
  // The enable state depends only on the port index, through SerialListsEnabled.
  serial_.setEnabled(setup::SerialListsEnabled(port_->currentIndex()));
}

setup::OutputEditorValues CEditOutputDlg::values() const {
  setup::OutputEditorValues v;
  v.Name = textOf(name_);
  // ToFile is taken from the file radio alone, so the port radio being checked means ToFile is
  // false.
  v.ToFile = toFile_->isChecked();
  v.Port = port_->currentIndex();
  v.Serial = serial_.choice();
  v.File = textOf(file_);
  v.CloseFileEveryMessage = closeFile_->isChecked();
  return v;
}

void CEditOutputDlg::OnBrowse() {
  const QString chosen =
      browseFile(this, setup::kStringOutputFileTitle, setup::kStringOutputFileFilter, textOf(file_));
  // An empty result means the file chooser was cancelled, so the current path is kept.
  if (!chosen.isEmpty()) file_->setText(chosen);
}

bool CEditOutputDlg::run(QWidget* parent, setup::OutputEditorValues& values) {
  CEditOutputDlg dialog(parent, values);
  if (runModal(dialog) != QDialog::Accepted) return false;
  values = dialog.values();
  return true;
}

CSetupOutputsDlg::CSetupOutputsDlg(QWidget* parent, const core::COutPortArray& outputs)
    : PortListDlg(parent, kDialogId, kSetupTitle, kTypeHeading), model_(outputs) {
  // The list base class is given the model before the first rebuild, which reads its rows from
  // that model.
  setList(&model_);
  rebuild();
}

void CSetupOutputsDlg::OnNew() {
  setup::OutputEditorValues values = setup::OutputEditorValues::ofNew();
  // The defaults from ofNew go into the editor; a cancel leaves the model unchanged.
  if (!CEditOutputDlg::run(this, values)) return;
  auto output = std::make_unique<core::COutPort>();
  values.applyTo(*output);
  // The Id is set after applyTo, so the editor's values never overwrite it.
  output->Id = model_.NewId();
  model_.InsertNew(std::move(output));
  rebuild();
}

void CSetupOutputsDlg::OnEdit() {
  if (model_.selection() < 0) return;
  // The entry is edited in place through a reference; applyTo runs only after OK, so a cancel
  // leaves it as it was.
  core::COutPort& output = model_.item(model_.selection());
  setup::OutputEditorValues values = setup::OutputEditorValues::of(output);
  if (!CEditOutputDlg::run(this, values)) return;
  values.applyTo(output);
  rebuild();
}

// The outputs are copied into the dialog's model; result receives the edited list only on OK.
bool CSetupOutputsDlg::run(QWidget* parent, const core::COutPortArray& outputs, core::COutPortArray& result) {
  CSetupOutputsDlg dialog(parent, outputs);
  if (runModal(dialog) != QDialog::Accepted) return false;
  result = dialog.model_.Take();
  return true;
}

}  // namespace kestrova
