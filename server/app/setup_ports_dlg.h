// The sources setup (dialog 312) and the source editor (dialog 313). The setup works on copies
// of the sources, which the document takes back on OK; the editor shows one source's values
// with every control enabled whatever the type. Control ids are objectNames. Window thread only.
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

class CEditPortDlg : public QDialog {
 public:
  static constexpr int kDialogId = 313;

  CEditPortDlg(QWidget* parent, const setup::SourceEditorValues& values, const core::COutPortArray& outputs);
  setup::SourceEditorValues values() const;
  // Refuses a character outside Windows-1252 in any field, and a socket port that is not an
  // integer, as the dialog framework does.
  void accept() override;
  void OnBrowse();

  static bool run(QWidget* parent, const core::COutPortArray& outputs, setup::SourceEditorValues& values);

 private:
  std::vector<setup::OutputChoice> choices_;
  int typeIndexWithoutRadio_ = -1;  // a type without a radio button stays as it was
  QLineEdit* name_;
  QRadioButton* types_[4];
  QComboBox* port_;
  dialogs::SerialLists serial_;
  QComboBox* protocol_;
  QLineEdit* file_;
  QCheckBox* removeFile_;
  QLineEdit* socketPort_;
  QLineEdit* mailServer_;
  QLineEdit* mailUser_;
  QLineEdit* mailPassword_;
  QCheckBox* subject_;
  QCheckBox* body_;
  QCheckBox* oneLine_;
  QCheckBox* from_;
  QCheckBox* to_;
  QComboBox* output_;
};

class CSetupPortsDlg : public PortListDlg {
 public:
  static constexpr int kDialogId = 312;

  CSetupPortsDlg(QWidget* parent, const core::CInPortArray& sources, const core::COutPortArray& outputs);
  setup::SourcesSetupModel& model() { return model_; }
  void OnNew() override;
  void OnEdit() override;

  static bool run(QWidget* parent, const core::CInPortArray& sources, const core::COutPortArray& outputs,
                  core::CInPortArray& result);

 protected:
 private:
  setup::SourcesSetupModel model_;
};

}  // namespace kestrova
