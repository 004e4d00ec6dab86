/*
 * Tests the application object from several sides. They cover how a command line or a menu command
 * sets trace-mask bits, how settings round-trip through the profile file and what the defaults
 * are, and how mask changes and failed saves reach the callbacks. They also cover where the data
 * folder is found and how user trace names merge from a second file. The fixture supplies app_
 * plus profile(), which reads the file's text, and root(), a scratch folder.
 */
#include "traceview/kivo_app.h"

#include <gtest/gtest.h>

#include "foundation/profile.h"
#include "kivo_fixture.h"

namespace {

class KivoAppTest : public KivoFixture {};

TEST(KivoMask, CommandLineLettersAndDigitsSetTheirBits) {
  struct Case {
    const char* line;
    std::optional<uint32_t> mask;
  };
  // An empty line gives nullopt, but a non-empty line with no known letter gives 0. Each digit
  // counts on its own: the '1' and '0' of "10" set separate bits.
  for (const Case& c : {Case{"MX5", 0x2 | 0x10 | 0x100000}, Case{"", std::nullopt}, Case{"-x m", 0u},
                        Case{"/S /T /U /C", 0x1 | 0x4 | 0x8 | 0x20}, Case{"10", 0x10000 | 0x2000000},
                        Case{"9", 0x1000000}}) {
    EXPECT_EQ(MaskFromCommandLine(c.line), c.mask) << c.line;
  }
}

TEST(KivoMask, MenuCommandsToggleTheirBitsWithTheCouplings) {
  struct Case {
    uint32_t before, command, after;
  };
  // The couplings run one way. Turning an extended trace on also sets its base bit. Turning modem
  // off clears modem extended, but turning ISDN off leaves ISDN extended on.
  for (const Case& c : {Case{0x12, ID_TRACE_MODEM, 0x00},             // modem off clears modem extended
                        Case{0x00, ID_TRACE_MODEM_EXTENDED, 0x12},    // modem extended on sets modem
                        Case{0x12, ID_TRACE_MODEM_EXTENDED, 0x02},    // off leaves modem on
                        Case{0x60, ID_TRACE_ISDN, 0x40},              // ISDN off keeps ISDN extended
                        Case{0x00, ID_TRACE_ISDN_EXTENDED, 0x60},
                        Case{0x00, ID_TRACE_SERIAL, 0x01},
                        Case{0x08, ID_TRACE_PROTOCOL_USER, 0x00},
                        Case{0x00, ID_TRACE_PROTOCOL_STATES, 0x04},
                        Case{0x00, ID_TRACE_USER1 + 15, 0x80000000},
                        Case{0x42, 12345, 0x42}}) {
    EXPECT_EQ(ToggleTraceMask(c.before, c.command), c.after) << c.command;
  }
}

TEST_F(KivoAppTest, SettingsRoundTripThroughTheFile) {
  KivoSettings& s = app_->settings();
  s.State = 0x100001;
  s.AlwaysOnTop = s.AutoOnTop = s.UseSmallFont = s.UseLongLines = s.FormatXML = s.LogFileDaily = true;
  s.ShowTimeStamps = false;
  s.LogFilePath = "/var/log/kivo.txt";
  s.SaveTriggerText = " leading blank";
  s.SaveTriggerClear = true;
  s.StopOnMark = true;
  s.markers = {" spaced ", "ALARM"};
  s.serialData = {false, false, false, false};
  s.WindowX = 10, s.WindowY = 20, s.WindowR = 810, s.WindowB = 620;
  app_->SaveSettings();
  app_->SaveSerialData();
  app_->SaveWindowRect();

  // A second app object reading the same file shows the values came from disk, not from memory.
  CKivoApp other(app_->profilePath());
  other.LoadSettings();
  const KivoSettings& r = other.settings();
  EXPECT_EQ(r.State, 0x100001u);
  EXPECT_TRUE(r.AlwaysOnTop && r.AutoOnTop && r.UseSmallFont && r.UseLongLines && r.FormatXML && r.LogFileDaily);
  EXPECT_FALSE(r.ShowTimeStamps);
  EXPECT_EQ(r.LogFilePath, "/var/log/kivo.txt");
  EXPECT_EQ(r.SaveTriggerText, " leading blank");
  EXPECT_TRUE(r.SaveTriggerClear);
  EXPECT_TRUE(r.StopOnMark);
  EXPECT_EQ(r.markers, (std::vector<std::string>{" spaced ", "ALARM"}));
  EXPECT_EQ(r.serialData, (SerialDataOptions{false, false, false, false}));
  EXPECT_EQ(std::vector<int>({r.WindowX, r.WindowY, r.WindowR, r.WindowB}), std::vector<int>({10, 20, 810, 620}));

  // Back to the default mask: the key goes; fewer markers: the old ones go too.
  s.State = kDefaultTraceMask;
  s.markers = {"one"};
  app_->SaveSettings();
  const std::string text = profile();
  // A mask equal to the default is not written at all, rather than written as its value.
  EXPECT_EQ(text.find("State="), std::string::npos) << text;
  EXPECT_EQ(text.find("M2="), std::string::npos) << text;
  other.LoadSettings();
  EXPECT_EQ(other.settings().State, kDefaultTraceMask);
  EXPECT_EQ(other.settings().markers, (std::vector<std::string>{"one"}));
}

TEST_F(KivoAppTest, MissingFileGivesTheDefaults) {
  app_->LoadSettings();
  app_->LoadTraceUsers();
  const KivoSettings& s = app_->settings();
  // With no file, the mask is the default of 42.
  EXPECT_EQ(s.State, 42u);
  EXPECT_EQ(s.serialData, SerialDataOptions{});
  EXPECT_TRUE(s.ShowTimeStamps);
  EXPECT_FALSE(s.AlwaysOnTop || s.AutoOnTop || s.UseSmallFont || s.UseLongLines || s.FormatXML || s.StopOnMark);
  EXPECT_TRUE(s.markers.empty());
  EXPECT_EQ(s.userTraces[0], "Trace 1");
  EXPECT_EQ(s.userTraces[15], "Trace 16");
}

TEST_F(KivoAppTest, TraceCommandStoresTheMaskAndTellsTheServer) {
  std::vector<uint32_t> told;
  app_->onTraceMaskChanged = [&](uint32_t mask) { told.push_back(mask); };
  app_->OnTraceCommand(ID_TRACE_SERIAL);
  app_->OnTraceCommand(32999);  // no trace command
  // The default 42 plus the serial bit 0x1 gives 43; the unknown command calls nothing.
  EXPECT_EQ(told, std::vector<uint32_t>{43});
  EXPECT_NE(profile().find("State=43"), std::string::npos);
}

TEST_F(KivoAppTest, SettingsThatCannotBeWrittenAreReported) {
  std::vector<std::string> told;
  app_->onSettingsNotSaved = [&](const std::string& path) { told.push_back(path); };
  app_->settings().AutoOnTop = true;
  ASSERT_TRUE(app_->SaveSettings());
  const std::string before = profile();
  // Making the file read-only lets every later save fail.
  std::filesystem::permissions(app_->profilePath(), std::filesystem::perms::owner_read | std::filesystem::perms::group_read |
                                                        std::filesystem::perms::others_read);
  app_->settings().AutoOnTop = false;
  EXPECT_FALSE(app_->SaveSettings());
  EXPECT_FALSE(app_->SaveSerialData());
  EXPECT_FALSE(app_->SaveTraceUsers());
  // Each of the three failing saves reports the profile path once.
  EXPECT_EQ(told, std::vector<std::string>(3, app_->profilePath()));
  // A failed save leaves the old contents untouched.
  EXPECT_EQ(profile(), before);
}

TEST_F(KivoAppTest, DataFolderBesideAQuillaneInstallationElseUnderProgramFiles) {
  // The folder beside the program is used only when the path has "Quillane" in that exact case.
  // Here "quillane" falls back to root()/Quillane/Data, with the subfolder added.
  EXPECT_EQ(CKivoApp::DataFolderOf(root() + "/inst/Quillane/Bin/Kivo", ""), root() + "/inst/Quillane/Data");
  EXPECT_EQ(CKivoApp::DataFolderOf(root() + "/inst/quillane/Bin/Kivo", "log"), root() + "/Quillane/Data/log");
  EXPECT_EQ(CKivoApp::DataFolderOf("/usr/bin/Kivo", ""), root() + "/Quillane/Data");
  // DataFolderOf also creates the folders it names.
  EXPECT_TRUE(std::filesystem::is_directory(root() + "/inst/Quillane/Data"));
  EXPECT_TRUE(std::filesystem::is_directory(root() + "/Quillane/Data/log"));
}

TEST_F(KivoAppTest, MergeTakesNamesFromTheFileBesideTheProgram) {
  const std::string beside = root() + "/beside.cfg";
  {
    CProfile own(app_->profilePath().c_str());
    own.WriteString("UserTrace", "Trace1", "Paging", nullptr);
    own.WriteString("UserTrace", "Trace3", "Trace 3", nullptr);
    CProfile other(beside.c_str());
    other.WriteString("UserTrace", "Trace1", "Other", nullptr);
    other.WriteString("UserTrace", "Trace3", "Sorvane", nullptr);
    // Trace20 lies past the sixteen user traces, but the merge still copies it into the file.
    other.WriteString("UserTrace", "Trace20", "Twenty", nullptr);
  }
  app_->MergeTraceUsers(beside);
  app_->LoadTraceUsers();
  EXPECT_EQ(app_->settings().userTraces[0], "Paging");   // a name of its own is kept
  EXPECT_EQ(app_->settings().userTraces[2], "Sorvane");  // the default form is replaced
  EXPECT_EQ(app_->settings().userTraces[3], "Trace 4");  // the file beside names none: no empty name
  const std::string text = profile();
  EXPECT_EQ(text.find("Trace4="), std::string::npos) << text;
  EXPECT_NE(text.find("Trace20=Twenty"), std::string::npos) << text;

  std::filesystem::remove(beside);
  app_->MergeTraceUsers(beside);  // no file beside the program: nothing changes
  EXPECT_EQ(profile(), text);
}

}  // namespace
