// Tellamire's dialog (dialog 102, "Kestrova Aktivierung"): the filtered messages of Kestrova's
// configuration file in a check list (control 1000), each row's item data the number of its
// [Message%d] section; OK writes every row's flag, Abbrechen writes nothing. Its context menu
// carries the about command (16), which the original put into the system menu.
// Controls carry the original ids as objectName. Window thread only.
#pragma once

#include <QDialog>

#include "activate/activation_list.h"

class QListWidget;
class QAction;

namespace activate {

class CActivationDlg : public QDialog {
 public:
  static constexpr int kDialogId = 102;
  static constexpr int kListId = 1000;
  static constexpr int kAboutCommand = 16;

  // Reads Tellamire's settings and the messages they name.
  explicit CActivationDlg(const CIniFile& settings, QWidget* parent = nullptr);

  // Writes the flags; stays open when the file cannot be written, and names the rows whose
  // messages changed meanwhile (they are left alone).
  void accept() override;

  const std::string& configFile() const { return list_.configFile(); }
  QListWidget& checkList() { return *checkList_; }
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
  QAction* about_ = nullptr;
};

}  // namespace activate
