// The about box (dialog 100, "Info über Kestrova Aktivierung"): the program icon, name and
// version, and OK. Window thread only.
#pragma once

#include <QDialog>

namespace activate {

class CAboutDlg : public QDialog {
 public:
  static constexpr int kDialogId = 100;

  explicit CAboutDlg(QWidget* parent = nullptr);
};

}  // namespace activate
