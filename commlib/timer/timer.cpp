#include "commlib/timer.h"

#include <atomic>

#include "platform/clock.h"

namespace {

constexpr uint32_t kResolutionMs = 55;
constexpr uint32_t kMinimumMs = 2 * kResolutionMs;
// The expiry test tells "reached" from "not yet" by the sign of a 32-bit difference, so no
// deadline may lie 2^31 ms or more ahead.
constexpr uint32_t kLongestMs = 0x7FFFFFFF;
constexpr uint32_t kHalfRange = 0x80000000;

// Module-wide frozen time. Written only by TimerLock/TimerUnlock; the tick is stored before the
// flag is raised, so a reader that sees the flag sees the tick of that lock.
std::atomic<uint32_t> frozen{0};
std::atomic<uint32_t> frozenTick{0};

}  // namespace

extern "C" {

uint32_t TimerStart(uint32_t periodMs) {
  const uint32_t now = platform::tickCount();
  uint32_t d = periodMs + kResolutionMs;  // wraps for periods of 0xFFFFFFC9 and more
  if (d >= kHalfRange) return now + kLongestMs;
  if (d < kMinimumMs) d = kMinimumMs;
  return now + d;
}

uint32_t TimerStartInterval(uint32_t token, uint32_t periodMs) { return token + periodMs; }

int32_t TimerTimeout(uint32_t token) {
  const uint32_t now =
      frozen.load(std::memory_order_acquire) != 0 ? frozenTick.load(std::memory_order_relaxed) : platform::tickCount();
  return (now - token) < kHalfRange ? 1 : 0;
}

uint32_t TimerLock(void) {
  const uint32_t now = platform::tickCount();
  frozenTick.store(now, std::memory_order_relaxed);
  frozen.store(1, std::memory_order_release);
  return now;
}

void TimerUnlock(void) { frozen.store(0, std::memory_order_release); }

uint32_t TimerGetResolution(void) { return kResolutionMs; }

}  // extern "C"
