// End to end, as an operator works the running program while other programs touch its
// configuration file: the dialogs are typed into key by key (Tab, Return), the stand-in paging
// server is a process of its own, alarms come on a pseudo-terminal, and the periodic check of
// the file runs as the idle loop runs it once its minute is up. What counts is what the file
// holds afterwards and what Kestrova then pages.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QLineEdit>
#include <QPushButton>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "appservices/app_services.h"
#include "commlib/timer.h"
#include "core/rights.h"
#include "foundation/profile.h"
#include "kestrova_app.h"
#include "keyboard.h"
#include "main_frame.h"
#include "platform/clock.h"
#include "platform/string_table.h"
#include "platform/table_text.h"
#include "platform/text.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "setup_dialog_parts.h"
#include "setup_dialog_test_support.h"
#include "stand_in_site.h"

namespace kestrova {
namespace {

using test::ChoosingServices;
using test::control;
using test::expectClosed;
using test::focusedId;
using test::press;
using test::processUntil;
using test::type;
using test::typeInto;
using test::whenDialogActive;

constexpr int32_t kRed = 0x0000FF;

class OperatorWrites : public test::StandInSite {
 protected:
  explicit OperatorWrites(const std::string& messages =
                              "[Message1]\nName=Fire\nLeftTrigger=FIRE\nReceiver=Schulz\nText={{$MESSAGE}}\n"
                              "[Message2]\nName=Gas\nLeftTrigger=GAS\nReceiver=Schulz\nText={{$MESSAGE}}\n")
      : StandInSite("[Receivers]\nSchulz=0172\nMeier=0171\n",
                    "[Settings]\nLanguage=1\nAutoActivate=1\n[InSource1]\nName=Printer\nSource=1\nPort=0\nBaud=9600\n" +
                        messages,
                    "Ops") {}
  void SetUp() override {
    StandInSite::SetUp();
    ASSERT_TRUE(app_.InitInstance({"-hide", "Ops"}));
    ASSERT_TRUE(document().IsActive());
  }
  void TearDown() override {
    app_.ExitInstance();
    platform::strings().setLanguage(platform::StringTable::kEnglish);
  }

  core::CKestrovaDoc& document() { return *app_.GetDocument(); }
  const std::string& configFile() const { return app_.files().configFile; }
  std::string fileText() const {
    std::ifstream in(configFile(), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string stored(const char* section, const char* key) const {
    return CProfile(configFile().c_str()).GetString(section, key, "<none>");
  }

  // The periodic check, as the idle loop runs it once its minute is up; a file written within
  // the last two seconds is read once it has settled.
  void periodicCheck() {
    ticks_.advance(CKestrovaApp::kCheckPeriodMs + TimerGetResolution() + 1);
    app_.OnIdle(0);
    for (int i = 0; i < 10 && document().reloadWaiting(); ++i) {
      ticks_.advance(core::CKestrovaDoc::kSettleMs + TimerGetResolution() + 1);
      app_.OnIdle(0);
    }
  }
  // Sends line on the port and polls the source until the paging server has command.
  bool pagedOnSending(const std::string& line, const std::string& command) {
    bus_.send(line + "\n");
    return processUntil([&] {
      ticks_.advance(CKestrovaApp::kPollPeriodMs + TimerGetResolution() + 1);
      app_.OnIdle(0);
      return journalHolds(command);
    });
  }
  bool logHolds(const std::string& text, int32_t color) {
    for (int i = 0; i < document().GetLineCount(); ++i) {
      if (std::string(document().GetLineText(i)).find(text) != std::string::npos &&
          document().GetLineAttribute(i) == color)
        return true;
    }
    return false;
  }
  std::string notWrittenText() const {
    return platform::formatTable(platform::strings().load(dialogs::kStringNotWritten),
                                 {platform::utf8ToCp1252(configFile())});
  }

  // Another program replaces the file by a new one with text, as Tellamire and editors save.
  void replaceElsewhere(const std::string& text) const {
    const std::string temporary = configFile() + ".other";
    std::ofstream(temporary, std::ios::binary) << text;
    std::filesystem::rename(temporary, configFile());
  }

  platform::FakeTickSource ticks_{1000};
  CKestrovaApp app_;
};

TEST_F(OperatorWrites, AnotherProgramsSwitchSurvivesTheLanguageGeneralSetupAndMessageFilters) {
  // Tellamire switches "Fire" off.
  std::string text = fileText();
  text.insert(text.find("[Message1]\n") + 11, "Active=0\n");
  replaceElsewhere(text);

  // Within the minute the operator changes the language ...
  app_.setServicesFactory([](std::unique_ptr<appservices::IAppServices>& services) {
    services = std::make_unique<ChoosingServices>(0);
    return platform::S_OK;
  });
  app_.mainFrame()->OnCommand(ID_SELECT_LANGUAGE);
  platform::strings().setLanguage(platform::StringTable::kEnglish);  // the texts the test compares

  // ... answers "Yes" in the general setup, whose values are to replace the change ...
  platform::ui::ScriptedAnswers answers;
  answers.answer(platform::ui::IDYES).answer(platform::ui::IDYES);
  app_.mainFrame()->OnCommand(ID_ACTIVATE);  // the general setup wants an inactive gateway
  ASSERT_FALSE(document().IsActive());
  {
    auto general = whenDialogActive("102", [](QDialog& dialog) {
      typeInto(dialog, "1052", "300");
      press(Qt::Key_Return);
      expectClosed(dialog, "Return in the general setup");
    });
    app_.mainFrame()->OnCommand(ID_SETUP_GENERAL);
  }
  app_.mainFrame()->OnCommand(ID_ACTIVATE);
  ASSERT_TRUE(document().IsActive());
  // ... and edits the text of "Gas" in the message filters, saving with Return.
  {
    auto list = whenDialogActive("310", [](QDialog& dialog) {
      typeInto(dialog, "1000", "");
      press(Qt::Key_Down);  // "Gas"
      control<QPushButton>(dialog, "4")->click();
      QTest::keyClick(&dialog, Qt::Key_Return);
      expectClosed(dialog, "Return in the message filters");
    });
    auto editor = whenDialogActive("311", [](QDialog& dialog) {
      typeInto(dialog, "1004", "Gas: {{$MESSAGE}}");
      press(Qt::Key_Return);
      expectClosed(dialog, "Return in the message editor");
    });
    app_.mainFrame()->OnCommand(ID_SETUP_MESSAGES);
  }
  EXPECT_EQ(2u, answers.shown().size()) << "each OK asks before it writes over the unread change";

  periodicCheck();
  EXPECT_EQ("0", stored("Message1", "Active")) << fileText();
  EXPECT_EQ("0", stored("Settings", "Language"));
  EXPECT_EQ("300", stored("Settings", "MaxMessageLength"));
  EXPECT_EQ("Gas: {{$MESSAGE}}", stored("Message2", "Text"));
  ASSERT_EQ(2u, document().messages().size());
  EXPECT_FALSE(document().messages()[0].Active) << "the check did not read the switch";

  bus_.send("FIRE 1\n");  // handled before the line after it
  ASSERT_TRUE(pagedOnSending("GAS 1", "[send(*|Schulz|Gas: GAS 1|||||)]"));
  EXPECT_FALSE(journalHolds("[send(*|Schulz|FIRE 1|||||)]")) << "a message switched off was paged";
}

// With a display the operator types into the password dialogs; on the offscreen platform the
// program answers them from its script, as a headless run does from KESTROVA_ANSWERS.
TEST_F(OperatorWrites, APasswordThatCannotBeStoredIsSaidInABoxAndInRed) {
  ASSERT_EQ(0, ::chmod(configFile().c_str(), 0444));
  const std::string before = fileText();
  const bool headless = platform::ui::Application::isHeadless();
  if (headless) app_.prompt().setScript("Secret\nSecret\n\n");
  int typedInto = 0;  // dialogs
  {
    platform::ui::ScriptedAnswers answers;
    auto setup = whenDialogActive("30728", [&typedInto](QDialog& dialog) {
      ++typedInto;
      typeInto(dialog, "1092", "Secret");
      press(Qt::Key_Tab);
      type("Secret");
      press(Qt::Key_Return);
      expectClosed(dialog, "Return in the password setup");
    });
    app_.mainFrame()->OnCommand(ID_SETUP_PASSWORD);
    ASSERT_EQ(1u, answers.shown().size()) << "setting the password said nothing";
    EXPECT_EQ(notWrittenText(), answers.shown()[0].text);
    EXPECT_NE(std::string::npos, answers.shown()[0].text.find("applies only until Kestrova ends"));
    EXPECT_TRUE(logHolds(notWrittenText().substr(0, notWrittenText().find('\n')), kRed));
    ASSERT_NE(nullptr, app_.rights().rights()) << "in force until the end all the same";
  }
  document().ClearLog();
  {
    // Removing it: the prompt first, then both fields emptied.
    platform::ui::ScriptedAnswers answers;
    auto prompt = whenDialogActive("30729", [&typedInto](QDialog& dialog) {
      ++typedInto;
      typeInto(dialog, "1095", "Secret");
      press(Qt::Key_Return);
      expectClosed(dialog, "Return in the password prompt");
    });
    auto setup = whenDialogActive("30728", [&typedInto](QDialog& dialog) {
      ++typedInto;
      typeInto(dialog, "1092", "");
      press(Qt::Key_A, Qt::ControlModifier);
      press(Qt::Key_Backspace);
      press(Qt::Key_Tab);
      press(Qt::Key_A, Qt::ControlModifier);
      press(Qt::Key_Backspace);
      press(Qt::Key_Return);
      expectClosed(dialog, "Return in the password setup");
    });
    app_.mainFrame()->OnCommand(ID_SETUP_PASSWORD);
    ASSERT_EQ(1u, answers.shown().size()) << "removing the password said nothing";
    EXPECT_EQ(notWrittenText(), answers.shown()[0].text);
    EXPECT_TRUE(logHolds(notWrittenText().substr(0, notWrittenText().find('\n')), kRed));
    EXPECT_EQ(nullptr, app_.rights().rights());
  }
  EXPECT_EQ(before, fileText());
  EXPECT_EQ(headless ? 0 : 3, typedInto);
}

class QuotedText : public OperatorWrites {
 protected:
  QuotedText() : OperatorWrites("") {}
};

TEST_F(QuotedText, ATextTypedInQuotesIsPagedWithThemBeforeAndAfterAReload) {
  {
    auto list = whenDialogActive("310", [](QDialog& dialog) {
      control<QPushButton>(dialog, "3")->click();  // New
      QTest::keyClick(&dialog, Qt::Key_Return);
      expectClosed(dialog, "Return in the message filters");
    });
    auto editor = whenDialogActive("311", [](QDialog& dialog) {
      type("Quote");
      press(Qt::Key_Tab);
      type("QT");
      while (focusedId() != "1003" && focusedId() != "1") press(Qt::Key_Tab);
      type("Schulz");
      press(Qt::Key_Tab);
      type("\"{{$MESSAGE}}\"");
      press(Qt::Key_Return);
      expectClosed(dialog, "Return in the message editor");
    });
    app_.mainFrame()->OnCommand(ID_SETUP_MESSAGES);
  }
  EXPECT_EQ("\"{{$MESSAGE}}\"", stored("Message1", "Text")) << fileText();
  EXPECT_TRUE(pagedOnSending("QT 1", "[send(*|Schulz|\"QT 1\"|||||)]"));

  app_.ReloadConfiguration();  // what SIGHUP does
  ASSERT_EQ(1u, document().messages().size());
  EXPECT_TRUE(pagedOnSending("QT 2", "[send(*|Schulz|\"QT 2\"|||||)]")) << fileText();
  EXPECT_FALSE(journalHolds("[send(*|Schulz|QT 2|||||)]"));
}

TEST_F(OperatorWrites, AChmodOfTheFileIsNoChange) {
  ASSERT_EQ(0, ::chmod(configFile().c_str(), 0640));
  platform::ui::ScriptedAnswers answers;
  {
    auto list = whenDialogActive("310", [](QDialog& dialog) {
      QTest::keyClick(&dialog, Qt::Key_Return);
      expectClosed(dialog, "Return in the message filters");
    });
    app_.mainFrame()->OnCommand(ID_SETUP_MESSAGES);
  }
  EXPECT_TRUE(answers.shown().empty()) << "asked whether to replace another program's change";
  document().ClearLog();
  periodicCheck();
  EXPECT_FALSE(logHolds("Configuration read again", 0)) << "the check read the file again";
}

}  // namespace
}  // namespace kestrova
