/*
 * Checks the UI shell under a headless test environment: idle handlers and timers, message boxes
 * answered by default or by a script, and the search for characters that Windows-1252 cannot hold.
 * Each test pumps the Qt event loop by hand with processEvents, so the number of calls decides how
 * far the shell has got.
 */
#include <gtest/gtest.h>

#include <QTimer>

#include <clocale>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "platform/ui/test_shell_environment.h"
#include "platform/ui/typed_text.h"

using namespace platform::ui;

namespace {

// Registered at namespace scope so that gtest sets the shell environment up before any test runs;
// the pointer is kept only so that the registration happens.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new TestShellEnvironment("platform_ui"));

}  // namespace

TEST(Application, RunsIdleHandlersOnceTheEventsAreDoneAndAgainAfterTheNextEvent) {
  Application& shell = *Application::instance();
  EXPECT_TRUE(Application::isHeadless());
  EXPECT_STREQ(std::setlocale(LC_NUMERIC, nullptr), "C");

  std::vector<int32_t> counts;
  // The handler gets the number of passes since the last event and returns whether it wants
  // another. It returns true at 0 and 1 and false at 2, so three passes are recorded.
  const int id = shell.addIdleHandler([&](int32_t count) {
    counts.push_back(count);
    return count < 2;  // asks for two more passes
  });
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  // Four processEvents calls give only three entries, because the handler returned false at count
  // 2 and got no fourth pass.
  EXPECT_EQ(counts, (std::vector<int32_t>{0, 1, 2}));

  QObject receiver;
  QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(counts, (std::vector<int32_t>{0, 1, 2, 0})) << "an event starts idle processing again at 0";

  shell.removeIdleHandler(id);
  QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
  QCoreApplication::processEvents();
  QCoreApplication::processEvents();
  // After removal the posted event still wakes the loop, but nothing records, so the size stays at
  // 4.
  EXPECT_EQ(counts.size(), 4u);
}

TEST(Application, TimerFiresOnTheWindowThreadUntilKilled) {
  Application& shell = *Application::instance();
  int fired = 0;
  int id = 0;
  id = shell.setTimer(0, [&] {
    // The lambda captures id by reference, so it reads the value that setTimer returned even
    // though that value was assigned after the lambda was built.
    if (++fired == 2) shell.killTimer(id);
  });
  EXPECT_NE(id, 0);
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  // Five passes over a 0 ms timer would allow more firings; a count of 2 shows that killTimer,
  // called from inside the callback, stops the timer.
  EXPECT_EQ(fired, 2);
  shell.killTimer(12345);  // unknown: nothing happens
}

TEST(MessageBox, DefaultAnswerIsTheDefaultButtonOfTheType) {
  const struct {
    uint32_t type;
    int answer;
  } cases[] = {
      {MB_OK, IDOK},
      {MB_OKCANCEL | MB_DEFBUTTON2, IDCANCEL},
      {MB_YESNO | MB_ICONQUESTION, IDYES},
      {MB_YESNOCANCEL | MB_DEFBUTTON3, IDCANCEL},
      {MB_ABORTRETRYIGNORE | MB_DEFBUTTON2, IDRETRY},
      {MB_YESNO | MB_DEFBUTTON3, IDYES},  // no third button: the first
  };
  // On failure the type is printed in hex, so the flag combination that failed can be read.
  for (const auto& c : cases) EXPECT_EQ(defaultAnswer(c.type), c.answer) << std::hex << c.type;
}

TEST(MessageBox, ScriptAnswersAndRecordsBoxesAndPrompts) {
  ScriptedAnswers script;
  script.answer(IDNO).promptAnswer(std::nullopt);
  EXPECT_EQ(messageBox("Delete?", MB_YESNO, "Kestrova"), IDNO);
  // Only one answer was scripted, so this box falls back to the default of a yes/no box with
  // MB_DEFBUTTON2, which is IDNO.
  EXPECT_EQ(messageBox("Again?", MB_YESNO | MB_DEFBUTTON2, "Kestrova"), IDNO) << "script ran out: default";
  EXPECT_EQ(prompt("Password:", "x", "Kestrova"), std::nullopt);
  // The single scripted prompt answer was used by the password prompt, so this prompt returns its
  // default text.
  EXPECT_EQ(prompt("Name:", "abc", "Kestrova"), "abc");
  // shown() records boxes and prompts alike in call order, hence four entries.
  ASSERT_EQ(script.shown().size(), 4u);
  EXPECT_EQ(script.shown()[0].text, "Delete?");
  EXPECT_EQ(script.shown()[1].type, MB_YESNO | MB_DEFBUTTON2);
}

TEST(MessageBox, HeadlessRunWritesTheBoxToStderrAndAnswersTheDefault) {
  testing::internal::CaptureStderr();
  const int answer = messageBox("Port COM3 fails: \xe4", MB_RETRYCANCEL | MB_DEFBUTTON2, "Kestrova");
  const std::string written = testing::internal::GetCapturedStderr();
  EXPECT_EQ(answer, IDCANCEL);
  // The box is written as the caption in brackets, the text, then the name of the answered button.
  // The single high byte of the text comes out as two bytes, so the text is converted before it is
  // written.
  EXPECT_EQ(written, "[Kestrova] Port COM3 fails: \xc3\xa4 -> Cancel\n");
}

TEST(TypedText, FindsTheFirstCharacterWindows1252CannotHold) {
  const struct {
    const char* text;  // UTF-8
    int position;      // in UTF-16 units, as Qt's fields count
  } cases[] = {{"", -1}, {"Müller €5 ‰ ?", -1}, {"PUMP→", 4}, {"a😀b", 1}, {"😀→", 0}};
  // Positions count UTF-16 units. In "PUMP→" the arrow follows four units, giving 4; in "a😀b" the
  // surrogate pair at 1 is tested as one character and fails as a whole.
  for (const auto& c : cases) EXPECT_EQ(firstOutsideCp1252(QString::fromUtf8(c.text)), c.position) << c.text;
}
