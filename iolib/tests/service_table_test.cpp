/*
 * Checks how Pendra32 numbers points across the configured drivers and how it handles services.
 * Global numbers run through each ready driver's counts in MIRK.CFG order, and counts are fetched
 * once per open. A failing open closes and frees what it had loaded, and a service handle selects
 * its slot by its top byte alone. Each test builds drivers and MIRK.CFG through the fixture, plays
 * the hardware by editing a driver's state file, and reads the driver's side back from the same
 * file.
 */
#include <string>

#include "pendra_fixture.h"

namespace {

TEST_F(PendraTest, NumbersPointsAcrossDriversInConfiguredOrder) {
  addDriver("SIMA", "InputCount=8\nOutputCount=8");
  addDriver("SIMB", "InputCount=4\nOutputCount=4");
  open({"SIMA", "SIMB"});
  setInput("SIMB", 1, true);
  setInput("SIMA", 1, true);

  // SIMA holds global inputs 0..7 and SIMB 8..11, so 9 is SIMB's local 1 and 1 is SIMA's local 1;
  // 8 is SIMB's local 0, left off, and 12 lies past the 12 points of both drivers.
  const struct {
    int input;
    int expected;
  } reads[] = {{9, 1}, {1, 1}, {8, 0}, {12, 0}, {-1, 0}};
  for (const auto& r : reads) EXPECT_EQ(PendraGetInput(r.input), r.expected) << "input " << r.input;

  // Output 9 maps the same way, to SIMB's local output 1, and is read back through the manager.
  PendraSetOutput(9, 1);
  EXPECT_EQ(output("SIMB", 1), 1);
  EXPECT_EQ(output("SIMA", 1), 0);
  EXPECT_EQ(PendraGetOutput(9), 1);
  PendraSetOutput(12, 1);  // carried by nobody: no effect anywhere
  PendraSetOutput(-1, 1);
  // The writes to 12 and -1 must leave SIMB's state file as it was and set no output of SIMA.
  EXPECT_EQ(setting("SIMB", "OutputCount"), "4");
  for (int local = 0; local < 8; ++local) EXPECT_EQ(output("SIMA", local), 0) << local;
  EXPECT_EQ(PendraGetOutput(12), 0);
}

TEST_F(PendraTest, FetchesCountsOnceUntilTheDriverIsLoadedAgain) {
  addDriver("SIMA", "InputCount=8");
  addDriver("SIMB", "InputCount=4");
  open({"SIMA", "SIMB"});
  setInput("SIMB", 1, true);
  EXPECT_EQ(PendraGetInput(9), 1);

  // Changing the count only in the state file tells the manager's stored count apart from a fresh
  // query to the driver.
  setSetting("SIMA", "InputCount", "2");  // the driver now reports another count
  EXPECT_EQ(PendraGetInput(9), 1) << "the first count is kept";
  // Handle 0 is slot 0, which is SIMA.
  EXPECT_EQ(PendraServiceGetNumberInputs(0), 2) << "the per-service call asks afresh";

  // Closing and opening again loads the drivers afresh, and with them their counts.
  PendraClose();
  ASSERT_EQ(PendraOpen(), 0);
  EXPECT_EQ(PendraGetInput(3), 1) << "reloaded: 2 inputs of SIMA, so input 3 is SIMB's input 1";
  EXPECT_EQ(PendraGetInput(9), 0);
}

TEST_F(PendraTest, PassesOverDriverUntilItReportsReady) {
  // State=1 makes SIMA report that it is initialising, not ready.
  addDriver("SIMA", "InputCount=8\nOutputCount=8\nState=1");
  addDriver("SIMB", "InputCount=4\nOutputCount=4");
  open({"SIMA", "SIMB"});
  setInput("SIMB", 1, true);

  // While SIMA initialises, only SIMB carries numbers; SIMA is never handed one.
  EXPECT_EQ(PendraGetInput(1), 1);
  // With SIMA passed over, SIMB's 4 inputs are globals 0..3, so 9 is carried by nobody.
  EXPECT_EQ(PendraGetInput(9), 0);
  // Output 5 would be past SIMB's 4 outputs, and SIMA's local 5 must stay off.
  PendraSetOutput(5, 1);
  EXPECT_EQ(output("SIMA", 5), 0);
  // The manager's state follows the highest driver state, here SIMA's 1.
  EXPECT_EQ(PendraState(), 1);

  setSetting("SIMA", "State", "0");
  EXPECT_EQ(PendraGetInput(9), 1) << "ready: SIMA's 8 inputs come first again";
  EXPECT_EQ(PendraGetInput(1), 0);
  PendraSetOutput(5, 1);
  EXPECT_EQ(output("SIMA", 5), 1);
  EXPECT_EQ(PendraState(), 0);
}

TEST_F(PendraTest, DriverWithNegativeCountCarriesNothing) {
  // A negative count gives SIMA no global numbers, so global 0 is SIMB's local 0.
  addDriver("SIMA", "InputCount=-3");
  addDriver("SIMB", "InputCount=4");
  open({"SIMA", "SIMB"});
  setInput("SIMB", 0, true);
  EXPECT_EQ(PendraGetInput(0), 1);
  // Handle 0 asks SIMA for its local input 0, which a count of -3 does not include.
  EXPECT_EQ(PendraIsInputAvailable(0), 0);
}

TEST_F(PendraTest, OpenReportsNothingConfigured) {
  start({});
  EXPECT_EQ(PendraOpen(), 3);
  EXPECT_EQ(PendraState(), 2);
}

TEST_F(PendraTest, OpenFailureClosesWhatWasOpened) {
  const struct {
    const char* what;
    const char* secondSettings;  // nullptr: no driver file for the second service at all
    const char* secondFile;      // the second driver's file, when not a copy of the simulated one
    int expected;
  } cases[] = {
      {"missing driver", nullptr, nullptr, 2},
      {"file that is no library", nullptr, "this is not a shared object", 2},
      {"driver's own error code", "OpenResult=7", nullptr, 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case starts in an emptied folder, so no driver or state file of the previous case
    // remains.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directory(dir_);
    addDriver("SIMA");
    if (c.secondSettings) addDriver("SIMB", c.secondSettings);
    // A text file takes the driver's name, so loading it as a shared object fails.
    if (c.secondFile) writeFile("SIMB.IOS", c.secondFile);
    start({"SIMA", "SIMB"});

    // Whatever the cause, Open returns its code and leaves the manager in state 3.
    EXPECT_EQ(PendraOpen(), c.expected);
    EXPECT_EQ(PendraState(), 3);
    EXPECT_EQ(setting("SIMA", "Open"), "0") << "the first driver was closed again";
    EXPECT_EQ(PendraServiceState(0), 3) << "and freed";
    EXPECT_EQ(PendraGetNextService(), 0u);
  }
}

TEST_F(PendraTest, OpenRefusesLibraryWithoutTheEntryPoints) {
  addDriver("SIMA");
  std::filesystem::copy_file(PENDRA32_SO_PATH, path("PLAIN.IOS"));  // a shared object, but no driver
  start({"SIMA", "PLAIN"});
  // A library without the driver entry points fails like a missing driver, with 2, and SIMA is
  // closed again.
  EXPECT_EQ(PendraOpen(), 2);
  EXPECT_EQ(PendraState(), 3);
  EXPECT_EQ(setting("SIMA", "Open"), "0");
}

TEST_F(PendraTest, OpenOnOpenManagerFailsAndClosesEverything) {
  addDriver("SIMA");
  open({"SIMA"});
  EXPECT_EQ(setting("SIMA", "Open"), "1");
  // A second Open on an open manager fails with 2 and closes and frees the drivers already open.
  EXPECT_EQ(PendraOpen(), 2);
  EXPECT_EQ(PendraState(), 3);
  EXPECT_EQ(setting("SIMA", "Open"), "0");
  EXPECT_EQ(PendraServiceState(0), 3);
}

TEST_F(PendraTest, StateIsTheHighestDriverStateWhileOpen) {
  addDriver("SIMA");
  addDriver("SIMB");
  start({"SIMA", "SIMB"});
  EXPECT_EQ(PendraState(), 2);
  ASSERT_EQ(PendraOpen(), 0);
  EXPECT_EQ(PendraState(), 0);
  setSetting("SIMB", "State", "3");
  EXPECT_EQ(PendraState(), 3);
  PendraClose();
  EXPECT_EQ(PendraState(), 2);
  EXPECT_EQ(setting("SIMB", "Open"), "0");
}

TEST_F(PendraTest, AppliesDriverExtensionToTheFileNameOnly) {
  // The folder of every test has a '.' in its name; a name's own extension gives way to ".IOS".
  ASSERT_NE(dir_.find('.'), std::string::npos);
  addDriver("SIMA");
  addDriver("SIMB");
  // "SIMB.dll" must load SIMB.IOS from the same folder; both Open=1 show that neither path was cut
  // at the folder's '.'.
  open({"SIMA", "SIMB.dll"});
  EXPECT_EQ(setting("SIMA", "Open"), "1");
  EXPECT_EQ(setting("SIMB", "Open"), "1");
}

TEST_F(PendraTest, ServiceHandlesCarryTheSlotInTheTopByte) {
  addDriver("SIMA", "Name=First\nInputCount=8\nOutputCount=2");
  addDriver("SIMB", "Name=Second\nInputCount=4\nOutputCount=6");
  open({"SIMA", "SIMB"});

  EXPECT_EQ(PendraGetFirstService(), 0u);
  const uint32_t second = PendraGetNextService();
  // Slot 1 sits in the top byte, so the second handle is 0x01000000; after it the cursor returns
  // 0.
  EXPECT_EQ(second, 0x01000000u);
  EXPECT_EQ(PendraGetNextService(), 0u);

  char name[16];
  EXPECT_EQ(PendraServiceGetName(second, name, sizeof name), 6);
  EXPECT_STREQ(name, "Second");
  // A 4-byte buffer takes three characters and the terminator, and the call returns the characters
  // copied.
  EXPECT_EQ(PendraServiceGetName(0x00000005, name, 4), 3) << "only the top byte selects the service";
  EXPECT_STREQ(name, "Fir");
  EXPECT_EQ(PendraServiceGetNumberInputs(second), 4);
  EXPECT_EQ(PendraServiceGetNumberOutputs(second | 0x123), 6);
  EXPECT_EQ(PendraServiceGetInfo(second), 0);

  // The low 24 bits are the driver's local point: SIMA has inputs 0..7 and outputs 0..1, so 0x7 is
  // an input only and 0x8 neither; SIMB has inputs 0..3 and outputs 0..5, so 0x01000004 is an
  // output only; slot 2 is free and 0x14 lies beyond the slots.
  const struct {
    uint32_t handle;
    int input;
    int output;
  } available[] = {
      {0x00000007, 1, 0}, {0x00000008, 0, 0}, {0x00000001, 1, 1}, {0x01000003, 1, 1},
      {0x01000004, 0, 1}, {0x01000006, 0, 0}, {0x02000000, 0, 0}, {0x14000000, 0, 0},
  };
  for (const auto& a : available) {
    EXPECT_EQ(PendraIsInputAvailable(a.handle), a.input) << std::hex << a.handle;
    EXPECT_EQ(PendraIsOutputAvailable(a.handle), a.output) << std::hex << a.handle;
  }
}

TEST_F(PendraTest, PerServiceCallsReachTheHandlesDriverWhateverTheManagerState) {
  addDriver("SIMA");
  addDriver("SIMB", "OpenResult=0");
  open({"SIMA", "SIMB"});
  const uint32_t second = 0x01000000u | 0x42;  // bits 0..23 do not matter here

  // Closing through SIMB's handle touches no other driver and leaves the manager open.
  PendraServiceClose(second);
  EXPECT_EQ(setting("SIMB", "Open"), "0");
  EXPECT_EQ(setting("SIMA", "Open"), "1") << "only the handle's driver";
  EXPECT_EQ(PendraServiceState(second), 2);
  EXPECT_EQ(PendraState(), 2) << "the highest driver state while the manager is open";

  // OpenResult sets what the simulated driver's open returns, and the per-service call passes it
  // on unchanged.
  setSetting("SIMB", "OpenResult", "9");
  EXPECT_EQ(PendraServiceOpen(second), 9) << "the driver's own result";
  setSetting("SIMB", "OpenResult", "0");
  EXPECT_EQ(PendraServiceOpen(second), 0);
  EXPECT_EQ(setting("SIMB", "Open"), "1");
  EXPECT_EQ(PendraState(), 0);
}

TEST_F(PendraTest, InvalidHandlesNeverReachADriver) {
  addDriver("SIMA");
  open({"SIMA"});
  for (const uint32_t handle : {0x14000000u, 0xFF000000u, 0x01000000u}) {  // out of range, and a free slot
    SCOPED_TRACE(handle);
    char name[8] = "keep";
    // For a handle with no driver each call gives its neutral value: 0, no name copied, 2 from
    // open and 3 as state.
    EXPECT_EQ(PendraServiceGetName(handle, name, sizeof name), 0);
    EXPECT_STREQ(name, "keep");
    EXPECT_EQ(PendraServiceGetNumberInputs(handle), 0);
    EXPECT_EQ(PendraServiceGetNumberOutputs(handle), 0);
    EXPECT_EQ(PendraServiceGetInfo(handle), 0);
    EXPECT_EQ(PendraServiceOpen(handle), 2);
    EXPECT_EQ(PendraServiceState(handle), 3);
    PendraServiceClose(handle);
    PendraServiceConfig(handle, nullptr);
  }
  EXPECT_EQ(setting("SIMA", "Open"), "1") << "no call reached the loaded driver";
  // A null buffer with a valid handle also copies nothing and returns 0.
  EXPECT_EQ(PendraServiceGetName(0, nullptr, 8), 0);
}

TEST_F(PendraTest, CursorEndsAtOnceWhenNothingIsLoaded) {
  start({});
  EXPECT_EQ(PendraGetFirstService(), 0u);
  EXPECT_EQ(PendraGetNextService(), 0u);
  // The handle 0 from the empty cursor names an empty slot, so its state is 3.
  EXPECT_EQ(PendraServiceState(PendraGetFirstService()), 3);
}

TEST_F(PendraTest, ReadsServiceNamesUpToTheFirstGap) {
  addDriver("SIMA");
  addDriver("SIMB");
  // The empty Service2 ends the list, so Service3 is never read.
  start({"SIMA", "", "SIMB"});
  ASSERT_EQ(PendraOpen(), 0);
  EXPECT_EQ(PendraGetNextService(), 0u) << "only SIMA was loaded";
  // SIMB's state file never got an Open key, so the fixture's default comes back.
  EXPECT_EQ(setting("SIMB", "Open"), "<missing>");
}

}  // namespace
