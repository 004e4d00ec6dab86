// The trace view as the pipe readers see it: every decoded trace message is handed to it, and
// the reader waits until the window thread has handled it, so that all drawing, logging and
// settings stay on the window thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <span>

// The window message that carries a command record to the view when it comes from outside the
// pipe (a program that sends window messages directly): wParam is the command, lParam its
// value, as traceCommand() takes them; text, names and blocks come as copy-data, as copyData().
inline constexpr uint32_t WM_TRACECOMMAND = 0x0400 + 100;  // WM_USER + 100

// Called from reader threads. An implementation either is the view itself, running on the
// window thread (through WindowThreadBridge), or is safe to call from any thread.
class TraceWindow {
 public:
  virtual ~TraceWindow() = default;
  // A command record: 3 (value 0), 5 or 9 (the u32), 6, 7 or 8 (the byte). Returns the result,
  // 0 except for command 2 (a query by window message rather than by pipe), which returns the
  // trace mask.
  virtual uint32_t traceCommand(uint32_t command, uint32_t value) = 0;
  // A data record: kind 4 (text; data ends with a NUL and counts it), 10 (user-trace names,
  // likewise), 11 or 12 (received or sent block). data is valid during the call only.
  virtual bool copyData(uint32_t kind, std::span<const uint8_t> data) = 0;
  // Several records in one hand-over: work calls the operations of the window it is given, in
  // order. Here it runs at once; the bridge runs it on the window thread.
  virtual void batch(const std::function<void(TraceWindow&)>& work) { work(*this); }
};

// Hands every call of a reader thread to the window thread and waits until it has run there,
// as a synchronous window message does. The window thread calls dispatchPending() whenever
// wake() has been called (the application posts an event to itself from wake). Owned by the
// window thread; close() it before the window goes away.
class WindowThreadBridge final : public TraceWindow {
 public:
  WindowThreadBridge(TraceWindow& target, std::function<void()> wake);
  ~WindowThreadBridge() override { close(); }

  uint32_t traceCommand(uint32_t command, uint32_t value) override;
  bool copyData(uint32_t kind, std::span<const uint8_t> data) override;
  void batch(const std::function<void(TraceWindow&)>& work) override;

  // Window thread: runs every call waiting now.
  void dispatchPending();
  // Every waiting and later call returns at once without effect (0 or false), as a message
  // sent to a window that no longer exists fails.
  void close();

 private:
  struct Call {
    std::function<void()> run;
    bool done = false;
  };
  bool hand(Call& call);

  TraceWindow& target_;
  std::function<void()> wake_;
  std::mutex mutex_;
  std::condition_variable doneChanged_;
  std::deque<Call*> pending_;
  bool closed_ = false;
};
