// Dialog 104 "Pendra Einstellungen": the input switch-on delay (combo box 1056) and hold time
// (1055) in ms, each with the entries 1000, 2000, 5000, 10000 and free input, which is kept as
// typed (never completed to an entry). OK reads both texts
// as C numbers ("0x" hexadecimal, leading 0 octal) and stores them through Pendra32, which
// limits them to 60000; Abbrechen changes nothing. Window thread only.
#pragma once

#include <QDialog>

class QComboBox;

namespace pendra {
class DialogHost;
}

namespace pendra::ui {

class CPendraSetupDlg : public QDialog {
 public:
  static constexpr int kDialogId = 104;

  explicit CPendraSetupDlg(DialogHost& host, QWidget* parent = nullptr);
  void accept() override;

  QComboBox& delayBox() { return *delay_; }
  QComboBox& holdBox() { return *hold_; }

 private:
  QComboBox* timeBox(const char* id, int32_t value);

  DialogHost& host_;
  QComboBox* delay_;
  QComboBox* hold_;
};

}  // namespace pendra::ui
