// How Kestrova talks to its user: message boxes for the core (sources and outputs that fail to
// open), and the password dialogs for the rights. With a display the dialogs are shown; without
// one (the offscreen platform) every box and prompt is written to stderr as
// "[Kestrova] <text> -> <answer>" and answered from the script in $KESTROVA_ANSWERS when one is
// given, else with its default. Window thread only.
//
// $KESTROVA_ANSWERS names a file read once at start: each line answers the next box or prompt in
// order. A box takes a button name (OK, Cancel, Yes, No, Abort, Retry, Ignore); a prompt, the
// password dialog included, takes the text to enter or the line "<Cancel>". Once the lines run
// out, boxes get their default button, the password prompt is cancelled and the password setup
// dialog too (headless, nobody changes the password by accident).
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "core/rights.h"
#include "core/user_prompt.h"

class QWidget;

namespace kestrova {

class AppPrompt : public core::UserPrompt, public core::RightsDialogs {
 public:
  // Reads the script named by $KESTROVA_ANSWERS, if any.
  AppPrompt();
  // The script from text (one answer per line), in place of the environment's.
  void setScript(const std::string& text);

  // The window the dialogs belong to; may be null.
  void setParent(QWidget* parent) { parent_ = parent; }

  // A box with the buttons and icon of type (the platform's numbering); returns the answer.
  int showMessage(const std::string& text, uint32_t type) override;

  std::optional<std::string> EnterPassword() override;
  bool SetupPassword(core::PasswordSetupValues& values) override;
  void ShowMessage(const std::string& text) override;

  static bool headless();

 private:
  std::optional<std::string> nextAnswer();

  std::deque<std::string> script_;
  QWidget* parent_ = nullptr;
};

}  // namespace kestrova
