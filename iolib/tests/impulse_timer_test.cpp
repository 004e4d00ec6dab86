#include <string>

#include "pendra_fixture.h"

namespace {

constexpr uint32_t kStart = 100000;

// Expected reading of input 0 at each timer tick: the raw input is set first, then the timer
// runs at that tick, then PendraGetInput is compared.
struct Step {
  uint32_t at;  // ms after kStart
  bool raw;
  int reads;
};

class InputFilterTest : public PendraTest {
 protected:
  void run(const std::vector<Step>& steps) {
    platform::FakeTickSource ticks(kStart);
    for (const auto& step : steps) {
      setInput("SIMA", 0, step.raw);
      tickAt(ticks, kStart + step.at);
      EXPECT_EQ(PendraGetInput(0), step.reads) << "at +" << step.at << " ms";
    }
  }
};

TEST_F(InputFilterTest, DelayCountsDownMeasuredTimeBeforeInputReadsOn) {
  addDriver("SIMA");
  open({"SIMA"}, "[Settings]\nInputDelayTime=100\n");
  run({
      {0, false, 0},    // seen off: counter loaded with 100
      {20, true, 0},    // 80 to go
      {40, true, 0},    // 60
      {90, true, 0},    // a late tick counts the time that passed: 10
      {110, true, 1},   // 0: on
      {130, false, 0},  // off from the first tick that sees it off
      {150, true, 0},
  });
}

TEST_F(InputFilterTest, HoldKeepsInputOnAfterItWentOff) {
  addDriver("SIMA");
  open({"SIMA"}, "[Settings]\nInputMonoTime=500\n");
  run({
      {0, true, 1},      // hold loaded with 500
      {20, false, 1},    // 480
      {260, false, 1},   // 240
      {499, false, 1},   // 1
      {500, false, 0},
      {520, true, 1},
  });
}

TEST_F(InputFilterTest, DelayAndHoldTogether) {
  addDriver("SIMA");
  open({"SIMA"}, "[Settings]\nInputDelayTime=100\nInputMonoTime=200\n");
  run({
      {0, false, 0},
      {20, true, 0},     // raw on, still delayed
      {120, true, 1},    // delay run down; hold loaded
      {140, false, 1},   // raw off: held, 180 ms left
      {300, false, 1},   // 20 ms left
      {320, false, 0},   // 200 ms after the last tick that saw it on
      {340, true, 0},    // on again: the delay starts over
  });
}

TEST_F(InputFilterTest, InputAlreadyOnAtStartReadsOnBeforeTheFirstTick) {
  addDriver("SIMA");
  setInput("SIMA", 0, true);
  open({"SIMA"}, "[Settings]\nInputDelayTime=1000\n");
  EXPECT_EQ(PendraGetInput(0), 1);
}

TEST_F(InputFilterTest, InputsFrom1024OnAreNeverFiltered) {
  addDriver("SIMA", "InputCount=1030");
  open({"SIMA"}, "[Settings]\nInputDelayTime=100\nInputMonoTime=100\n");
  platform::FakeTickSource ticks(kStart);
  setInput("SIMA", 1023, false);
  setInput("SIMA", 1024, false);
  tickAt(ticks, kStart);
  setInput("SIMA", 1023, true);
  setInput("SIMA", 1024, true);
  tickAt(ticks, kStart + 20);
  EXPECT_EQ(PendraGetInput(1023), 0) << "still delayed";
  EXPECT_EQ(PendraGetInput(1024), 1) << "raw";
  setInput("SIMA", 1024, false);
  EXPECT_EQ(PendraGetInput(1024), 0) << "raw, not held";
}

TEST_F(InputFilterTest, FilterPassEndsAtFirstNumberNobodyCarries) {
  addDriver("SIMA", "InputCount=2");
  open({"SIMA"}, "[Settings]\nInputDelayTime=100\n");
  platform::FakeTickSource ticks(kStart);
  tickAt(ticks, kStart);  // inputs 0 and 1 off; 2.. carried by nobody
  EXPECT_EQ(PendraGetInput(1), 0);
  EXPECT_EQ(PendraGetInput(2), 0);
}

class ImpulseTest : public PendraTest {
 protected:
  void SetUp() override {
    PendraTest::SetUp();
    addDriver("SIMA", "OutputCount=130");
    open({"SIMA"});
  }
};

TEST_F(ImpulseTest, SwitchesOnAtOnceAndOffAtTheFirstTickAfterTheDeadline) {
  platform::FakeTickSource ticks(kStart);
  PendraSetOutputImpulse(3, 1, 200);  // deadline: 200 + 55 ms
  EXPECT_EQ(output("SIMA", 3), 1);
  tickAt(ticks, kStart + 254);
  EXPECT_EQ(output("SIMA", 3), 1);
  tickAt(ticks, kStart + 255);
  EXPECT_EQ(output("SIMA", 3), 0);
}

TEST_F(ImpulseTest, ImpulseOfZeroMillisecondsLastsAtLeast110) {
  platform::FakeTickSource ticks(kStart);
  PendraSetOutputImpulse(0, 1, 0);
  tickAt(ticks, kStart + 109);
  EXPECT_EQ(output("SIMA", 0), 1);
  tickAt(ticks, kStart + 110);
  EXPECT_EQ(output("SIMA", 0), 0);
}

TEST_F(ImpulseTest, SameOutputAndStateProlongsTheImpulse) {
  platform::FakeTickSource ticks(kStart);
  PendraSetOutputImpulse(3, 1, 200);
  ticks.set(kStart + 200);
  PendraSetOutputImpulse(3, 1, 200);  // now ends at +455
  tickAt(ticks, kStart + 260);
  EXPECT_EQ(output("SIMA", 3), 1);
  tickAt(ticks, kStart + 455);
  EXPECT_EQ(output("SIMA", 3), 0);
  PendraSetOutput(3, 1);
  tickAt(ticks, kStart + 2000);
  EXPECT_EQ(output("SIMA", 3), 1) << "the output was switched back once only";
}

TEST_F(ImpulseTest, OppositeStatesAreTwoImpulses) {
  platform::FakeTickSource ticks(kStart);
  PendraSetOutputImpulse(3, 1, 100);   // ends at +155, switching off
  PendraSetOutputImpulse(3, 0, 300);   // ends at +355, switching on
  EXPECT_EQ(output("SIMA", 3), 0);
  tickAt(ticks, kStart + 160);
  EXPECT_EQ(output("SIMA", 3), 0);
  tickAt(ticks, kStart + 360);
  EXPECT_EQ(output("SIMA", 3), 1);
}

TEST_F(ImpulseTest, FullTableDropsTheEndOfTheNextImpulse) {
  platform::FakeTickSource ticks(kStart);
  for (int n = 0; n < 129; ++n) PendraSetOutputImpulse(n, 1, 100);
  for (int n = 0; n < 129; ++n) ASSERT_EQ(output("SIMA", n), 1) << n;
  tickAt(ticks, kStart + 155);
  for (int n = 0; n < 128; ++n) EXPECT_EQ(output("SIMA", n), 0) << n;
  EXPECT_EQ(output("SIMA", 128), 1) << "the 129th impulse was not recorded";
  PendraSetOutputImpulse(129, 1, 100);  // the table is free again
  tickAt(ticks, kStart + 400);
  EXPECT_EQ(output("SIMA", 129), 0);
}

TEST_F(ImpulseTest, DeadlineOnTheTickWrapIsNotLost) {
  // TimerStart(0) at this tick gives exactly 0, the mark of a free entry.
  platform::FakeTickSource ticks(0xFFFFFFFFu - 109);
  PendraSetOutputImpulse(5, 1, 0);
  tickAt(ticks, 0xFFFFFFFFu - 20);
  EXPECT_EQ(output("SIMA", 5), 1);
  tickAt(ticks, 1);
  EXPECT_EQ(output("SIMA", 5), 0);
}

TEST_F(ImpulseTest, CloseForgetsRunningImpulses) {
  platform::FakeTickSource ticks(kStart);
  PendraSetOutputImpulse(4, 1, 100);
  PendraClose();
  ASSERT_EQ(PendraOpen(), 0);
  tickAt(ticks, kStart + 500);
  EXPECT_EQ(output("SIMA", 4), 1) << "closed before its end: the output stays as it was";
}

TEST_F(PendraTest, ImpulseEndMapsItsNumberAgain) {
  addDriver("SIMA", "OutputCount=8\nState=1");  // initialising: carries no number yet
  open({"SIMA"});
  platform::FakeTickSource ticks(kStart);
  PendraSetOutputImpulse(4, 0, 100);  // carried by nobody now, recorded all the same
  setSetting("SIMA", "State", "0");
  tickAt(ticks, kStart + 20);
  EXPECT_EQ(output("SIMA", 4), 0);
  tickAt(ticks, kStart + 155);
  EXPECT_EQ(output("SIMA", 4), 1) << "the end reached the driver that carries output 4 now";
}

}  // namespace
