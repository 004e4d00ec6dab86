// The line monitor: every byte sent or received on any port, kept in one ring until it is
// moved to the trace viewer as a sent or received byte record.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <span>

namespace vesk {

// One for the library (lineMonitor()); any thread may call. Recording costs one atomic load
// while it is off.
class LineMonitor {
 public:
  static constexpr size_t kEntries = 16000;
  static constexpr int kMovePerCall = 100;  // keeps a poll short however much is waiting

  // Records bytes with kSerMonitorSent or kSerMonitorReceived while recording is on; a byte
  // that finds the ring full is dropped.
  void record(std::span<const uint8_t> bytes, uint16_t flags);
  // SerLineMonitor: the oldest entry, or false when the ring is empty or the viewer does not ask
  // for serial data (mask bit 0, re-read on the first and every 101st call).
  bool take(char& ch, uint16_t& flags);
  // Refreshes recording from the trace mask, then while recording moves up to kMovePerCall
  // entries (through take) to the trace. Returns how many it moved.
  int moveToTrace();

  // Recording follows the trace mask: on when the viewer asks for anything (at library attach,
  // SerOpen and every move to the trace).
  void refreshRecording();
  bool recording() const { return recording_.load(std::memory_order_relaxed); }
  // Empties the ring and forgets the monitor state (library attach).
  void reset();

 private:
  struct Entry {
    uint8_t ch;
    uint16_t flags;
  };

  std::mutex mutex_;  // guards the ring and the monitor state below
  std::array<Entry, kEntries> ring_{};
  size_t read_ = 0;
  size_t write_ = 0;
  int untilReread_ = 0;
  bool monitorOn_ = false;
  std::atomic<bool> recording_{false};
};

// The library's monitor; never destroyed, so that the last detach at process exit may use it.
LineMonitor& lineMonitor();

}  // namespace vesk
