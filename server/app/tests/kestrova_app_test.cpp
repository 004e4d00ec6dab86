/*
 * Starts whole CKestrovaApp instances against a temporary bootstrap folder named by
 * KESTROVA_BOOTSTRAP. The tests check what each start chooses: the configuration file, the window
 * class and title, the language and whether it runs at all. They also cover password-protected
 * closing, failed starts and the poll timer. Each app is started with InitInstance and ended with
 * ExitInstance before the next start. The fixture removes the variable and sets the global string
 * table back to English, so one test's language does not reach the next.
 */
#include "kestrova_app.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QAction>
#include <QToolBar>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>

#include "app_test_support.h"
#include "foundation/dde_server.h"
#include "foundation/profile.h"
#include "foundation/ui/status_bar.h"
#include "iolib/pendra32.h"
#include "commlib/timer.h"
#include "platform/clock.h"
#include "platform/string_table.h"
#include "platform/testing/foreign_peer.h"

namespace kestrova {
namespace {

class KestrovaAppTest : public ::testing::Test {
 protected:
  // Set before any app starts, so InitInstance finds the folder's bootstrap file.
  KestrovaAppTest() { ::setenv("KESTROVA_BOOTSTRAP", folder_.bootstrap().c_str(), 1); }
  ~KestrovaAppTest() override {
    ::unsetenv("KESTROVA_BOOTSTRAP");
    // The string table is global and some tests switch it to German.
    platform::strings().setLanguage(platform::StringTable::kEnglish);
  }

  // The password is encoded with its rights mask and written together with Language=1 into the
  // instance's configuration file.
  void storePassword(const std::string& text, uint32_t mask, const std::string& instance = {}) {
    core::CPassword password;
    password.SetText(text.c_str());
    password.setMask(mask);
    folder_.write("[Settings]\nLanguage=1\nPassword=" + password.Encode() + "\n", instance);
  }

  // Starts another application that should find its instance running, on a second thread while
  // this one answers; true when it ended at once as it should.
  static bool secondStartEnds(const std::vector<std::string>& arguments) {
    CKestrovaApp second;
    auto started = std::async(std::launch::async, [&] { return second.InitInstance(arguments); });
    while (started.wait_for(std::chrono::milliseconds(5)) != std::future_status::ready) {
      QCoreApplication::processEvents();
    }
    return !started.get();
  }
  // Starts another application that should run.
  static bool secondStartRuns(const std::vector<std::string>& arguments) {
    CKestrovaApp second;
    const bool started = second.InitInstance(arguments);
    second.ExitInstance();
    return started;
  }

  test::ConfigFolder folder_;
};

TEST_F(KestrovaAppTest, AnInstanceNameGivesItsOwnConfigurationClassAndTitle) {
  folder_.write("[Settings]\nLanguage=1\n", "Lab2");
  CKestrovaApp app;
  ASSERT_TRUE(app.InitInstance({"-hide", "Lab2"}));
  // Instance "Lab2" uses "KestrovaLab2.cfg" beside the bootstrap file.
  EXPECT_EQ(app.files().configFile, (folder_.path() / "KestrovaLab2.cfg").string());
  EXPECT_EQ(app.mainFrame()->windowClass(), "KestrovaAppClass:Lab2");
  EXPECT_EQ(app.mainFrame()->windowTitle().toStdString(), "Kestrova - Lab2");
  EXPECT_FALSE(app.mainFrame()->isVisible());  // -hide
  EXPECT_EQ(app.language(), 1);
  EXPECT_EQ(app.ExitInstance(), 0);
  EXPECT_EQ(app.GetDocument(), nullptr);
}

TEST_F(KestrovaAppTest, ASecondStartOfTheSameInstanceEndsWhileAnotherNameRunsBesideIt) {
  CKestrovaApp app;
  ASSERT_TRUE(app.InitInstance({"-min"}));
  EXPECT_EQ(app.mainFrame()->windowTitle().toStdString(), "Kestrova");
  EXPECT_TRUE(app.mainFrame()->isMinimized());
  // A second start of the default instance finds the first running and ends.
  EXPECT_TRUE(secondStartEnds({"-hide"}));
  // The ended start made the minimized first instance restore itself.
  EXPECT_FALSE(app.mainFrame()->isMinimized()) << "the first is restored and brought to the front";
  // The upper-cased, shortened flag gives the same result.
  EXPECT_TRUE(secondStartEnds({"/MIN"}));
  // A different instance name has its own window class and runs beside the first.
  EXPECT_TRUE(secondStartRuns({"-hide", "Lab2"}));
  app.ExitInstance();
  // Once the first has ended, the name is free again.
  EXPECT_TRUE(secondStartRuns({"-hide"}));
}

TEST_F(KestrovaAppTest, AWindowNameHeldByAnotherUserIsNoRunningCopyAndTheStartFailsSayingSo) {
  // Skipped without root, since the squatting server must run as another user.
  if (!platform::peer_testing::canActAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
  // Another user's server takes the socket name of the window class "KestrovaAppClass:Squat".
  platform::peer_testing::ForeignServer squatter(WindowEndpoint::socketName("KestrovaAppClass:Squat"));
  ASSERT_TRUE(squatter.valid());
  folder_.write("[Settings]\nLanguage=1\n", "Squat");
  CKestrovaApp app;
  ::testing::internal::CaptureStderr();
  // The start fails and says why on stderr, naming the window class, the process and the user.
  EXPECT_FALSE(app.InitInstance({"-hide", "Squat"}));
  const std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(app.failedToStart()) << "the program ends with exit code 1";
  EXPECT_EQ(app.mainFrame(), nullptr);
  EXPECT_NE(shown.find("[Kestrova] Kestrova cannot start: the name of its window \"KestrovaAppClass:Squat\" is held "
                       "by process " + std::to_string(squatter.pid()) + " of another user (user id 65534). -> OK\n"),
            std::string::npos)
      << shown;
  EXPECT_EQ(squatter.stop(), (std::array<size_t, 2>{1, 0})) << "the squatter was sent nothing";
  app.ExitInstance();

  // A copy of our own user that does not answer is still a running copy: that start ends quietly.
  WindowEndpoint silent;
  ASSERT_TRUE(silent.listen("KestrovaAppClass:Silent"));
  CKestrovaApp second;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(second.InitInstance({"-hide", "Silent"}));
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_FALSE(second.failedToStart());
  second.ExitInstance();
}

TEST_F(KestrovaAppTest, LanguageZeroOrMissingSpeaksGerman) {
  CKestrovaApp app;
  // This instance uses the bootstrap file, which holds no configuration written by this test.
  ASSERT_TRUE(app.InitInstance({"-hide"}));  // the bootstrap file is the configuration: Language=1
  EXPECT_EQ(platform::strings().language(), platform::StringTable::kEnglish);
  app.ExitInstance();

  folder_.write("[Settings]\nLanguage=0\n", "De");
  CKestrovaApp german;
  ASSERT_TRUE(german.InitInstance({"-hide", "De"}));
  EXPECT_EQ(platform::strings().language(), platform::StringTable::kGerman);
  EXPECT_EQ(german.mainFrame()->statusBar().GetPaneText(0), "Bereit");
  german.ExitInstance();

  // Reset first, so German below can only come from the missing Language key.
  platform::strings().setLanguage(platform::StringTable::kEnglish);
  folder_.write("[Settings]\nAutoActivate=0\n", "NoLanguage");
  CKestrovaApp unset;
  ASSERT_TRUE(unset.InitInstance({"-hide", "NoLanguage"}));
  // A missing Language key reads as 0.
  EXPECT_EQ(unset.language(), 0);
  EXPECT_EQ(platform::strings().language(), platform::StringTable::kGerman);
  unset.ExitInstance();

  struct Case {
    int index;
    uint16_t language;
  } cases[] = {{0, platform::StringTable::kGerman}, {1, platform::StringTable::kEnglish},
               {2, platform::StringTable::kFrench}, {11, platform::StringTable::kGerman}, {-1, platform::StringTable::kGerman}};
  for (const auto& c : cases) EXPECT_EQ(CKestrovaApp::StringLanguageOf(c.index), c.language) << c.index;
}

TEST_F(KestrovaAppTest, AProtectedCloseAsksForThePasswordAndStaysOpenWhenItIsWrong) {
  storePassword("Secret", 0xFFFFFFFF, "P");
  CKestrovaApp app;
  ASSERT_TRUE(app.InitInstance({"-hide", "P"}));
  ASSERT_NE(app.rights().rights(), nullptr);
  // Each line answers one prompt in order: a wrong password, OK on the error, Cancel, then the
  // right password.
  app.prompt().setScript("secret\nOK\n<Cancel>\nSecret\n");
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(app.mainFrame()->close());  // wrong
  EXPECT_FALSE(app.mainFrame()->close());  // cancelled
  EXPECT_TRUE(app.mainFrame()->close());   // right
  const std::string shown = ::testing::internal::GetCapturedStderr();
  // The typed passwords appear as *** in the transcript.
  EXPECT_NE(shown.find("[Kestrova] Please Enter Your Password -> ***\n"
                       "[Kestrova] The password you typed is incorrect. -> OK\n"
                       "[Kestrova] Please Enter Your Password -> Cancel\n"
                       "[Kestrova] Please Enter Your Password -> ***\n"),
            std::string::npos)
      << shown;
  app.ExitInstance();
}

TEST_F(KestrovaAppTest, TheEndOfTheSessionClosesAProtectedProgramWithoutAsking) {
  storePassword("Secret", 0xFFFFFFFF, "S");
  CKestrovaApp app;
  ASSERT_TRUE(app.InitInstance({"-hide", "S"}));
  app.prompt().setScript("wrong\n");
  // The session-end close goes past the password check.
  app.CloseInOrder();
  EXPECT_FALSE(app.mainFrame()->isVisible());
  EXPECT_EQ(app.ExitInstance(), 0);
  // The scripted answer is still there: nobody asked.
  EXPECT_EQ(app.prompt().EnterPassword(), std::optional<std::string>("wrong"));
}

TEST_F(KestrovaAppTest, SettingAPasswordWritesItWithoutCausingAReload) {
  CKestrovaApp app;
  ASSERT_TRUE(app.InitInstance({"-hide"}));
  app.prompt().setScript("Door7\n");
  app.SetupPassword();
  core::CPassword stored;
  // Reads the stored password back and decodes it.
  ASSERT_TRUE(stored.Decode(CProfile(app.files().configFile.c_str()).GetString("Settings", "Password", "").c_str()));
  EXPECT_EQ(stored.text(), "Door7");
  // The app's own write must not count as a change made elsewhere.
  EXPECT_FALSE(app.GetDocument()->ConfigChanged());
  app.ExitInstance();
}

TEST_F(KestrovaAppTest, WithoutADdeServiceTheStartEndsWithStringThree) {
  // Every DDE instance of the process taken.
  std::vector<std::unique_ptr<CDDEServer>> taken;
  // Takes instances until Create fails or the limit is reached, so none is left for the app.
  for (int i = 0; i < CDDEServer::kMaxInstances; ++i) {
    auto server = std::make_unique<CDDEServer>();
    uint32_t instance = 0;
    if (!server->Create(nullptr, 0, &instance)) break;
    taken.push_back(std::move(server));
  }
  folder_.write("[Settings]\nLanguage=1\n", "NoDde");
  CKestrovaApp app;
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(app.InitInstance({"-hide", "NoDde"}));
  const std::string shown = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(app.failedToStart());
  EXPECT_EQ(app.mainFrame(), nullptr);
  EXPECT_NE(shown.find("[Kestrova] The DDE Connection to Sorvane could not be established.\n"
                       "This program terminates. -> OK"),
            std::string::npos)
      << shown;
  app.ExitInstance();
  // Released only after the app has ended.
  for (auto& server : taken) server->Shutdown();
}

TEST_F(KestrovaAppTest, AutoActivateActivatesTheDocumentAtStart) {
  folder_.write("[Settings]\nLanguage=1\nAutoActivate=1\n", "Auto");
  CKestrovaApp app;
  ASSERT_TRUE(app.InitInstance({"-hide", "Auto"}));
  EXPECT_TRUE(app.GetDocument()->IsActive());
  // The Activate command is shown checked, matching the active document.
  EXPECT_TRUE(app.mainFrame()->command(ID_ACTIVATE)->isChecked());
  app.ExitInstance();
}

// 0 means "no timer": a poll deadline that falls on tick 0 must still start and end the poll.
TEST_F(KestrovaAppTest, ThePollTimerRunsOnAcrossTickZero) {
  folder_.write("[Settings]\nLanguage=1\n", "Tick");
  // Starting at 2^32 − P − R, where P is the poll period and R the timer resolution, makes start +
  // P + R wrap to exactly 0.
  platform::FakeTickSource ticks(0u - CKestrovaApp::kPollPeriodMs - TimerGetResolution());
  CKestrovaApp app;
  ASSERT_TRUE(app.InitInstance({"-hide", "Tick"}));
  // Not 0, since 0 means no timer.
  const uint32_t first = app.pollTimer();
  EXPECT_NE(first, 0u);
  // Advances by P + R + 1, to tick 1, just past the deadline at 0.
  ticks.advance(CKestrovaApp::kPollPeriodMs + TimerGetResolution() + 1);
  app.OnIdle(0);
  // A new timer id shows the poll ran and scheduled the next one.
  EXPECT_NE(app.pollTimer(), first) << "the poll did not run";
  EXPECT_NE(app.pollTimer(), 0u);
  app.ExitInstance();
}

#ifdef SIMIO_IOS_PATH
TEST_F(KestrovaAppTest, TheWindowThreadDrivesPendraTimerSoImpulsesEnd) {
  // Pendra32 takes its folder when the program loads it, so the check runs in a new start of this
  // test program whose environment names a folder with the simulated driver. Pendra32 keeps its
  // own clock, so this waits (briefly) for the impulse to end in real time.
  const std::filesystem::path pendraDir = folder_.path() / "pendra";
  std::filesystem::create_directories(pendraDir);
  // Overwrites any copy left by an earlier run.
  std::filesystem::copy_file(SIMIO_IOS_PATH, pendraDir / "SIM.IOS", std::filesystem::copy_options::overwrite_existing);
  std::ofstream(pendraDir / "SIM.state") << "[Simio]\n";
  std::ofstream(pendraDir / "MIRK.CFG") << "[Pendra]\nService1=SIM\n";
  ::setenv("PENDRA32_DIR", pendraDir.c_str(), 1);
  // The threadsafe style runs the child in a fresh start of this test program, which loads
  // Pendra32 with PENDRA32_DIR already set.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Exit codes 2, 3 and 4 name the step that failed; 1 means the impulse did not end within 5000
  // ms.
  EXPECT_EXIT(
      {
        if (PendraOpen() != 0) std::_Exit(2);
        CKestrovaApp app;
        if (!app.InitInstance({"-hide"})) std::_Exit(3);
        PendraSetOutputImpulse(0, 1, 30);
        if (PendraGetOutput(0) != 1) std::_Exit(4);
        QElapsedTimer waited;
        waited.start();
        while (PendraGetOutput(0) != 0 && waited.elapsed() < 5000) {
          // Waits up to 50 ms for events, so the window thread keeps running while the impulse has
          // not ended.
          QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
        }
        const bool ended = PendraGetOutput(0) == 0;  // else the impulse never ended
        app.ExitInstance();
        PendraClose();
        std::_Exit(ended ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("PENDRA32_DIR");
}
#endif

}  // namespace
}  // namespace kestrova
