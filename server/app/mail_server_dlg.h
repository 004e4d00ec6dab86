// The mail server options (dialog 136, German only): which parts of a received mail become the
// line, and which addresses are included. Control ids are objectNames. Window thread only.
#pragma once

#include <QDialog>

#include "setup/general_setup.h"

class QCheckBox;

namespace kestrova {

class CMailServerDlg : public QDialog {
 public:
  static constexpr int kDialogId = 136;

  CMailServerDlg(QWidget* parent, const setup::MailServerValues& values);
  setup::MailServerValues values() const;
  static bool run(QWidget* parent, setup::MailServerValues& values);

 private:
  QCheckBox* subject_;
  QCheckBox* body_;
  QCheckBox* oneLine_;
  QCheckBox* from_;
  QCheckBox* to_;
};

}  // namespace kestrova
