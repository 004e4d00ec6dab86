#include "serial_monitor.h"

#include "commlib/serial.h"
#include "commlib/trace.h"
#include "foundation/never_destroyed.h"

namespace vesk {

void LineMonitor::record(std::span<const uint8_t> bytes, uint16_t flags) {
  if (!recording()) return;
  std::lock_guard lock(mutex_);
  for (uint8_t ch : bytes) {
    const size_t next = (write_ + 1) % kEntries;
    if (next == read_) return;  // full: the viewer is behind, later bytes are dropped
    ring_[write_] = {ch, flags};
    write_ = next;
  }
}

bool LineMonitor::take(char& ch, uint16_t& flags) {
  std::unique_lock lock(mutex_);
  if (untilReread_ == 0) {
    lock.unlock();  // the mask may need a round trip to the viewer
    const bool on = (traceClient().GetMask() & 1) != 0;
    lock.lock();
    monitorOn_ = on;
    untilReread_ = 100;
  } else {
    --untilReread_;
  }
  if (!monitorOn_ || read_ == write_) return false;
  ch = static_cast<char>(ring_[read_].ch);
  flags = ring_[read_].flags;
  read_ = (read_ + 1) % kEntries;
  return true;
}

int LineMonitor::moveToTrace() {
  // Recording follows the mask here too, not only at a port's open: a viewer started while the
  // ports are open gets their bytes from its first answered poll on (the client polls at most
  // every 10 s, so this costs a clock read in between).
  refreshRecording();
  if (!recording()) return 0;
  int moved = 0;
  char ch;
  uint16_t flags;
  while (moved < kMovePerCall && take(ch, flags)) {
    traceClient().SendByte((flags & kSerMonitorSent) != 0, static_cast<uint8_t>(ch));
    ++moved;
  }
  return moved;
}

void LineMonitor::refreshRecording() { recording_.store(traceClient().GetMask() != 0, std::memory_order_relaxed); }

void LineMonitor::reset() {
  std::lock_guard lock(mutex_);
  read_ = write_ = 0;
  untilReread_ = 0;
  monitorOn_ = false;
}

LineMonitor& lineMonitor() {
  // Never destroyed: ports still open at process exit are closed by the last detach, which
  // may run after static objects have gone.
  static NeverDestroyed<LineMonitor> monitor;
  return monitor.get();
}

}  // namespace vesk
