// The outputs setup (dialog 314) and the output editor (dialog 108). The setup works on copies
// of the outputs, which the document takes back on OK; a new output gets the smallest free Id.
// In the editor the serial lists are enabled only while a COM port is chosen. Control ids are
// objectNames. Window thread only.
#pragma once

#include <QDialog>

#include "port_list_dlg.h"
#include "setup/port_editors.h"
#include "setup_dialog_parts.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;

namespace kestrova {

class CEditOutputDlg : public QDialog {
 public:
  static constexpr int kDialogId = 108;

  CEditOutputDlg(QWidget* parent, const setup::OutputEditorValues& values);
  setup::OutputEditorValues values() const;
  // Stays open while a field holds a character outside Windows-1252.
  void accept() override;
  void OnBrowse();

  static bool run(QWidget* parent, setup::OutputEditorValues& values);

 private:
  void updateSerialLists();

  QLineEdit* name_;
  QRadioButton* toPort_;
  QRadioButton* toFile_;
  QComboBox* port_;
  dialogs::SerialLists serial_;
  QLineEdit* file_;
  QCheckBox* closeFile_;
};

class CSetupOutputsDlg : public PortListDlg {
 public:
  static constexpr int kDialogId = 314;

  CSetupOutputsDlg(QWidget* parent, const core::COutPortArray& outputs);
  setup::OutputsSetupModel& model() { return model_; }
  void OnNew() override;
  void OnEdit() override;

  static bool run(QWidget* parent, const core::COutPortArray& outputs, core::COutPortArray& result);

 protected:
 private:
  setup::OutputsSetupModel model_;
};

}  // namespace kestrova
