// Message boxes and text prompts for every program. Headless runs (offscreen platform) write the
// box to stderr and answer with its default button; tests script the answers. Window thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

// Button sets, icons and default buttons as the original platform numbers them.
constexpr uint32_t MB_OK = 0x0;
constexpr uint32_t MB_OKCANCEL = 0x1;
constexpr uint32_t MB_ABORTRETRYIGNORE = 0x2;
constexpr uint32_t MB_YESNOCANCEL = 0x3;
constexpr uint32_t MB_YESNO = 0x4;
constexpr uint32_t MB_RETRYCANCEL = 0x5;
constexpr uint32_t MB_ICONERROR = 0x10;
constexpr uint32_t MB_ICONQUESTION = 0x20;
constexpr uint32_t MB_ICONWARNING = 0x30;
constexpr uint32_t MB_ICONINFORMATION = 0x40;
constexpr uint32_t MB_DEFBUTTON1 = 0x000;
constexpr uint32_t MB_DEFBUTTON2 = 0x100;
constexpr uint32_t MB_DEFBUTTON3 = 0x200;

// Answers.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Shows text (Windows-1252) with the buttons, icon and default button of `type`; returns the
// answer (an ID value). An empty caption means the application's name.
int messageBox(const std::string& text, uint32_t type = MB_OK, const std::string& caption = {});
// The answer a box of this type gives when nobody can answer it: its default button.
int defaultAnswer(uint32_t type);

// Asks for one line of text, starting from `value`; nullopt when cancelled. Headless runs
// accept the starting value.
std::optional<std::string> prompt(const std::string& label, const std::string& value, const std::string& caption = {});

// Test seam: while alive, boxes and prompts take their answers from this script, in order, and
// are recorded; once a script runs out, the default answer is given. One at a time.
class ScriptedAnswers {
 public:
  struct Shown {
    std::string caption;
    std::string text;
    uint32_t type;  // 0xFFFFFFFF for a prompt
  };

  ScriptedAnswers();
  ~ScriptedAnswers();
  ScriptedAnswers(const ScriptedAnswers&) = delete;
  ScriptedAnswers& operator=(const ScriptedAnswers&) = delete;

  ScriptedAnswers& answer(int id) {
    answers_.push_back(id);
    return *this;
  }
  ScriptedAnswers& promptAnswer(std::optional<std::string> text) {
    promptAnswers_.push_back(std::move(text));
    return *this;
  }
  const std::vector<Shown>& shown() const { return shown_; }

 private:
  friend int messageBox(const std::string&, uint32_t, const std::string&);
  friend std::optional<std::string> prompt(const std::string&, const std::string&, const std::string&);
  std::deque<int> answers_;
  std::deque<std::optional<std::string>> promptAnswers_;
  std::vector<Shown> shown_;
};

}  // namespace platform::ui
