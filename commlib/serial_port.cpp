#include "serial_port.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "commlib/trace.h"
#include "serial_monitor.h"
#include "serial_params.h"

namespace vesk {

SerialPort::SerialPort(std::unique_ptr<platform::SerialDevice> device, const SerialParams& accepted)
    : device_(std::move(device)), accepted_(accepted), outQueue_(accepted.outQueue) {}

SerialPort::~SerialPort() { close(); }

uint32_t SerialPort::start() {
  std::lock_guard lock(callMutex_);
  uint32_t bits = applyQueueSizes(accepted_);
  if (!applySettings(accepted_)) bits |= kSerRefused;
  if (bits != 0) return bits;
  resetLines();
  writer_ = std::thread([this] { writerLoop(); });
  return 0;
}

uint32_t SerialPort::setParams(const SerialParams& corrected) {
  std::lock_guard lock(callMutex_);
  if (!device_) return kSerBadPort;
  const bool queuesChanged = corrected.inQueue != accepted_.inQueue || corrected.outQueue != accepted_.outQueue;
  if (queuesChanged) {
    if (const uint32_t refused = applyQueueSizes(corrected)) return refused;
  }
  if (std::memcmp(&corrected, &accepted_, sizeof accepted_) == 0) return 0;
  // A refused record is not kept (but for the queue sizes now in force): the device still runs
  // with the accepted line settings, and SerGetParams must not claim otherwise.
  if (!applySettings(corrected)) {
    if (queuesChanged) {
      accepted_.inQueue = corrected.inQueue;
      accepted_.outQueue = corrected.outQueue;
    }
    return kSerRefused;
  }
  accepted_ = corrected;
  resetLines();
  return 0;
}

SerialParams SerialPort::params() {
  std::lock_guard lock(callMutex_);
  return accepted_;
}

uint32_t SerialPort::applyQueueSizes(const SerialParams& p) {
  // An output queue of 0 could never take a byte, and every send would wait for ever.
  if (p.outQueue == 0 || !device_->setQueueSizes(p.inQueue, p.outQueue)) return kSerRefused;
  // The queue follows the new size under its lock, as the writer may be taking from it right
  // now. Bytes already queued beyond a smaller size stay; room is 0 until they are written.
  std::lock_guard lock(queueMutex_);
  outQueue_ = p.outQueue;
  return 0;
}

bool SerialPort::applySettings(const SerialParams& p) {
  if (p.baud == 0) return false;
  return device_->applySettings(lineSettings(p));
}

void SerialPort::resetLines() {
  lookAhead_.reset();
  lastOutCount_.reset();
  break_ = false;
  rts_ = dtr_ = true;
  xoffHeld_ = xoffSent_ = false;
  device_->setBreak(false);
  device_->purge(true, true);
  readErrors();
  errorBits_ = 0;
}

void SerialPort::close() {
  std::lock_guard lock(callMutex_);
  if (!device_) return;
  device_->setRts(false);
  device_->setDtr(false);
  {
    std::lock_guard queueLock(queueMutex_);
    queued_.clear();
    stopping_ = true;
  }
  wake_.notify_all();
  progressed_.notify_all();
  device_->interruptWrite(true);
  device_->purge(true, true);
  // Always wait for the writer: a write that outlived the device could land on whatever
  // reuses its descriptor.
  if (writer_.joinable()) writer_.join();
  device_.reset();
}

bool SerialPort::closed() {
  std::lock_guard lock(callMutex_);
  return !device_;
}

namespace {
constexpr int kWriterYields = 20;
}  // namespace

void SerialPort::writerLoop() {
  std::vector<uint8_t> piece;
  std::unique_lock lock(queueMutex_);
  for (;;) {
    // A sender that filled the queue is usually about to queue more: yielding a few times
    // first spares the writer a sleep and a wake-up for each queue's worth.
    for (int i = 0; i < kWriterYields && !stopping_ && queued_.empty() && progress_ != 0; ++i) {
      lock.unlock();
      std::this_thread::yield();
      lock.lock();
    }
    wake_.wait(lock, [&] { return stopping_ || !queued_.empty(); });
    if (stopping_) return;
    piece.swap(queued_);
    writing_ = true;
    ++progress_;
    lock.unlock();
    progressed_.notify_all();
    // A failed write drops its piece, so that senders waiting for room go on.
    device_->write(piece);
    piece.clear();
    lock.lock();
    writing_ = false;
    ++progress_;
    progressed_.notify_all();
  }
}

size_t SerialPort::send(std::span<const uint8_t> bytes, Room room) {
  // Only a caller holding callMutex_ adds to the queue: while it holds it and finds the queue
  // empty and the writer idle, the writer stays idle, and the device is the caller's alone
  // without holding queueMutex_ (which the writer and sendDone would wait for).
  std::lock_guard lock(callMutex_);
  if (!device_) return 0;
  size_t used;
  size_t size;
  bool idle;
  {
    std::lock_guard queueLock(queueMutex_);
    if (stopping_) return 0;
    used = queued_.size();
    size = outQueue_;
    idle = used == 0 && !writing_;
  }
  if (used == 0 && room == Room::WithDriver) used = device_->outputCount();
  const size_t taken = std::min(bytes.size(), used < size ? size - used : 0);
  if (taken == 0) return 0;
  // Handing the bytes to the device here spares the writer thread a wake-up and the caller a
  // wait for it. A device that failed gets them queued: the writer drops them, as before.
  size_t direct = 0;
  if (idle && !xoffHeld_) direct = static_cast<size_t>(std::max(device_->writeSome(bytes.first(taken)), 0));
  if (direct < taken) {
    bool wake;
    {
      std::lock_guard queueLock(queueMutex_);
      wake = queued_.empty();  // a writer with bytes left looks at the queue again anyway
      queued_.insert(queued_.end(), bytes.begin() + static_cast<std::ptrdiff_t>(direct),
                     bytes.begin() + static_cast<std::ptrdiff_t>(taken));
    }
    if (wake) wake_.notify_one();
  }
  lineMonitor().record(bytes.first(taken), kSerMonitorSent);
  return taken;
}

int32_t SerialPort::sendReady() {
  lineMonitor().moveToTrace();
  std::lock_guard lock(callMutex_);
  if (!device_) return 0;
  readErrors();
  return roomLocked();
}

int32_t SerialPort::roomLocked() {
  size_t used;
  uint32_t size;
  {
    std::lock_guard queueLock(queueMutex_);
    used = queued_.size();
    size = outQueue_;
  }
  if (used == 0) used = device_->outputCount();
  return used < size ? static_cast<int32_t>(size - used) : 0;  // never negative, whatever the driver holds
}

uint64_t SerialPort::writerProgress() {
  std::lock_guard lock(queueMutex_);
  return progress_;
}

void SerialPort::waitForWriter(uint64_t seen, std::chrono::microseconds timeout) {
  // The writer usually takes the queue within microseconds: yielding a few times first spares
  // the sender a sleep and a wake-up for each queue's worth.
  constexpr int kYields = 20;
  std::unique_lock lock(queueMutex_);
  for (int i = 0; i < kYields && !stopping_ && progress_ == seen; ++i) {
    lock.unlock();
    std::this_thread::yield();
    lock.lock();
  }
  progressed_.wait_for(lock, timeout, [&] { return stopping_ || progress_ != seen; });
}

bool SerialPort::sendDone() {
  lineMonitor().moveToTrace();
  std::lock_guard lock(queueMutex_);
  return queued_.empty() && !writing_;
}

void SerialPort::sendFlush() {
  std::lock_guard lock(callMutex_);
  if (!device_) return;
  {
    std::lock_guard queueLock(queueMutex_);
    queued_.clear();
  }
  device_->interruptWrite(false);
  device_->purge(false, true);
}

int32_t SerialPort::receiveReady() {
  lineMonitor().moveToTrace();
  std::lock_guard lock(callMutex_);
  if (!device_) return 0;
  // The steady clock, not the tick source: this limits calls, it times nothing.
  const auto now = std::chrono::steady_clock::now();
  const bool look = now - hangUpLooked_ >= kHangUpLookInterval;
  if (look) hangUpLooked_ = now;
  readErrors(look);
  uint32_t count = device_->inputCount();
  if (!lookAhead_ && count > 0) {
    uint8_t byte;
    if (device_->read({&byte, 1}) == 1) {
      lookAhead_ = byte;
      lineMonitor().record({&byte, 1}, kSerMonitorReceived);
      --count;
    }
  }
  const uint64_t total = uint64_t{count} + (lookAhead_ ? 1 : 0);
  return static_cast<int32_t>(std::min<uint64_t>(total, INT32_MAX));
}

std::optional<uint8_t> SerialPort::take() {
  std::lock_guard lock(callMutex_);
  return std::exchange(lookAhead_, std::nullopt);
}

std::optional<uint8_t> SerialPort::peek() {
  std::lock_guard lock(callMutex_);
  return lookAhead_;
}

int32_t SerialPort::receive(std::span<uint8_t> buffer) {
  const auto available = static_cast<size_t>(receiveReady());
  std::lock_guard lock(callMutex_);
  if (!device_) return 0;
  const size_t wanted = std::min(buffer.size(), available);
  size_t got = 0;
  if (wanted > 0 && lookAhead_) buffer[got++] = *std::exchange(lookAhead_, std::nullopt);
  if (got < wanted) {
    const int32_t n = device_->read(buffer.subspan(got, wanted - got));
    if (n > 0) {
      lineMonitor().record(buffer.subspan(got, static_cast<size_t>(n)), kSerMonitorReceived);
      got += static_cast<size_t>(n);
    }
  }
  return static_cast<int32_t>(got);
}

void SerialPort::receiveFlush() {
  std::lock_guard lock(callMutex_);
  if (device_) device_->purge(true, false);  // a byte held as look-ahead stays
}

void SerialPort::readErrors(bool lookForHangUp) {
  const platform::LineCounters now = device_->counters();
  const platform::LineCounters& was = seenCounters_;
  // Every reader of the driver's error status keeps what it saw for SerState, so an error
  // noticed while polling for bytes is still reported.
  if (now.bufferOverrun != was.bufferOverrun) errorBits_ |= kSerStateRxOver;
  if (now.overrun != was.overrun) errorBits_ |= kSerStateOverrun;
  if (now.parity != was.parity) errorBits_ |= kSerStateParity;
  if (now.frame != was.frame) errorBits_ |= kSerStateFrame;
  breakReceived_ = now.breaks != was.breaks;
  seenCounters_ = now;
  // A far end that hangs up takes every later byte with it: said once as a broken line (and
  // in the trace), and as held output for as long as the port stays open, so that callers
  // stop sending into nothing and can close and open the port again.
  if (!hungUp_ && lookForHangUp && device_->hungUp()) {
    hungUp_ = true;
    errorBits_ |= kSerStateFrame;
    TracePrintf("Vesk-Serial: COM%d: the far end hung up; bytes sent are lost until the port is opened again\n",
                static_cast<int>(accepted_.port));
  }
}

// The driver stops sending on a received XOFF without saying so; it shows as a write that
// waits for room while the driver's output does not drain. A driver holding nothing yet having
// no room is stopped for sure; otherwise it takes two looks, so that a slow line that is still
// sending does not count as held.
bool SerialPort::heldByXoff() {
  if (!device_->writeWaiting()) {
    lastOutCount_.reset();
    return false;
  }
  const uint32_t now = device_->outputCount();
  const bool held = now == 0 || (lastOutCount_ && now >= *lastOutCount_);
  lastOutCount_ = now;
  return held;
}

int32_t SerialPort::control(uint32_t flags) {
  lineMonitor().moveToTrace();
  std::lock_guard lock(callMutex_);
  if (!device_) return 0;
  readErrors();
  platform::SerialDevice& d = *device_;
  if (flags & kSerRtsOn) d.setRts(rts_ = true);
  if (flags & kSerDtrOn) d.setDtr(dtr_ = true);
  if (flags & kSerRtsOff) d.setRts(rts_ = false);
  if (flags & kSerDtrOff) d.setDtr(dtr_ = false);
  if (flags & kSerBreakOn) d.setBreak(break_ = true);
  if (flags & kSerBreakOff) d.setBreak(break_ = false);
  if (flags & kSerActAsXonReceived) {
    d.flow(platform::FlowAction::ResumeOutput);
    xoffHeld_ = false;
  }
  if (flags & kSerActAsXoffReceived) {
    d.flow(platform::FlowAction::SuspendOutput);
    xoffHeld_ = true;
  }
  if (flags & kSerSendXon) {
    d.flow(platform::FlowAction::SendXon);
    xoffSent_ = false;
  }
  if (flags & kSerSendXoff) {
    d.flow(platform::FlowAction::SendXoff);
    xoffSent_ = true;
  }
  switch (flags & kSerQueryMask) {
    case kSerQueryRts: return rts_;
    case kSerQueryDtr: return dtr_;
    case kSerQueryCts: return d.modemStatus().cts;
    case kSerQueryDsr: return d.modemStatus().dsr;
    case kSerQueryBreakReceived: return breakReceived_;
    case kSerQueryRing: return d.modemStatus().ring;
    case kSerQueryRlsd: return d.modemStatus().rlsd;
    case kSerQueryBreak: return break_;
    default: return 0;
  }
}

uint32_t SerialPort::state() {
  lineMonitor().moveToTrace();
  std::lock_guard lock(callMutex_);
  if (!device_) return 0;
  readErrors();
  uint32_t bits = std::exchange(errorBits_, 0);
  {
    std::lock_guard queueLock(queueMutex_);
    if (queued_.size() >= outQueue_) bits |= kSerStateTxFull;
  }
  const platform::ModemStatus lines = device_->modemStatus();
  switch (accepted_.handshake) {
    case 1:
      if (lines.present && !lines.cts) bits |= kSerStateTxHeld;
      break;
    case 2:
      if (xoffHeld_ || heldByXoff()) bits |= kSerStateTxHeld;
      if (xoffSent_) bits |= kSerStateXoffSent;
      break;
    case 3:
      if (lines.present && !lines.dsr) bits |= kSerStateTxHeld;
      break;
    default: break;
  }
  if (hungUp_) bits |= kSerStateTxHeld;
  return bits;
}

}  // namespace vesk
