// One open COM port: its device, the accepted record, the bytes queued for its writer thread,
// the look-ahead byte, and the line states and errors the caller asked for or has not yet seen.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "commlib/serial.h"
#include "platform/serial.h"

namespace vesk {

// Owned by the port table from SerOpen to SerClose; each export holds it (shared) for the
// length of one call, so a SerClose from another thread never pulls it from under a caller.
// Caller-side state is guarded by callMutex_; the queued bytes are shared with the writer
// thread under queueMutex_, and the writer never takes callMutex_. Only a caller holding
// callMutex_ adds to the queue, so one that found the queue empty and the writer idle may write
// to the device itself until it lets go: bytes keep their order.
class SerialPort {
 public:
  SerialPort(std::unique_ptr<platform::SerialDevice> device, const SerialParams& accepted);
  ~SerialPort();
  SerialPort(const SerialPort&) = delete;
  SerialPort& operator=(const SerialPort&) = delete;

  // Applies the accepted record's queue sizes and line settings, resets the lines and starts
  // the writer thread. kSerRefused when the driver refused the sizes or the settings.
  uint32_t start();
  // Applies a corrected record (SerSetParams): queue sizes when they changed, then, when the
  // record differs from the accepted one, the line settings and a reset. kSerRefused or 0.
  uint32_t setParams(const SerialParams& corrected);
  SerialParams params();
  // Drops RTS and DTR, discards what is queued, stops and joins the writer thread and closes
  // the device. Later calls on this port do nothing.
  void close();
  bool closed();

  // ---- sending ----
  // What counts against the output queue's size when nothing is queued: nothing (a single
  // character) or what the driver still holds (a buffer, as sendReady reports the room).
  enum class Room { QueueOnly, WithDriver };
  // Takes as many of bytes as there is room for and returns how many it took. While nothing is
  // queued or being written and output is not held, they go straight to the device as far as it
  // takes them without waiting; the rest is queued for the writer thread, behind them.
  size_t send(std::span<const uint8_t> bytes, Room room);
  int32_t sendReady();
  // A count that grows whenever the writer takes queued bytes or finishes writing them.
  uint64_t writerProgress();
  // Waits until the writer made progress since seen (room may have come), the port is closing,
  // or timeout passed: a sender waiting for room goes on as soon as there is some.
  void waitForWriter(uint64_t seen, std::chrono::microseconds timeout);
  bool sendDone();
  void sendFlush();

  // ---- receiving ----
  // A caller polling for bytes looks for a far end that hung up at most this often (SerState,
  // SerSendReady and SerControl look every time). The look is a poll() of the device, and a tty
  // answers it only once the kernel's worker has delivered the bytes in its hands: a poller that
  // runs real-time would wait on that ordinary-priority worker at every look.
  static constexpr std::chrono::milliseconds kHangUpLookInterval{100};
  int32_t receiveReady();
  // Consumes the look-ahead byte, if one is held.
  std::optional<uint8_t> take();
  // The look-ahead byte after receiveReady(), without consuming it.
  std::optional<uint8_t> peek();
  int32_t receive(std::span<uint8_t> buffer);
  void receiveFlush();

  // ---- lines ----
  int32_t control(uint32_t flags);
  uint32_t state();

 private:
  uint32_t applyQueueSizes(const SerialParams& p);
  bool applySettings(const SerialParams& p);
  void resetLines();
  void readErrors(bool lookForHangUp = true);
  bool heldByXoff();
  int32_t roomLocked();  // with callMutex_ held and the device open
  void writerLoop();

  std::mutex callMutex_;
  std::unique_ptr<platform::SerialDevice> device_;  // null once closed
  SerialParams accepted_;
  std::optional<uint8_t> lookAhead_;
  uint32_t errorBits_ = 0;  // line errors since the last SerState
  platform::LineCounters seenCounters_;
  bool breakReceived_ = false;  // in the error status read last
  bool rts_ = true;
  bool dtr_ = true;
  bool break_ = false;
  bool xoffHeld_ = false;  // output suspended as if an XOFF had been received
  bool xoffSent_ = false;
  bool hungUp_ = false;  // the far end hung up; reported once, held until the port is closed
  std::chrono::steady_clock::time_point hangUpLooked_{};  // the receive path's last look
  std::optional<uint32_t> lastOutCount_;  // the driver's output count when a write last waited

  std::mutex queueMutex_;
  std::condition_variable wake_;
  std::condition_variable progressed_;  // the writer took or wrote bytes; waited on by senders
  uint64_t progress_ = 0;
  std::vector<uint8_t> queued_;  // bytes not yet taken by the writer
  uint32_t outQueue_ = 0;        // room for queued_
  bool writing_ = false;
  bool stopping_ = false;
  std::thread writer_;
};

}  // namespace vesk
