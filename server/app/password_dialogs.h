// The password prompt and the password setup dialog. Their controls carry the original control
// ids as objectName (dialogs 30729 and 30728). Window thread only.
#pragma once

#include <QDialog>

#include <optional>
#include <string>

#include "core/rights.h"

class QCheckBox;
class QLineEdit;

namespace kestrova {

// "Please Enter Your Password": one password field and OK; Escape or the close box cancel.
// A password with characters outside Windows-1252 is refused with a message (here and in the
// setup dialog): it could not be told from others, as those characters are not stored.
class CEnterPasswordDlg : public QDialog {
 public:
  static constexpr int kDialogId = 30729;

  explicit CEnterPasswordDlg(QWidget* parent = nullptr);
  void accept() override;
  // Shows the dialog modally: the text entered with OK, nullopt when cancelled.
  static std::optional<std::string> ask(QWidget* parent);
  static std::string title();

 private:
  QLineEdit* password_;
};

// "Password Setup": the password twice and the three protection boxes. OK closes only when both
// fields are equal; otherwise message 4121 and the dialog stays open.
class CSetupPasswordDlg : public QDialog {
 public:
  static constexpr int kDialogId = 30728;

  CSetupPasswordDlg(QWidget* parent, const core::PasswordSetupValues& values);
  core::PasswordSetupValues values() const;
  void accept() override;
  // Shows the dialog modally on values: true for OK with values read back.
  static bool run(QWidget* parent, core::PasswordSetupValues& values);
  static std::string title();

 private:
  QLineEdit* input_;
  QLineEdit* repeat_;
  QCheckBox* setup_;
  QCheckBox* activating_;
  QCheckBox* termination_;
};

}  // namespace kestrova
