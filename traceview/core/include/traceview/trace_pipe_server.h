// The server end of the trace pipe "\\.\pipe\Quillane.KIVO4": a listener thread hands out pipe
// instances (at most 255 at a time) and one reader thread per client decodes its messages and
// hands them to the trace window.
//
// Messages (integers little-endian): 2 query, answered with 8 bytes (u32 mask, u32 480);
// 3 clear; 4 text (pieces of 30000 bytes, the last ends with a NUL); 5 attribute u32;
// 6 character; 7/8 received/sent byte; 9 channel u32; 10 user-trace names (XML, NUL-ended);
// 11/12 received/sent block (u32 length, bytes); any other first byte: the whole message is
// plain text. A message above 32000 bytes ends its connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "foundation/trace_wire.h"
#include "platform/pipe.h"
#include "traceview/trace_window.h"

inline constexpr uint32_t kTracePeerMaximum = trace_wire::kPeerMaximum;  // block records are understood
inline constexpr int kTracePipeInstances = 255;
inline constexpr size_t kTraceMessageLimit = trace_wire::kMaxMessage;
// What a reader collects of a burst before it hands the records to the window in one go: room
// for one more message of the largest size, 64 KB a client.
inline constexpr size_t kTraceReaderBatch = 2 * kTraceMessageLimit;

// Decodes one message and hands it to the window; a query is answered on the instance itself
// with mask. Records shorter than their layout (commands 5 to 9) are dropped.
void DispatchTraceMessage(platform::PipeConnection& instance, TraceWindow& window, std::span<const uint8_t> message,
                          uint32_t mask);

// Joins the pieces of a long text as the view does: each text record adds its text (up to its
// NUL, at most all but the last byte); a record of fewer than 30000 bytes with its NUL completes
// the text, and an empty record is an empty text. A text growing beyond kMaxText bytes is
// dropped: the piece that crosses the limit gives the marker line kDroppedMarker instead, the
// rest of that text is swallowed, and memory stays bounded whatever a client sends. Owned by
// the window thread.
class TraceTextJoiner {
 public:
  static constexpr size_t kMaxText = 1024 * 1024;
  static constexpr char kDroppedMarker[] = "[trace text dropped: longer than 1048576 bytes]\n";

  std::optional<std::string> add(std::span<const uint8_t> data);
  size_t pendingSize() const { return pending_.size(); }
  // True between the first full piece of a text and its last piece.
  bool joining() const { return !pending_.empty() || dropping_; }

 private:
  std::string pending_;
  bool dropping_ = false;
};

// Owned by the window thread (the view). The window is called from reader threads; see
// TraceWindow. stop() ends the listener and every reader and waits for them; it must not run on
// the thread that a reader is waiting for (close a WindowThreadBridge first).
class TracePipeServer {
 public:
  explicit TracePipeServer(TraceWindow& window, std::string pipeName = trace_wire::kDefaultPipeName);
  ~TracePipeServer();
  TracePipeServer(const TracePipeServer&) = delete;
  TracePipeServer& operator=(const TracePipeServer&) = delete;

  // Starts the listener thread (once).
  void start();
  void stop();

  // The mask the query reply carries; set by the window thread, read by readers without a lock.
  void setTraceMask(uint32_t mask) { mask_.store(mask, std::memory_order_relaxed); }
  uint32_t traceMask() const { return mask_.load(std::memory_order_relaxed); }

  // False once the listener has ended: no client is accepted any more for the rest of the run.
  bool listening() const { return listening_.load(); }
  int connectedClients() const;

 private:
  struct Reader {
    platform::PipeConnection instance;
    std::thread thread;
    std::atomic<bool> finished{false};
  };

  void TracePipeListenerThread();
  void TracePipeReaderThread(Reader& reader);
  void reapFinishedReaders();

  TraceWindow& window_;
  std::string pipeName_;
  std::atomic<uint32_t> mask_{0};
  std::atomic<bool> listening_{false};
  mutable std::mutex mutex_;  // guards listener_ and readers_
  std::unique_ptr<platform::PipeListener> listener_;
  std::list<Reader> readers_;
  std::thread listenerThread_;
  bool stopping_ = false;
};
