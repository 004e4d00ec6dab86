// Kivo's dialogs as the operator uses them: opened by their commands, typed into with real key
// events (Tab, Space and Return included), and what reaches the settings file.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <functional>
#include <sstream>

#include "kivo_test_support.h"
#include "platform/text.h"
#include "platform/ui/message_box.h"

namespace kivo::test {
namespace {

class KivoTypingTest : public KivoWindowTest {
 protected:
  // The dialogs the next commands open are typed into by keys.
  void typing(std::function<void(Typist&)> keys) {
    app_->dialogs().setRunner([this, keys](QDialog& dialog) {
      opened_.push_back(dialog.objectName().toStdString());
      Typist typist(dialog);
      keys(typist);
      return typist.accepted();
    });
  }
  // The line key=value stands in the settings file as it is on disk (UTF-8).
  bool stored(const std::string& line) const {
    std::istringstream text(read(profile_));
    for (std::string l; std::getline(text, l);) {
      if (!l.empty() && l.back() == '\r') l.pop_back();
      if (l == line) return true;
    }
    return false;
  }
  std::string settings() const { return read(profile_); }

  std::vector<std::string> opened_;
};

TEST_F(KivoTypingTest, SaveTriggerTextIsStoredAsTypedAndReturnPressesOk) {
  start();
  typing([](Typist& t) { t.type("  Fehler 42 ").press(Qt::Key_Tab).press(Qt::Key_Space).press(Qt::Key_Return); });
  frame().OnCommand(ID_SAVE_ON_TRIGGER);
  EXPECT_TRUE(stored("SaveTriggerText=Fehler 42")) << settings();  // blanks at the edges trimmed
  EXPECT_TRUE(stored("SaveTriggerClear=1")) << settings();

  // Return in the text itself; what is typed replaces the old text, and a prefix of it is
  // not completed to it.
  typing([](Typist& t) { t.press(Qt::Key_A, Qt::ControlModifier).type("Fehl").press(Qt::Key_Return); });
  frame().OnCommand(ID_SAVE_ON_TRIGGER);
  EXPECT_TRUE(stored("SaveTriggerText=Fehl")) << settings();
  EXPECT_EQ(opened_, (std::vector<std::string>{"109", "109"}));
}

TEST_F(KivoTypingTest, LogPathAndDailyBoxAreStoredAndLoggingStarts) {
  start();
  std::filesystem::create_directory(root_ / "logs");
  const std::string path = (root_ / "logs" / "Störung.txt").string();  // UTF-8: ö is Windows-1252
  typing([&](Typist& t) {
    t.press(Qt::Key_A, Qt::ControlModifier).type(QString::fromStdString(path));
    t.press(Qt::Key_Tab).press(Qt::Key_Tab).press(Qt::Key_Space).press(Qt::Key_Return);  // past "Browse..."
  });
  frame().OnCommand(ID_LOG_TO_FILE);
  EXPECT_TRUE(stored("LogFilePath=" + path)) << settings();
  EXPECT_TRUE(stored("LogFileDaily=1")) << settings();
  EXPECT_EQ(doc().GetLogFile(), platform::utf8ToCp1252(path));
  EXPECT_TRUE(frame().command(ID_LOG_TO_FILE)->isChecked());
}

TEST_F(KivoTypingTest, MarkersTakeOneLineEachAndTabMovesOnToTheBox) {
  start();
  typing([](Typist& t) {
    t.type("ALARM").press(Qt::Key_Return).type(" Feuer").press(Qt::Key_Tab).press(Qt::Key_Space).press(Qt::Key_Return);
  });
  frame().OnCommand(ID_MARK);
  EXPECT_EQ(app_->settings().markers, (std::vector<std::string>{"ALARM", " Feuer"}));
  EXPECT_TRUE(stored("M1=ALARM")) << settings();
  EXPECT_TRUE(stored("M2=\" Feuer\"")) << settings();
  EXPECT_TRUE(stored("StopOnMark=1")) << settings();
}

TEST_F(KivoTypingTest, SerialDataBoxesBySpaceAndTab) {
  start();
  // ASCII off (which clears and skips "hide brackets"), control names off, new line off.
  typing([](Typist& t) {
    t.press(Qt::Key_Space).press(Qt::Key_Tab).press(Qt::Key_Space).press(Qt::Key_Tab).press(Qt::Key_Space);
    t.press(Qt::Key_Return);
  });
  frame().OnCommand(ID_SERIAL_DATA);
  for (const char* line : {"ShowAscii=0", "HideBrackets=0", "ShowCtrlChar=0", "NewLine=0"}) {
    EXPECT_TRUE(stored(line)) << line << "\n" << settings();
  }
  app_ = nullptr;
  start();
  EXPECT_EQ(app_->settings().serialData, (SerialDataOptions{false, false, false, false}));

  // ASCII on again, then on to "hide brackets" (enabled once more) and on with it.
  typing([](Typist& t) { t.press(Qt::Key_Space).press(Qt::Key_Tab).press(Qt::Key_Space).press(Qt::Key_Return); });
  frame().OnCommand(ID_SERIAL_DATA);
  EXPECT_EQ(app_->settings().serialData, (SerialDataOptions{true, true, false, false}));
  EXPECT_TRUE(stored("ShowAscii=1") && stored("HideBrackets=1")) << settings();
}

// A character Windows-1252 cannot hold would reach the file as "?": OK refuses the text with a
// message and the dialog stays open with the text as typed and that character selected, so that
// one Backspace mends it.
TEST_F(KivoTypingTest, TextsOutsideWindows1252AreRefusedUntilMended) {
  start();
  const std::string logPath = (root_ / "Pumpe").string();
  const struct {
    uint32_t command;
    std::function<void(Typist&)> typeWrong;
    std::function<void(Typist&)> mend;
    std::string line;
  } cases[] = {
      {ID_SAVE_ON_TRIGGER, [](Typist& t) { t.type("Pumpe→ 3").press(Qt::Key_Return); },
       [](Typist& t) { t.press(Qt::Key_Backspace).press(Qt::Key_Return); }, "SaveTriggerText=Pumpe 3"},
      {ID_LOG_TO_FILE,
       [&](Typist& t) {
         t.press(Qt::Key_A, Qt::ControlModifier).type(QString::fromStdString(logPath) + "→.txt").press(Qt::Key_Return);
       },
       [](Typist& t) { t.press(Qt::Key_Backspace).press(Qt::Key_Return); }, "LogFilePath=" + logPath + ".txt"},
      {ID_MARK, [](Typist& t) { t.type("Pumpe→ 3").press(Qt::Key_Tab).press(Qt::Key_Return); },
       [](Typist& t) { t.press(Qt::Key_Backspace).press(Qt::Key_Tab).press(Qt::Key_Return); }, "M1=Pumpe 3"},
  };
  for (const auto& c : cases) {
    platform::ui::ScriptedAnswers answers;
    std::string stillOpen;
    typing([&](Typist& t) {
      c.typeWrong(t);
      stillOpen = QApplication::activeWindow() != nullptr ? QApplication::activeWindow()->objectName().toStdString() : "";
      c.mend(t);
    });
    frame().OnCommand(c.command);
    ASSERT_EQ(answers.shown().size(), 1u) << c.line;
    EXPECT_TRUE(answers.shown()[0].text.starts_with(
        "Only characters of the Western European character set (Windows-1252) can be stored here."))
        << answers.shown()[0].text;
    EXPECT_EQ(stillOpen, opened_.back()) << c.line;
    EXPECT_TRUE(stored(c.line)) << c.line << "\n" << settings();
    EXPECT_EQ(settings().find('?'), std::string::npos) << settings();
  }
}

// The box that says a save failed comes once the trace that triggered it is handled, so that it
// never holds a pipe reader; failures while it waits give one box, for the latest.
TEST_F(KivoTypingTest, FailedSaveIsShownAfterTheTraceThatTriggeredIt) {
  start();
  app_->settings().SaveTriggerText = "DUMP";
  std::filesystem::remove_all(root_ / "tmp");
  platform::ui::ScriptedAnswers answers;
  doc().WriteChars("DUMP 1\n");
  EXPECT_TRUE(answers.shown().empty());
  doc().WriteChars("DUMP 2\n");
  ASSERT_TRUE(pumpUntil([&] { return !answers.shown().empty(); }));
  for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
  ASSERT_EQ(answers.shown().size(), 1u);
  const std::string file = (root_ / "tmp" / "KIVOLOG_20260309_093015.txt").string();
  EXPECT_EQ(answers.shown()[0].text, "The trace could not be saved to " + file + ": No such file or directory.");
  EXPECT_EQ(answers.shown()[0].type, platform::ui::MB_OK | platform::ui::MB_ICONERROR);
}

// A settings file that cannot be written is said, after the command, and the change holds.
TEST_F(KivoTypingTest, SettingsThatCannotBeWrittenAreSaid) {
  start();
  frame().OnCommand(ID_TIMESTAMPS);
  ASSERT_TRUE(stored("ShowTimeStamps=0")) << settings();
  std::filesystem::permissions(profile_, std::filesystem::perms::owner_read);
  platform::ui::ScriptedAnswers answers;
  typing([](Typist& t) { t.type("ALARM").press(Qt::Key_Tab).press(Qt::Key_Return); });
  frame().OnCommand(ID_MARK);
  EXPECT_EQ(app_->settings().markers, std::vector<std::string>{"ALARM"});
  ASSERT_TRUE(pumpUntil([&] { return !answers.shown().empty(); }));
  EXPECT_EQ(answers.shown()[0].text,
            "The settings could not be saved to " + profile_ + ". The change holds only until Kivo ends.");
  EXPECT_FALSE(stored("M1=ALARM")) << settings();
}

// On X11 Qt takes its toolkit options out of the command line; elsewhere they stay, and their
// values must not set trace bits.
TEST_F(KivoTypingTest, ToolkitOptionsOnTheCommandLineSetNoTraceBits) {
  const struct {
    std::vector<std::string> arguments;
    uint32_t mask;
  } cases[] = {
      {{"-geometry", "800x600"}, kDefaultTraceMask},
      {{"-geometry", "800x600+10+20", "M"}, kTraceModem},
      {{"--display=:1", "-title", "Kivo 2", "SU"}, kTraceSerialData | kTraceProtocolUser},
      {{"MX5"}, kTraceModem | kTraceModemExtended | (kTraceUser1 << 4)},
  };
  for (const auto& c : cases) {
    app_ = nullptr;
    start(c.arguments);
    EXPECT_EQ(app_->GetTraceMask(), c.mask) << c.arguments[0];
  }
}

}  // namespace
}  // namespace kivo::test
