// Dialog 101 "Einstellungen I/O-Services": the configured services (list 1001: name, the
// driver's display name, its file version) with the buttons to add (3) and remove (4) drivers,
// to show a driver's own settings (5), to test a service (7), to show its help (1018) and the
// input times (6). "Schließen" (1) keeps the list; PendraConfig then writes it. Window thread only.
#pragma once

#include <QDialog>

#include <functional>
#include <string>

class QPushButton;
class QTreeWidget;

namespace pendra {
class DialogHost;
}

namespace pendra::ui {

class CServicesDlg : public QDialog {
 public:
  static constexpr int kDialogId = 101;

  // Returns the chosen file, or empty text when the choice was cancelled.
  using FileChooser = std::function<std::string(QWidget* parent)>;

  CServicesDlg(DialogHost& host, QWidget* parent = nullptr);

  // In place of the file-open dialog ("I/O-Service installieren").
  void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }

  void OnAdd();
  void OnRemove();
  void OnProperties();
  void OnTest();
  void OnHelp();
  void OnSettings();

  QTreeWidget& list() { return *list_; }
  QPushButton& button(int id);

  // The file-open dialog: ".ios" drivers in either case first, then libraries, then all files.
  static std::string ChooseDriverFile(QWidget* parent);

 private:
  void createControls();
  void fillList();
  void addLine(size_t slot);
  void UpdateButtons();
  int selectedSlot() const;
  void reportInstall(int result, bool replace);

  DialogHost& host_;
  QTreeWidget* list_ = nullptr;
  FileChooser chooseFile_ = &CServicesDlg::ChooseDriverFile;
};

}  // namespace pendra::ui
