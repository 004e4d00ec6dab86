// How the core, which has no user interface, shows a message box: through a UserPrompt that the
// application supplies. The Qt application passes the boxes on to its message-box service;
// without one (tests, tools, headless runs) StderrPrompt writes them to stderr and answers OK.
// Window thread only, like everything that opens sources and outputs.
#pragma once

#include <cstdint>
#include <string>

namespace core {

class UserPrompt {
 public:
  // Button sets and icons numbered as the original platform numbers them, so an implementation
  // can pass the type on unchanged.
  static constexpr uint32_t kOk = 0x0;
  static constexpr uint32_t kIconError = 0x10;
  static constexpr uint32_t kIconWarning = 0x30;
  static constexpr uint32_t kIconInformation = 0x40;
  // The answer of the OK button.
  static constexpr int kAnswerOk = 1;

  virtual ~UserPrompt() = default;
  // Shows text (Windows-1252) with the buttons and icon of type and waits for the answer.
  virtual int showMessage(const std::string& text, uint32_t type) = 0;
};

// Writes each box as "[Kestrova] <text> -> OK" (UTF-8) to stderr and answers OK.
class StderrPrompt final : public UserPrompt {
 public:
  int showMessage(const std::string& text, uint32_t type) override;
};

// The prompt used where none was given: a StderrPrompt.
UserPrompt& defaultUserPrompt();

}  // namespace core
