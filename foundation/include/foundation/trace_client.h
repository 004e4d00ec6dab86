// The client end of the trace pipe: records for the trace viewer, sent by any thread of the
// process. One process-wide client (theTraceClient) serves the Trace* functions; the mask it
// polls from the viewer decides what callers bother to format and send.
//
// Records on the wire (every record is one pipe message; see trace_wire.h):
//   2 query (reply: u32 mask, u32 peer maximum)   3 clear   4 text piece   5 attribute u32
//   7/8 received/sent byte   9 channel u32   11/12 received/sent block: u32 length, bytes
//
// The client never waits for the viewer: the threads that trace read sources, answer intercom
// frames and dispatch lines. It connects without waiting, and takes the reply to its mask query
// whenever it has come (until then the mask stays as it was). A record goes to the pipe at once
// when the socket has room and nothing waits before it; otherwise it waits in the client's queue
// (kQueueBytes), which a thread of the client's own sends as the viewer reads. So a burst (a
// thousand records, a text of 60,000 characters) reaches a viewer that reads, whole. Only what
// does not fit in the queue either, because the viewer does not read, is dropped and counted,
// texts only whole; one marker line (kTraceDroppedFormat) then waits in the queue in its place
// and goes as soon as the viewer has read what came before it, whether more trace comes or not.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>

#include "foundation/crit_sect_guard.h"
#include "foundation/trace_wire.h"
#include "platform/pipe.h"

// How one build of the client differs from the other (the full library client, or the reduced
// copy that the communication library carries).
struct TraceClientOptions {
  // Short texts go whole as one message (text and its NUL) instead of the piece layout (text,
  // NUL and one more 0). Long texts always go in pieces, since the viewer would otherwise take
  // a whole message of 30000 bytes or more for the first piece of a longer text.
  bool wholeShortTexts = false;
  // A send that finds no pipe sets the mask to 0 (full client) or leaves it (reduced copy).
  bool clearMaskWithoutPipe = true;
  // Largest formatting buffer; a longer formatted text is not sent.
  size_t formatLimit = 0xFFFFFFE;
};

// The marker line a viewer that did not read gets before the records that follow the gap:
// the texts (whole or cut) and the data bytes that were dropped.
inline constexpr char kTraceDroppedFormat[] =
    "*** trace: %u lines and %llu data bytes dropped while the viewer did not read ***\n";

// Any thread may call any member; one critical section serialises the pipe and the queue. Owned
// by whoever constructs it (the process-wide one lives until the process ends and is never
// destroyed); its sending thread runs from the first time a record has to wait to close().
class CTraceClient {
 public:
  using PipeNameSource = std::function<std::string()>;
  // What waits for a viewer that does not read as fast as the records come: room for a text
  // that the viewer still joins (1 MiB) with its pieces.
  static constexpr size_t kQueueBytes = 2 * 1024 * 1024;
  // At the end, the queue is given this long at most to reach a viewer that reads.
  static constexpr uint32_t kCloseFlushMs = 1000;

  // pipeName is asked once, at the first poll; its result is cut to 260 bytes.
  explicit CTraceClient(PipeNameSource pipeName, TraceClientOptions options = {});
  ~CTraceClient();
  CTraceClient(const CTraceClient&) = delete;
  CTraceClient& operator=(const CTraceClient&) = delete;

  // The viewer's trace mask. Asks for it (opening the pipe when needed) at most every 10000 ms
  // and takes the reply when it has come; returns the cached mask in between, 0 while no viewer
  // is there and after close(). Never waits for the viewer: the first call after a connection
  // still returns the mask as it was, and a viewer that does not answer keeps it so.
  uint32_t GetMask();
  void SendText(const char* text);
  void SendByte(bool sent, uint8_t byte);
  // Blocks go as block records of at most 31995 bytes each, or byte by byte to an old viewer.
  void SendBlock(bool sent, uint32_t length, const uint8_t* bytes);
  void SendAttribute(uint32_t attribute);
  void SendLevel(uint32_t level);
  void SendClear();

  // Ends tracing for good: gives what waits in the queue at most kCloseFlushMs to reach a viewer
  // that reads (less when it does not read at all), then closes the pipe; later calls send
  // nothing and GetMask returns 0.
  void close();

  // The viewer's second reply value (470 until a full reply was read).
  uint32_t peerMaximum() const { return peerMaximum_.load(std::memory_order_relaxed); }
  const TraceClientOptions& options() const { return options_; }

 private:
  // What a record carries that the viewer would miss if it were dropped.
  struct Loss {
    uint32_t lines;
    uint64_t bytes;
  };
  class RecordQueue;
  using Parts = std::initializer_list<std::span<const uint8_t>>;

  void poll();
  void takeReply();
  void sendRecord(Parts parts, Loss loss = {0, 0});
  void sendTextPieces(std::string_view text);
  void sendFixed(uint8_t command, uint32_t value);
  // Sends one record at once when nothing waits and the socket takes it, else queues it; false
  // when it was dropped (counted, or the pipe is gone).
  bool writeRecord(Parts parts, Loss loss);
  // The sending thread: sends what waits as the viewer reads.
  void runSender();
  bool hasSender() const;
  // Records wait (section_ held): wakes the sending thread, started the first time.
  void needSender();
  // Sends from the queue what the socket takes; true while records wait for room.
  bool sendQueued();
  void wakeSender();
  // Waits until the queue is empty, at most kCloseFlushMs and only while the viewer reads.
  void flushQueue();
  void dropPipe();

  PipeNameSource pipeNameSource_;
  TraceClientOptions options_;
  std::atomic<bool> closed_{false};
  std::atomic<uint32_t> lastPoll_;
  std::atomic<uint32_t> mask_{0};
  std::atomic<uint32_t> peerMaximum_{trace_wire::kLegacyPeerMaximum};
  std::atomic<bool> queryPending_{false};  // a query went and its reply has not been taken
  std::atomic<int64_t> lastReplyLook_{0};  // millisecond of the last look for that reply
  std::once_flag nameOnce_;
  std::string pipeName_;
  mutable CCriticalSection section_;
  // Guarded by section_:
  platform::PipeConnection pipe_;
  std::unique_ptr<RecordQueue> queue_;  // made at the first connection
  // The sending thread, and what wakes it: a record queued, or the end.
  std::thread sender_;
  int senderProcess_ = 0;  // a forked child has no such thread and must not wait for it
  std::mutex wakeMutex_;
  std::condition_variable wake_;
  bool woken_ = false;     // guarded by wakeMutex_
  bool stopping_ = false;  // guarded by wakeMutex_
  std::atomic<uint64_t> sentFromQueue_{0};  // records sent from the queue, for the end's patience
};

// The process-wide client. Its pipe name is "\\" + TraceServer + "\pipe\Quillane.KIVO4", with
// TraceServer from section "KIVO" of the program's own settings file (default "."). It is built
// at first use and never destroyed: at exit it is only closed, so that objects destroyed later
// can still call into it harmlessly.
CTraceClient& theTraceClient();

// Formats printf-style; nullopt when the format fails or the text needs a buffer above limit
// (buffers grow from 4096 bytes by doubling).
std::optional<std::string> formatTraceText(size_t limit, const char* format, va_list args);

// The C-callable front ends, all on theTraceClient().
uint32_t TraceGetMask();
void TraceSendText(const char* text);
void TraceSendByte(bool sent, uint8_t byte);
void TraceSendBlock(bool sent, uint32_t length, const uint8_t* bytes);
void TraceSendAttribute(uint32_t attribute);
void TraceSendLevel(uint32_t level);
void TraceSendClear();

// Connects the platform's refusals of peers of another user (platform/peer_credentials.h) to the
// trace: each becomes a red line naming the layer, the socket and the peer's process and user,
// sent whenever a viewer listens, whatever its mask. Programs call it once at start-up.
void TracePeerRefusals();

// Formats and sends a text; tests no mask (callers test their channel bit first).
void TracePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sends channel and text only when every bit of level is in the mask.
void TracePrintfLevel(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// User trace n (1..16): sends text when bit 0x10000 << (n - 1) is in the mask; other n are ignored.
void TraceText(int n, const char* text);
// Channel, red (or red reverse video), then the text, when any bit of level is in the mask.
void TracePrintfAlert(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
void TracePrintfAlertInverse(uint32_t level, const char* format, ...) __attribute__((format(printf, 2, 3)));
