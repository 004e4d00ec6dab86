// The system's two time sources: a millisecond tick count that wraps at 2^32 (timers and
// time-outs) and the current wall-clock time (dates in texts and logs). Both can be replaced
// in tests, so nothing has to sleep to wait for a timer.
#pragma once

#include <chrono>
#include <cstdint>

namespace platform {

using SystemTime = std::chrono::system_clock::time_point;

// Milliseconds since an arbitrary start (CLOCK_MONOTONIC), wrapping at 2^32.
uint32_t tickCount();

// The current time; local fields come from the process's time zone (TZ).
SystemTime now();

// Test seam: while alive, tickCount() returns the value this object holds.
// Only one may exist at a time; it may be advanced from any thread.
class FakeTickSource {
 public:
  explicit FakeTickSource(uint32_t start = 0);
  ~FakeTickSource();
  FakeTickSource(const FakeTickSource&) = delete;
  FakeTickSource& operator=(const FakeTickSource&) = delete;

  void set(uint32_t ticks);
  void advance(uint32_t ms);
  uint32_t ticks() const;
};

// Test seam: while alive, now() returns the time this object holds.
class FakeNow {
 public:
  explicit FakeNow(SystemTime start);
  ~FakeNow();
  FakeNow(const FakeNow&) = delete;
  FakeNow& operator=(const FakeNow&) = delete;

  void set(SystemTime time);
  void advance(std::chrono::milliseconds ms);
};

}  // namespace platform
