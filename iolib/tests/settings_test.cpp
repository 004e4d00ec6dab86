/*
 * Checks the two input filter times. A setter stores values from 0 to 60000 as given, turns larger
 * and negative ones into 60000, and writes only its own key under [Settings] in MIRK.CFG. Library
 * start reads the stored values without that limit, and a missing MIRK.CFG gives zero times and no
 * services.
 */
#include <string>

#include "pendra_fixture.h"

namespace {

TEST_F(PendraTest, FilterTimesAreLimitedAndWrittenToConfiguration) {
  start({});
  const struct {
    int given;
    int stored;
  } cases[] = {{70000, 60000}, {-1, 60000}, {60000, 60000}, {60001, 60000}, {500, 500}, {0, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    PendraSetInputDelayTime(c.given);
    EXPECT_EQ(PendraGetInputDelayTime(), c.stored);
    EXPECT_EQ(read("MIRK.CFG", "Settings", "InputDelayTime"), std::to_string(c.stored));
    PendraSetInputMonoTime(c.given);
    EXPECT_EQ(PendraGetInputMonoTime(), c.stored);
    EXPECT_EQ(read("MIRK.CFG", "Settings", "InputMonoTime"), std::to_string(c.stored));
  }
  EXPECT_EQ(read("MIRK.CFG", "Pendra", "Service1"), "<missing>") << "nothing else written";
}

TEST_F(PendraTest, LibraryStartReadsFilterTimesUnlimited) {
  start({}, "[Settings]\nInputDelayTime=250\nInputMonoTime=90000\n");
  EXPECT_EQ(PendraGetInputDelayTime(), 250);
  EXPECT_EQ(PendraGetInputMonoTime(), 90000);
  PendraSetInputDelayTime(40);
  pendra::libraryStart();
  EXPECT_EQ(PendraGetInputDelayTime(), 40) << "read back from MIRK.CFG";
}

TEST_F(PendraTest, MissingConfigurationStartsEmpty) {
  pendra::libraryStart();
  EXPECT_EQ(PendraGetInputDelayTime(), 0);
  EXPECT_EQ(PendraGetInputMonoTime(), 0);
  EXPECT_EQ(PendraOpen(), 3);
}

TEST_F(PendraTest, ServiceNamesAreCutTo79Characters) {
  const std::string longName(100, 'S');
  // The driver file carries only the first 79 characters, so Open can succeed only if the
  // configured name is cut to them.
  addDriver(longName.substr(0, 79));
  open({longName});
}

}  // namespace
