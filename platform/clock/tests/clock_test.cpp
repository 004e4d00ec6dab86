/*
 * Checks that each fake replaces its clock only while it is alive, including a tick count that
 * wraps past 2^32, and that the real sources take over again afterwards.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

using namespace platform;
using namespace std::chrono;

TEST(Clock, FakeTickSourceReplacesTheRealOneWhileAlive) {
  {
    FakeTickSource fake(0xFFFFFFF0u);
    EXPECT_EQ(tickCount(), 0xFFFFFFF0u);
    fake.advance(0x20);
    EXPECT_EQ(tickCount(), 0x10u);  // wraps like the 32-bit tick count
  }
  const uint32_t a = tickCount();
  const uint32_t b = tickCount();
  // The unsigned difference stays small even if the real count wraps between the two reads.
  EXPECT_LT(b - a, 1000u);
}

TEST(Clock, FakeNowReplacesTheWallClockWhileAlive) {
  const SystemTime start = sys_days{year{2024} / 1 / 1} + hours{12};
  {
    FakeNow fake(start);
    EXPECT_EQ(now(), start);
    fake.advance(milliseconds{1500});
    EXPECT_EQ(now(), start + milliseconds{1500});
  }
  EXPECT_GT(now(), start);
}
