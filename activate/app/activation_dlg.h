// Tellamire's dialog (dialog 102, "Kestrova Aktivierung"): the filtered messages of Kestrova's
// configuration file in a check list (control 1000), each row's item data the number of its
// [Message%d] section; OK writes every row's flag, Abbrechen writes nothing. Its context menu
// carries the about command (16), which the original put into the system menu. An empty list
// comes with the reason under it (a wrong settings file, Path or filter), naming the file to
// mend.
// Controls carry the original ids as objectName. Window thread only.
#pragma once

#include <QDialog>

#include "activate/activation_list.h"

class QListWidget;
class QAction;
class QLabel;

namespace activate {

class CActivationDlg : public QDialog {
 public:
  static constexpr int kDialogId = 102;
  static constexpr int kListId = 1000;
  static constexpr int kAboutCommand = 16;

  // Reads Tellamire's settings and the messages they name.
  explicit CActivationDlg(const CIniFile& settings, QWidget* parent = nullptr);

  // Writes the flags; stays open when the file cannot be written (saying why), and names the
  // rows whose messages changed meanwhile (they are left alone).
  void accept() override;

  const std::string& configFile() const { return list_.configFile(); }
  QListWidget& checkList() { return *checkList_; }
  const ActivationList& list() const { return list_; }
  // The label with the reason for an empty list (hidden otherwise).
  QLabel& reasonLabel() { return *reason_; }
  // The last OK could not write the file.
  bool writeFailed() const { return writeFailed_; }
  QAction& aboutAction() { return *about_; }
  // The number of the [Message%d] section a row stands for.
  static constexpr int kMessageRole = Qt::UserRole;

 private:
  void createControls();
  void createAboutCommand();
  void fillList();
  void showAbout();

  ActivationList list_;
  QListWidget* checkList_ = nullptr;
  QLabel* reason_ = nullptr;
  QAction* about_ = nullptr;
  bool writeFailed_ = false;
};

}  // namespace activate
