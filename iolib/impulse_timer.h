// What the library's 20 ms timer drives: the end of output impulses and the switch-on delay and
// hold (switch-off delay) of the inputs. Both work on global point numbers and map them afresh on
// every tick, so they follow whatever driver carries a number at that moment.
//
// Owned by the thread that loaded Pendra32 (inside the library object); no lock, no allocation.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace pendra {

class ServiceTable;

// Running output impulses: each remembers when to switch its output back.
class ImpulseTable {
 public:
  static constexpr std::size_t kEntries = 128;

  // Frees every entry; the outputs stay as they are.
  void clear();

  // Records that output, set to state now, goes back at deadline (a timer token). An entry with
  // the same output and state only takes the new deadline; otherwise the first free entry is
  // used; with none free nothing is recorded.
  void record(uint32_t output, uint32_t state, uint32_t deadline);

  // Ends every impulse whose deadline has passed: its output (when some driver carries it now)
  // is set to the opposite of the impulse's state, and the entry is freed either way.
  void expire(ServiceTable& services);

  std::size_t running() const;

 private:
  struct Impulse {
    uint32_t deadline;  // timer token; 0 marks a free entry
    uint32_t output;
    uint32_t state;
  };
  std::array<Impulse, kEntries> entries_{};
};

// Switch-on delay and hold time of the inputs 0..1023. With a delay time an input counts as on
// once it has been on for that long without a break; with a hold time it keeps counting as on
// for that long after it (delayed, where a delay is set) went off. A time of 0 switches that
// filter off; inputs from 1024 on are never filtered.
class InputFilter {
 public:
  static constexpr uint32_t kFilteredInputs = 1024;

  // All counters 0; the times are kept.
  void clear();

  uint32_t delayTime() const { return delayTime_; }
  uint32_t holdTime() const { return holdTime_; }
  void setDelayTime(uint32_t ms) { delayTime_ = ms; }
  void setHoldTime(uint32_t ms) { holdTime_ = ms; }

  // One timer tick, elapsed ms after the previous one. Each pass ends at the first input number
  // that no driver carries; a driver input is read at most once.
  void tick(ServiceTable& services, uint32_t elapsed);

  // The filtered state of global input n; 0 when no driver carries it.
  int read(ServiceTable& services, uint32_t n) const;

 private:
  void delayPass(ServiceTable& services, uint32_t elapsed);
  void holdPass(ServiceTable& services, uint32_t elapsed);

  uint32_t delayTime_ = 0;
  uint32_t holdTime_ = 0;
  std::array<uint32_t, kFilteredInputs> delay_{};  // ms still to wait before the input counts as on
  std::array<uint32_t, kFilteredInputs> hold_{};   // ms the input still counts as on
};

}  // namespace pendra
