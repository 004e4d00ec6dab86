#include "isdnctl/trace_window.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "foundation/never_destroyed.h"
#include "platform/copy_data.h"
#include "platform/window_endpoint.h"

namespace quandel {
namespace {

constexpr uint32_t kCommandQuery = 2;
constexpr uint32_t kCommandChar = 6;
constexpr uint32_t kCommandReceivedByte = 7;
constexpr uint32_t kCommandSentByte = 8;
constexpr uint32_t kCommandLevel = 9;
constexpr uint32_t kCopyDataText = 4;

// What the viewer misses when messages are dropped.
struct Loss {
  uint32_t lines = 0;
  uint64_t bytes = 0;

  bool empty() const { return lines == 0 && bytes == 0; }
  void add(const Loss& other) {
    lines += other.lines;
    bytes += other.bytes;
  }
};

// One message for the viewer: what it carries, and what was dropped just before it (a marker
// line goes first then).
struct Queued {
  platform::WindowMessage message;
  bool query = false;
  Loss carries;
  Loss gapBefore;
};

platform::WindowMessage command(uint32_t code, int64_t value) {
  platform::WindowMessage message;
  message.message = kTraceWindowMessage;
  message.wParam = code;
  message.lParam = value;
  return message;
}

platform::WindowMessage textBlock(std::string_view text) {
  std::string block(text);
  block.push_back('\0');
  return platform::copyDataMessage(0, kCopyDataText, block);
}

// The queue of messages for the viewer and the thread that sends them. One per process, never
// destroyed (the thread may still wait for a viewer when the process ends). The callers' side
// (query, post, flush) runs on any thread and never waits for the viewer; the thread owns the
// sending; queue, state and counts are shared under mutex_.
class WindowTraceQueue {
 public:
  uint32_t query() {
    std::lock_guard lock(mutex_);
    if (!started_) {
      // Its code stays loaded: the control's module is never unloaded (-z nodelete).
      std::thread([this] { run(); }).detach();
      started_ = true;
    }
    if (!queryQueued_) {
      queryQueued_ = true;
      queue_.push_back({command(kCommandQuery, 0), true, {}, {}});
      changed_.notify_one();
    }
    return viewer_ == Viewer::kNone ? 0 : mask_;
  }

  bool viewerKnown() {
    std::lock_guard lock(mutex_);
    return viewer_ != Viewer::kNone;
  }

  void post(platform::WindowMessage message, Loss carries) {
    std::lock_guard lock(mutex_);
    if (viewer_ == Viewer::kNone) return;
    if (viewer_ == Viewer::kStalled || queue_.size() >= kTraceWindowQueueBound) {
      lost_.add(carries);
      return;
    }
    queue_.push_back({std::move(message), false, carries, std::exchange(lost_, {})});
    changed_.notify_one();
  }

  bool flush(int timeoutMs) {
    std::unique_lock lock(mutex_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return queue_.empty() && !busy_; });
  }

 private:
  enum class Viewer { kNone, kAnswering, kStalled };

  void run() {
    std::unique_lock lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return !queue_.empty(); });
      Queued next = std::move(queue_.front());
      queue_.pop_front();
      busy_ = true;
      lock.unlock();
      platform::SendFailure failure;
      std::optional<int64_t> answer;
      const bool gapTold = next.gapBefore.empty() || (answer = sendMarker(next.gapBefore, failure)).has_value();
      if (gapTold) answer = send(next, failure);
      lock.lock();
      if (next.query) queryQueued_ = false;
      if (answer) {
        if (next.query) answered(static_cast<uint32_t>(*answer), lock);
      } else {
        if (!gapTold) lost_.add(next.gapBefore);
        failed(failure.kind, next.carries);
      }
      busy_ = false;
      idle_.notify_all();
    }
  }

  // The message, and a text answered with 0 again character by character. Thread only.
  std::optional<int64_t> send(const Queued& queued, platform::SendFailure& failure) {
    const auto answer = platform::WindowEndpoint::send(kTraceWindowTitle, queued.message, kTraceWindowTimeoutMs, &failure);
    if (!answer || *answer != 0 || !platform::copyDataOf(queued.message)) return answer;
    const std::string& block = queued.message.payload;
    for (size_t i = 0; i + 1 < block.size(); ++i) {
      const auto handled = platform::WindowEndpoint::send(
          kTraceWindowTitle, command(kCommandChar, static_cast<uint8_t>(block[i])), kTraceWindowTimeoutMs, &failure);
      if (!handled) return handled;
    }
    return answer;
  }

  std::optional<int64_t> sendMarker(const Loss& gap, platform::SendFailure& failure) {
    char marker[160];
    std::snprintf(marker, sizeof marker, kTraceWindowDroppedFormat, gap.lines, static_cast<unsigned long long>(gap.bytes));
    return send({textBlock(marker), false, {}, {}}, failure);
  }

  // A query was answered: the viewer is there (again), and first hears what it missed.
  void answered(uint32_t mask, std::unique_lock<std::mutex>& lock) {
    mask_ = mask;
    viewer_ = Viewer::kAnswering;
    if (lost_.empty()) return;
    const Loss gap = std::exchange(lost_, {});
    lock.unlock();
    platform::SendFailure failure;
    const bool told = sendMarker(gap, failure).has_value();
    lock.lock();
    if (!told) {
      lost_.add(gap);
      failed(failure.kind, {});
    }
  }

  // No answer: without a viewer nothing is kept; a viewer that does not answer in time loses
  // what waits for it and what comes until it answers a query again.
  void failed(platform::SendFailure::Kind kind, const Loss& carries) {
    if (kind != platform::SendFailure::Kind::kNoAnswer) {
      viewer_ = Viewer::kNone;
      mask_ = 0;
      lost_ = {};
      queue_.clear();
      queryQueued_ = false;
      return;
    }
    viewer_ = Viewer::kStalled;
    lost_.add(carries);
    for (const Queued& waiting : queue_) {
      lost_.add(waiting.carries);
      lost_.add(waiting.gapBefore);
    }
    queue_.clear();
    queryQueued_ = false;
  }

  std::mutex mutex_;
  std::condition_variable changed_;  // the queue has a message
  std::condition_variable idle_;     // the thread has finished one
  std::deque<Queued> queue_;
  bool started_ = false;
  bool busy_ = false;
  bool queryQueued_ = false;  // a query waits or is under way
  Viewer viewer_ = Viewer::kNone;
  uint32_t mask_ = 0;
  Loss lost_;  // dropped since the viewer last answered
};

WindowTraceQueue& queue() {
  static NeverDestroyed<WindowTraceQueue> queue;
  return queue.get();
}

}  // namespace

uint32_t TraceWindowQuery() { return queue().query(); }

void TraceWindowText(std::string_view text) { queue().post(textBlock(text), {.lines = 1}); }

void TraceWindowPrintf(const char* format, ...) {
  if (!queue().viewerKnown()) return;
  char buffer[kTraceWindowPrintfLimit];
  va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (written < 0) return;
  TraceWindowText(buffer);
}

void TraceWindowByte(bool sent, uint8_t byte) {
  queue().post(command(sent ? kCommandSentByte : kCommandReceivedByte, byte), {.bytes = 1});
}

void TraceWindowLevel(uint32_t value) { queue().post(command(kCommandLevel, value), {}); }

bool TraceWindowFlush(int timeoutMs) { return queue().flush(timeoutMs); }

}  // namespace quandel
