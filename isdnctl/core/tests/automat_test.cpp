/*
 * Tests the table-driven automaton. Start enters the first row of a table. SetState picks a row by
 * its id, and that row's handler runs at the next Step, where Entered() is true once. Terminate
 * and Stop freeze the automaton, an unknown id falls to the end marker, and Abort only raises a
 * flag. The last test checks that CreateAutomatObject builds an object from its run-time class
 * name.
 */
#include "isdnctl/automat.h"

#include <gtest/gtest.h>

#include <string>

#include "isdnctl/connection.h"

namespace quandel {
namespace {

// Three states that record each handler run; state 2 moves on to 3 at its first step.
class Recorder : public CAutomat {
 public:
  // A table ends with a row whose id is 0 and whose handler is null; that row is the end marker an
  // unknown id falls to.
  static const AutomatState kTable[];
  std::string runs;
  int entries = 0;

  void one() {
    if (Entered()) ++entries;
    runs += '1';
  }
  void two() {
    runs += '2';
    // Two changes state on its first entry, so it runs once and the next Step runs Three; the
    // first test traces this as runs "123".
    if (Entered()) SetState(3);
  }
  void three() { runs += '3'; }
};

const AutomatState Recorder::kTable[] = {
    {1, automatHandler(&Recorder::one), "One"},
    {2, automatHandler(&Recorder::two), "Two"},
    {3, automatHandler(&Recorder::three), "Three"},
    {0, nullptr, "End"},
};

TEST(CAutomat, StartEntersTheFirstStateAndANewStateRunsAtTheNextStep) {
  Recorder a;
  EXPECT_EQ(a.Start("Test", Recorder::kTable), 0);
  EXPECT_EQ(a.Name(), "Test");
  EXPECT_TRUE(a.IsActive());
  // Step runs One here. A state chosen by SetState only runs at the Step after it.
  EXPECT_EQ(a.Step(), 1);
  a.SetState(2);
  EXPECT_EQ(a.PreviousIndex(), -1);
  a.Step();  // Two runs and chooses Three
  EXPECT_TRUE(a.IsInState(3));
  EXPECT_STREQ(a.StateName(), "Three");
  a.Step();
  EXPECT_EQ(a.runs, "123");
}

TEST(CAutomat, EnteredIsTrueOnceAfterEveryStateChangeEvenToTheSameState) {
  Recorder a;
  a.Start("Test", Recorder::kTable);
  a.Step();
  a.Step();
  // Two steps in state 1 count one entry; SetState(1) to the same state makes the next step count
  // a second.
  EXPECT_EQ(a.entries, 1);
  a.SetState(1);
  a.Step();
  a.Step();
  EXPECT_EQ(a.entries, 2);
}

TEST(CAutomat, AfterTerminateNoStepsAndNoStateChanges) {
  Recorder a;
  a.Start("Test", Recorder::kTable);
  a.Terminate(7);
  // After Terminate, SetState returns 1 and leaves the index at 0, Step returns 0, Run returns 1,
  // no handler runs and the end code stays 7.
  EXPECT_EQ(a.SetState(3), 1);
  EXPECT_EQ(a.CurrentIndex(), 0);
  EXPECT_EQ(a.Step(), 0);
  EXPECT_EQ(a.Run(), 1);
  EXPECT_EQ(a.runs, "");
  EXPECT_EQ(a.EndCode(), 7);
}

TEST(CAutomat, StoppedOrNeverStartedItDoesNothing) {
  Recorder a;
  // Before any Start, SetState returns 0 and Step runs nothing.
  EXPECT_EQ(a.SetState(2), 0);
  EXPECT_EQ(a.Step(), 0);
  a.Start("Test", Recorder::kTable);
  a.Stop();
  EXPECT_FALSE(a.IsRunning());
  EXPECT_EQ(a.Step(), 0);
  EXPECT_EQ(a.runs, "");
}

TEST(CAutomat, AnUnknownIdSelectsTheEndMarkerWhereTheAutomatonStays) {
  Recorder a;
  a.Start("Test", Recorder::kTable);
  // Id 99 is in no row, so the index is 3, the end marker's. Its null handler runs nothing on
  // later steps, yet the automaton stays active.
  EXPECT_EQ(a.SetState(99), 3);
  EXPECT_STREQ(a.StateName(), "End");
  a.Step();
  a.Step();
  EXPECT_EQ(a.runs, "");
  EXPECT_TRUE(a.IsActive());
}

TEST(CAutomat, ATableEnteredAtItsSecondRowKnowsOnlyTheRowsFromThere) {
  Recorder a;
  // Starting at kTable + 1 makes Two the first row, so id 1 is unknown and Lookup(1) gives index
  // 2, the end marker of the shortened table.
  a.Start("Test", Recorder::kTable + 1);
  EXPECT_TRUE(a.IsInState(2));
  EXPECT_EQ(a.Lookup(1), a.Lookup(0));  // the end marker's index
  EXPECT_EQ(a.Lookup(1), 2);
}

TEST(CAutomat, AbortOnlyRaisesTheFlagAndStartClearsIt) {
  Recorder a;
  a.Start("Test", Recorder::kTable);
  // Abort neither stops nor ends the automaton; only a new Start clears the flag.
  a.Abort();
  EXPECT_TRUE(a.IsAborted());
  EXPECT_TRUE(a.IsActive());
  a.Start("Again", Recorder::kTable);
  EXPECT_FALSE(a.IsAborted());
}

TEST(CreateAutomatObject, KnowsTheRunTimeClassNames) {
  // Each known name gives an object that reports the same name, and an unknown name gives null.
  for (const char* name : {"CAutomat", "CConnection", "CConnectionCAPI"}) {
    const auto object = CreateAutomatObject(name);
    ASSERT_NE(object, nullptr) << name;
    EXPECT_STREQ(object->GetRuntimeClassName(), name);
  }
  EXPECT_EQ(CreateAutomatObject("CSomethingElse"), nullptr);
}

}  // namespace
}  // namespace quandel
