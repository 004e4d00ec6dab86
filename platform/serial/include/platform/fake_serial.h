// Test seam: fake serial devices with modem lines, line errors and refusals that a pseudo-
// terminal cannot show. While a ScopedFakeSerialDevices lives, openSerialDevice() opens a fake
// for every path registered with it (and the real device for any other path).
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/serial.h"

namespace platform {

// The far end of one fake device: the test drives and inspects it, the device (when open) reads
// and writes it. Any thread may call any member.
class FakeSerialLine {
 public:
  // ---- what the test drives ----
  void deliver(std::string_view bytes);           // bytes the device will receive
  void setModemStatus(const ModemStatus& status);
  void addLineErrors(const LineCounters& more);   // adds to the running totals
  void setRefuseSettings(bool refuse);
  void setRefuseQueueSizes(bool refuse);
  void setFailReads(bool fail);
  // While held, writes wait (their bytes count as output queued), as under flow control, and a
  // write that must not wait takes nothing.
  void setHoldOutput(bool hold);
  // From now on a write that must not wait takes at most room bytes in all, held output or not,
  // as a driver with that much room left in its buffer. A waiting write is not limited: it
  // stands for room that comes while it waits.
  void setWriteRoom(size_t room);
  // The far end hangs up: reads and writes fail and the device says it hung up, until it is
  // opened again.
  void hangUp();

  // ---- what the test observes ----
  std::string written() const;  // every byte written so far, in order
  size_t heldBytes() const;     // the bytes of a write waiting while output is held
  LineSettings settings() const;  // the last settings applied
  bool rts() const;
  bool dtr() const;
  bool breakOn() const;
  uint32_t inputQueueSize() const;
  uint32_t outputQueueSize() const;
  std::vector<FlowAction> flowActions() const;
  int outputPurges() const;
  bool isOpen() const;
  int opens() const;  // how often a device was opened on this line

 private:
  friend class FakeSerialDevice;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::string input_;
  std::string written_;
  std::string writing_;  // the bytes of a held write
  ModemStatus status_;
  LineCounters counters_;
  LineSettings settings_;
  bool refuseSettings_ = false;
  bool refuseQueueSizes_ = false;
  bool failReads_ = false;
  bool holdOutput_ = false;
  std::optional<size_t> writeRoom_;  // for writes that must not wait, once a test set it
  bool hungUp_ = false;
  bool rts_ = false;
  bool dtr_ = false;
  bool break_ = false;
  uint32_t inputQueue_ = 0;
  uint32_t outputQueue_ = 0;
  std::vector<FlowAction> flowActions_;
  int outputPurges_ = 0;
  bool open_ = false;
  int opens_ = 0;
  uint64_t interrupts_ = 0;  // counts interruptWrite() calls
  bool interruptedForever_ = false;
};

// Only one may exist at a time. Lines outlive it when a test keeps them.
class ScopedFakeSerialDevices {
 public:
  ScopedFakeSerialDevices();
  ~ScopedFakeSerialDevices();
  ScopedFakeSerialDevices(const ScopedFakeSerialDevices&) = delete;
  ScopedFakeSerialDevices& operator=(const ScopedFakeSerialDevices&) = delete;

  // Registers a fake device at path; opening it again while open gives OpenStatus::Busy.
  std::shared_ptr<FakeSerialLine> add(const std::string& path);
};

}  // namespace platform
