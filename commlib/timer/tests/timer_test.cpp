#include "commlib/timer.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/clock.h"

namespace {

struct StartCase {
  uint32_t tick;
  uint32_t period;
  uint32_t token;
};

TEST(TimerStart, AddsResolutionWithMinimumAndCapsLongPeriods) {
  const StartCase cases[] = {
      {1000, 0, 1110},                              // at least 110 ms
      {1000, 55, 1110},                             // 55 + 55 is exactly the minimum
      {1000, 56, 1111},                             // just above: resolution added
      {1000, 1000, 2055},                           // the ordinary case
      {1000, 0x7FFFFFC8, 1000u + 0x7FFFFFFFu},        // lengthened to just below 2^31, not capped
      {1000, 0x7FFFFFC9, 1000u + 0x7FFFFFFFu},        // lengthened to 2^31: capped
      {1000, 0xFFFFFFC8, 1000u + 0x7FFFFFFFu},        // largest period that does not wrap: capped
      {1000, 0xFFFFFFFF, 1110},                     // -1 wraps to 54: the minimum
      {0xFFFFFFF0, 100, 0xFFFFFFF0u + 155u},        // deadline beyond the wrap of the counter
      {0xFFFFFFFF, 0x7FFFFFC9, 0x7FFFFFFEu},        // capped deadline across the wrap
  };
  platform::FakeTickSource ticks;
  for (const auto& c : cases) {
    ticks.set(c.tick);
    EXPECT_EQ(TimerStart(c.period), c.token) << "tick " << c.tick << " period " << c.period;
  }
}

struct TimeoutCase {
  uint32_t token;
  uint32_t now;
  int32_t reached;
};

TEST(TimerTimeout, IsReachedFromItsTickForHalfTheRangeAcrossTheWrap) {
  const TimeoutCase cases[] = {
      {1110, 1109, 0},
      {1110, 1110, 1},
      {1110, 1111, 1},
      {0xFFFFFFF0, 0xFFFFFFE0, 0},             // before, just ahead of the wrap
      {0xFFFFFFF0, 0x00000010, 1},             // after the wrap
      {0, 0, 1},                               // token 0 is judged like any other
      {0, 0xFFFFFFFF, 0},
      {1000, 1000u + 0x7FFFFFFFu, 1},            // last tick that still counts as reached
      {1000, 1000 + 0x80000000, 0},            // more than 2^31 ms in the past reads as not reached
  };
  platform::FakeTickSource ticks;
  for (const auto& c : cases) {
    ticks.set(c.now);
    EXPECT_EQ(TimerTimeout(c.token), c.reached) << "token " << c.token << " now " << c.now;
  }
}

TEST(TimerTimeout, StartOfZeroExpiresExactly110MsLater) {
  platform::FakeTickSource ticks(5000);
  const uint32_t token = TimerStart(0);
  ticks.set(5109);
  EXPECT_EQ(TimerTimeout(token), 0);
  ticks.set(5110);
  EXPECT_EQ(TimerTimeout(token), 1);
}

TEST(TimerStartInterval, AddsThePeriodExactlyModulo2To32) {
  platform::FakeTickSource ticks(123456);  // the live tick plays no part
  EXPECT_EQ(TimerStartInterval(5000, 100), 5100u);
  EXPECT_EQ(TimerStartInterval(5000, 0), 5000u);
  EXPECT_EQ(TimerStartInterval(0xFFFFFFFF, 2), 1u);
}

TEST(TimerLock, FreezesTimeoutUntilUnlockButNotStart) {
  platform::FakeTickSource ticks(7000);
  EXPECT_EQ(TimerLock(), 7000u);
  ticks.advance(1000000);
  EXPECT_EQ(TimerTimeout(7001), 0) << "frozen time must not move";
  EXPECT_EQ(TimerTimeout(7000), 1);
  EXPECT_EQ(TimerStart(1000), 1007000u + 1055u) << "new deadlines use the live tick";

  TimerUnlock();
  EXPECT_EQ(TimerTimeout(7001), 1);
}

TEST(TimerLock, RelockingFreezesAtTheNewTick) {
  platform::FakeTickSource ticks(100);
  TimerLock();
  ticks.set(200);
  EXPECT_EQ(TimerLock(), 200u);
  EXPECT_EQ(TimerTimeout(150), 1);
  TimerUnlock();
}

TEST(TimerGetResolution, Is55) { EXPECT_EQ(TimerGetResolution(), 55u); }

}  // namespace
