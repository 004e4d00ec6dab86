/*
 * Supplies the millisecond tick count and the wall-clock time, each taken from the system or from
 * a value held in process-wide atomics that FakeTickSource and FakeNow set while alive.
 * tickCount() and now() check an active flag first. The fakes store their value before raising the
 * flag with release order, so a reader that sees the flag also sees the value.
 */
#include "platform/clock.h"

#include <time.h>

#include <atomic>

namespace platform {
namespace {

// The injected values; read from any thread, so atomics rather than a lock.
std::atomic<bool> fakeTicksActive{false};
std::atomic<uint32_t> fakeTicks{0};
std::atomic<bool> fakeNowActive{false};
std::atomic<int64_t> fakeNowMicros{0};

}  // namespace

uint32_t tickCount() {
  if (fakeTicksActive.load(std::memory_order_acquire)) return fakeTicks.load(std::memory_order_acquire);
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // The sum is built in 64 bits and then truncated, so it wraps at 2^32. For example, 4,294,968 s
  // gives 4,294,968,000 ms, which becomes 704.
  const uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  return static_cast<uint32_t>(ms);
}

SystemTime now() {
  if (fakeNowActive.load(std::memory_order_acquire)) {
    return SystemTime(std::chrono::duration_cast<SystemTime::duration>(
        std::chrono::microseconds(fakeNowMicros.load(std::memory_order_acquire))));
  }
  return std::chrono::system_clock::now();
}

FakeTickSource::FakeTickSource(uint32_t start) {
  fakeTicks.store(start, std::memory_order_release);
  fakeTicksActive.store(true, std::memory_order_release);
}

FakeTickSource::~FakeTickSource() { fakeTicksActive.store(false, std::memory_order_release); }

void FakeTickSource::set(uint32_t ticks) { fakeTicks.store(ticks, std::memory_order_release); }

// Unsigned addition wraps like the real count: 0xFFFFFFF0 plus 0x20 gives 0x10.
void FakeTickSource::advance(uint32_t ms) { fakeTicks.fetch_add(ms, std::memory_order_acq_rel); }

uint32_t FakeTickSource::ticks() const { return fakeTicks.load(std::memory_order_acquire); }

FakeNow::FakeNow(SystemTime start) {
  set(start);
  // The flag is raised only after set() has stored the start, so now() never returns the previous
  // fake's time.
  fakeNowActive.store(true, std::memory_order_release);
}

FakeNow::~FakeNow() { fakeNowActive.store(false, std::memory_order_release); }

void FakeNow::set(SystemTime time) {
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time.time_since_epoch()).count();
  fakeNowMicros.store(micros, std::memory_order_release);
}

void FakeNow::advance(std::chrono::milliseconds ms) {
  fakeNowMicros.fetch_add(std::chrono::duration_cast<std::chrono::microseconds>(ms).count(),
                          std::memory_order_acq_rel);
}

}  // namespace platform
