// The source and output overview (dialog 113): a read-only text of which source feeds which
// output, and a Close button. Window thread only.
#pragma once

#include <QDialog>

#include <string>

namespace kestrova {

class CIoOverviewDlg : public QDialog {
 public:
  static constexpr int kDialogId = 113;

  CIoOverviewDlg(QWidget* parent, const std::string& text);
  static void run(QWidget* parent, const std::string& text);
};

}  // namespace kestrova
