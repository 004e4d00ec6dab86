// The commands that go through the services server, against a scripted server: the language
// switch and what it rebuilds, the help's error messages, about and diagnostics; and once
// against the real stand-in module, created through the registry as the program creates it.
#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <vector>

#include "app_test_support.h"
#include "appservices/app_services.h"
#include "foundation/profile.h"
#include "foundation/ui/status_bar.h"
#include "kestrova_app.h"
#include "kestrova_view.h"
#include "platform/com.h"
#include "platform/string_table.h"

namespace kestrova {
namespace {

using platform::HRESULT;

// What the scripted server was asked, and what it answers.
struct ServicesScript {
  // Each call the server received, with its arguments, in the order received.
  std::vector<std::string> calls;
  // Written into the caller's chosen by SelectLanguage, even when the call then reports a failure.
  int32_t chosen = 0;
  HRESULT result = platform::S_OK;    // of every call
  // When it is a failure, the factory returns it and builds no server at all, so nothing reaches
  // calls.
  HRESULT creation = platform::S_OK;  // of the creation
};

// Shares the script with the test through shared_ptr, so the test can change the answers between
// commands and still read calls after the app has dropped the server.
class ScriptedServices : public appservices::IAppServices {
 public:
  explicit ScriptedServices(std::shared_ptr<ServicesScript> script) : script_(std::move(script)) {}
  HRESULT ShowAbout(const std::string& program, const std::string& text) override {
    return record("ShowAbout(" + program + "," + text + ")");
  }
  HRESULT ShowHelp(const std::string& file) override { return record("ShowHelp(" + file + ")"); }
  HRESULT ShowDiagnostics(const std::string& text) override { return record("ShowDiagnostics(" + text + ")"); }
  HRESULT SelectLanguage(int32_t current, int32_t flags, int32_t& chosen) override {
    chosen = script_->chosen;
    return record("SelectLanguage(" + std::to_string(current) + "," + std::to_string(flags) + ")");
  }

 private:
  // Every method ends here, so each call is logged before its scripted result is returned.
  HRESULT record(std::string call) {
    script_->calls.push_back(std::move(call));
    return script_->result;
  }
  std::shared_ptr<ServicesScript> script_;
};

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The bootstrap variable is set in the constructor, so it is already in place when start runs
// InitInstance. The destructor closes the app before the members are destroyed.
class ServicesCommandsTest : public ::testing::Test {
 protected:
  ServicesCommandsTest() { ::setenv("KESTROVA_BOOTSTRAP", folder_.bootstrap().c_str(), 1); }
  ~ServicesCommandsTest() override {
    app_.ExitInstance();
    ::unsetenv("KESTROVA_BOOTSTRAP");
    // The language commands switch the process-wide string table, so it is set back to English for
    // the tests that follow.
    platform::strings().setLanguage(platform::StringTable::kEnglish);
  }

  // Starts instance S whose configuration holds settings.
  void start(const std::string& settings) {
    // Writes the configuration of instance S, which the arguments on the next line start hidden.
    folder_.write("[Settings]\n" + settings, "S");
    ASSERT_TRUE(app_.InitInstance({"-hide", "S"}));
    // Installed after InitInstance and consulted at each command, so changing script_->creation or
    // result between commands takes effect on the next one.
    app_.setServicesFactory([script = script_](std::unique_ptr<appservices::IAppServices>& services) {
      if (platform::failed(script->creation)) return script->creation;
      services = std::make_unique<ScriptedServices>(script);
      return platform::S_OK;
    });
  }
  std::string configText() const { return fileText(app_.files().configFile); }
  // Text of the top-level menu at index popup, which shows the language the menu bar was built in.
  std::string menuTitle(int popup) { return app_.mainFrame()->menuBar()->actions().at(popup)->text().toStdString(); }
  // What the headless prompt told the user while command ran.
  std::string shownBy(uint32_t command) {
    ::testing::internal::CaptureStderr();
    // The headless prompt writes to stderr, so capturing it around the command yields what the
    // user would have been told.
    app_.mainFrame()->OnCommand(command);
    return ::testing::internal::GetCapturedStderr();
  }

  test::ConfigFolder folder_;
  std::shared_ptr<ServicesScript> script_ = std::make_shared<ServicesScript>();
  CKestrovaApp app_;
};

// Switching from German to English stores the new choice and rebuilds the menus, the status text
// and the view. The document, its lines and the window geometry stay.
TEST_F(ServicesCommandsTest, GermanToEnglishStoresOneAndRebuildsMenuAndViewKeepingLogAndPlace) {
  start("Language=0\n");
  CMainFrame& frame = *app_.mainFrame();
  ASSERT_EQ(menuTitle(0), "&Datei");
  EXPECT_EQ(frame.statusBar().GetPaneText(0), "Bereit");
  app_.GetDocument()->WriteChars("12:00 first line\n12:01 second line\n");
  const int lastLine = app_.GetDocument()->GetLastLine();
  frame.setGeometry(120, 90, 700, 380);
  const QRect geometry = frame.geometry();
  const CKestrovaView* oldView = &frame.view();

  script_->chosen = 1;
  frame.OnCommand(ID_SELECT_LANGUAGE);

  // Exactly one call, carrying the current language 0.
  EXPECT_EQ(script_->calls, std::vector<std::string>{"SelectLanguage(0,7)"});
  EXPECT_EQ(app_.language(), 1);
  EXPECT_EQ(CProfile(app_.files().configFile.c_str()).GetInt("Settings", "Language", -1), 1);
  // Otherwise the app would take the configuration it just wrote as an outside change.
  EXPECT_FALSE(app_.GetDocument()->ConfigChanged()) << "its own write is no change to read again";
  EXPECT_EQ(platform::strings().language(), platform::StringTable::kEnglish);
  EXPECT_EQ(app_.threadLanguage().locale, 0x0809u);
  EXPECT_EQ(menuTitle(0), "&File");
  EXPECT_EQ(menuTitle(4), "&Help");
  EXPECT_EQ(frame.command(ID_ACTIVATE)->statusTip().toStdString(), "Activates message receiving, scanning and output");
  EXPECT_EQ(frame.statusBar().GetPaneText(0), "Ready");
  // The view object is replaced, yet it is still bound to the same document, whose last line and
  // text are unchanged.
  EXPECT_NE(&frame.view(), oldView) << "a new view";
  EXPECT_EQ(&frame.view().GetDocument(), app_.GetDocument());
  EXPECT_EQ(app_.GetDocument()->GetLastLine(), lastLine);
  EXPECT_STREQ(app_.GetDocument()->GetDisplayLineText(lastLine - 1), "12:01 second line");
  EXPECT_EQ(frame.geometry(), geometry);
  // The German-only item is gone with the German menu.
  QMenu* tools = frame.menuBar()->actions().at(2)->menu();
  EXPECT_EQ(tools->actions().at(0)->text().toStdString(), "&Message sources...\tStrg+M");

  script_->chosen = 0;  // back to German: 0 is stored too
  frame.OnCommand(ID_SELECT_LANGUAGE);
  EXPECT_EQ(CProfile(app_.files().configFile.c_str()).GetInt("Settings", "Language", -1), 0);
  EXPECT_EQ(menuTitle(0), "&Datei");
  // The German tools menu starts with a different item from the English one.
  EXPECT_EQ(frame.menuBar()->actions().at(2)->menu()->actions().at(0)->text().toStdString(), "EMail Server...");
}

// Choosing the current language, a SelectLanguage call that fails, and a failed creation each
// leave the language, the stored file, the view and the menus alone.
TEST_F(ServicesCommandsTest, ChoosingTheCurrentLanguageOrAFailingServerChangesAndWritesNothing) {
  start("Language=2\n");
  ASSERT_EQ(menuTitle(0), "&Fichier");
  const std::string before = configText();
  const CKestrovaView* view = &app_.mainFrame()->view();

  script_->chosen = 2;
  app_.mainFrame()->OnCommand(ID_SELECT_LANGUAGE);
  script_->chosen = 1;
  script_->result = platform::E_FAIL;  // the call fails: its answer counts for nothing
  app_.mainFrame()->OnCommand(ID_SELECT_LANGUAGE);
  script_->result = platform::S_OK;
  script_->creation = platform::REGDB_E_CLASSNOTREG;
  app_.mainFrame()->OnCommand(ID_SELECT_LANGUAGE);

  // Two calls: the failed creation made no call at all.
  EXPECT_EQ(script_->calls.size(), 2u);
  EXPECT_EQ(app_.language(), 2);
  // Compares the whole file byte for byte, so even a rewrite of the same value would fail this.
  EXPECT_EQ(configText(), before);
  EXPECT_EQ(&app_.mainFrame()->view(), view);
  EXPECT_EQ(menuTitle(0), "&Fichier");
}

TEST_F(ServicesCommandsTest, ALanguageWithoutTablesSpeaksEnglishAndIsStored) {
  start("Language=0\n");
  script_->chosen = 3;  // Italian
  app_.mainFrame()->OnCommand(ID_SELECT_LANGUAGE);
  // 3 is stored even though no string table exists for it. The menus fall back to English (599).
  EXPECT_EQ(CProfile(app_.files().configFile.c_str()).GetInt("Settings", "Language", -1), 3);
  EXPECT_EQ(app_.threadLanguage().locale, 0x0410u);
  EXPECT_EQ(menuTitle(0), "&File");
}

// What Qt draws itself (the buttons of a message box, file dialogs) speaks the program's language.
TEST_F(ServicesCommandsTest, QtsOwnTextsFollowTheLanguage) {
  // Builds a new box on each call so that the button text reflects the translation current at that
  // moment.
  const auto yesButton = [] {
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    return box.button(QMessageBox::Yes)->text().toStdString();
  };
  start("Language=0\n");
  EXPECT_EQ("&Ja", yesButton());
  // Language 3 has no tables, so Qt's buttons fall back to English like the program's own texts.
  for (const auto& [chosen, yes] : {std::pair{2, "&Oui"}, std::pair{1, "&Yes"}, std::pair{3, "&Yes"}}) {
    script_->chosen = chosen;
    app_.mainFrame()->OnCommand(ID_SELECT_LANGUAGE);
    EXPECT_EQ(yes, yesButton()) << chosen;
  }
}

TEST_F(ServicesCommandsTest, ALanguageThatCannotBeStoredIsSaidAndTakesEffectAllTheSame) {
  start("Language=1\n");
  // Makes the configuration read-only, so storing the choice fails.
  ASSERT_EQ(0, ::chmod(app_.files().configFile.c_str(), 0444));
  app_.GetDocument()->OnNewDocument();
  const std::string before = configText();
  script_->chosen = 2;
  const std::string shown = shownBy(ID_SELECT_LANGUAGE);
  // The failure message is already in French, the newly chosen language, so it is shown after the
  // switch.
  EXPECT_NE(std::string::npos, shown.find("[Kestrova] Le fichier de configuration \"")) << shown;
  EXPECT_NE(std::string::npos, shown.find("\" n'a pas pu être écrit.")) << shown;
  // The switch still takes effect, and the file is unchanged (628).
  EXPECT_EQ(menuTitle(0), "&Fichier");
  EXPECT_EQ(before, configText());
  ::chmod(app_.files().configFile.c_str(), 0644);
}

// Only two call results, E_NOTIMPL and E_INVALIDARG, produce a message, while E_FAIL and S_OK stay
// silent. A failed creation is reported too: as not registered, or as a missing help file when its
// code is E_INVALIDARG.
TEST_F(ServicesCommandsTest, HelpShowsWhyItCannotOpenOnlyForItsTwoErrors) {
  start("Language=1\n");
  struct Case {
    HRESULT creation;
    HRESULT result;
    const char* shown;  // nullptr: nothing
  } cases[] = {
      {platform::S_OK, appservices::E_NOTIMPL, "There is no programm to view HTML files installed."},
      {platform::S_OK, platform::E_INVALIDARG, "The help file could not be found. Please insert the Quillane CD"},
      {platform::S_OK, platform::E_FAIL, nullptr},
      {platform::S_OK, platform::S_OK, nullptr},
      {platform::REGDB_E_CLASSNOTREG, platform::S_OK, "The services server is not registered"},
      {platform::E_INVALIDARG, platform::S_OK, "The help file could not be found."},  // the creation's error counts too
  };
  for (const Case& c : cases) {
    script_->creation = c.creation;
    script_->result = c.result;
    const std::string shown = shownBy(ID_HELP_INDEX);
    if (c.shown == nullptr) {
      // On a failure, the result is printed in hex to tell the silent cases apart.
      EXPECT_EQ(shown, "") << std::hex << c.result;
    } else {
      EXPECT_NE(shown.find(c.shown), std::string::npos) << shown;
    }
  }
  // The first case makes the first call. Without a HelpIndex setting the index opened is
  // Kestrova\Index.htm.
  EXPECT_EQ(script_->calls.front(), "ShowHelp(Kestrova\\Index.htm)");
}

TEST_F(ServicesCommandsTest, HelpOpensTheConfiguredIndexAndFollowsTheLanguage) {
  // A configured HelpIndex replaces the default path, and the message follows the German setting.
  start("Language=0\nHelpIndex=Handbuch\\Start.htm\n");
  script_->result = platform::E_INVALIDARG;
  const std::string shown = shownBy(ID_HELP_INDEX);
  EXPECT_EQ(script_->calls, std::vector<std::string>{"ShowHelp(Handbuch\\Start.htm)"});
  EXPECT_NE(shown.find("Die Hilfedatei wurde nicht gefunden."), std::string::npos) << shown;
}

TEST_F(ServicesCommandsTest, AboutAndDiagnosticsCallTheServerAndDropItsErrors) {
  start("Language=1\n");
  app_.mainFrame()->OnCommand(ID_APP_ABOUT);
  app_.mainFrame()->OnCommand(ID_DIAGNOSTICS);
  ASSERT_EQ(script_->calls.size(), 2u);
  const std::string& about = script_->calls[0];
  // The program argument is a path starting with "/" and ending in ".EXE", and the text argument
  // is empty.
  EXPECT_EQ(about.rfind("ShowAbout(/", 0), 0u) << about;
  EXPECT_NE(about.find(".EXE,)"), std::string::npos) << about;
  EXPECT_EQ(script_->calls[1], "ShowDiagnostics()");

  // From here every call fails, yet neither command shows anything.
  script_->result = platform::E_FAIL;
  EXPECT_EQ(shownBy(ID_APP_ABOUT), "");
  EXPECT_EQ(shownBy(ID_DIAGNOSTICS), "");
}

// A server that is not there is said by each of the four commands, with how to register it: not
// registered, or registered where an upgrade removed the module (the creation of the real
// factory, through an empty registry and through a stale one). Other failures stay silent.
TEST_F(ServicesCommandsTest, AServerThatIsNotThereIsSaidWithHowToRegisterIt) {
  start("Language=1\n");
  const uint32_t commands[] = {ID_SELECT_LANGUAGE, ID_HELP_INDEX, ID_APP_ABOUT, ID_DIAGNOSTICS};
  // Both creation failures get the same message, with the registration command, from each of the
  // four commands.
  for (const HRESULT creation : {platform::REGDB_E_CLASSNOTREG, appservices::E_MODULE_NOT_FOUND}) {
    script_->creation = creation;
    for (const uint32_t command : commands) {
      const std::string shown = shownBy(command);
      EXPECT_NE(shown.find("The services server is not registered"), std::string::npos) << command << shown;
      EXPECT_NE(shown.find("appservices --register"), std::string::npos) << command << shown;
    }
  }
  // Help is left out here because its creation errors can carry their own message.
  script_->creation = platform::E_FAIL;
  for (const uint32_t command : {ID_SELECT_LANGUAGE, ID_APP_ABOUT, ID_DIAGNOSTICS})
    EXPECT_EQ(shownBy(command), "") << command;

  // The program's own factory, so the failure comes from the registry lookup itself.
  app_.setServicesFactory(appservices::CreateAppServices);  // as the program creates it
  // With the class unregistered, creation fails as not registered.
  platform::unregisterClass(appservices::IAppServices::CLSID);
  EXPECT_NE(shownBy(ID_APP_ABOUT).find("The services server is not registered"), std::string::npos);
  // Registers a module path that does not exist, so creation fails on the missing module; the same
  // message appears.
  ASSERT_TRUE(platform::registerInprocServer(appservices::IAppServices::CLSID, "services",
                                             folder_.bootstrap() + ".gone/libappservices.so"));
  EXPECT_NE(shownBy(ID_DIAGNOSTICS).find("The services server is not registered"), std::string::npos);
  platform::unregisterClass(appservices::IAppServices::CLSID);
  // None of the failed language commands changed the language.
  EXPECT_EQ(app_.language(), 1);
  // In the program's language.
  script_->creation = platform::REGDB_E_CLASSNOTREG;
  app_.setServicesFactory([script = script_](std::unique_ptr<appservices::IAppServices>&) { return script->creation; });
  // Switches the table directly, not through the command, to show the message is drawn from the
  // current table.
  platform::strings().setLanguage(platform::StringTable::kGerman);
  EXPECT_NE(shownBy(ID_APP_ABOUT).find("Der Dienste-Server ist nicht registriert"), std::string::npos);
}

// The real stand-in, registered in the test's own registry as `appservices --register` does it.
class RegisteredStandIn : public ::testing::Test {
 protected:
  // Registers the class in the registry this test program uses, pointing at the real module.
  RegisteredStandIn() {
    EXPECT_TRUE(platform::registerInprocServer(appservices::IAppServices::CLSID, "services", APPSERVICES_MODULE));
    ::setenv("KESTROVA_BOOTSTRAP", folder_.bootstrap().c_str(), 1);
  }
  ~RegisteredStandIn() override {
    ::unsetenv("KESTROVA_BOOTSTRAP");
    // Unregisters it so that tests after this one find the class absent.
    platform::unregisterClass(appservices::IAppServices::CLSID);
  }
  test::ConfigFolder folder_;
};

// All four commands run through the real module created from the registry. Its output goes to
// stderr and is checked afterwards.
TEST_F(RegisteredStandIn, AboutDiagnosticsLanguageAndHelpOpenThroughTheRegistry) {
  CKestrovaApp app;
  ASSERT_TRUE(app.InitInstance({"-hide"}));
  ::testing::internal::CaptureStderr();
  app.mainFrame()->OnCommand(ID_APP_ABOUT);
  app.mainFrame()->OnCommand(ID_DIAGNOSTICS);
  app.mainFrame()->OnCommand(ID_SELECT_LANGUAGE);
  app.mainFrame()->OnCommand(ID_HELP_INDEX);
  const std::string shown = ::testing::internal::GetCapturedStderr();
  app.ExitInstance();
  EXPECT_NE(shown.find("[appservices] About kestrova_app_tests: kestrova_app_tests Version"), std::string::npos) << shown;
  EXPECT_NE(shown.find("[appservices] Diagnostics: Programs and libraries"), std::string::npos) << shown;
  // Diagnostics lists the class registered in the fixture under its name.
  EXPECT_NE(shown.find("Registered classes |   {6223D337-5AEA-498D-AE07-94794D864052}  services"), std::string::npos)
      << shown;
  // Without a display the choice is cancelled: the language stays.
  EXPECT_NE(shown.find("[appservices] Language: Choose the language of the program: English -> Cancel"),
            std::string::npos) << shown;
  // The cancelled choice leaves the language at the value it had after start.
  EXPECT_EQ(app.language(), 1);
  // No help folder beside the test program: the stand-in says the file is missing.
  EXPECT_NE(shown.find("[Kestrova] The help file could not be found."), std::string::npos) << shown;
}

}  // namespace
}  // namespace kestrova
