// The client end of the trace pipe: records for the trace viewer, sent by any thread of the
// process. One process-wide client (theTraceClient) serves the Trace* functions; the mask it
// polls from the viewer decides what callers bother to format and send.
//
// Records on the wire (every record is one pipe message; see trace_wire.h):
//   2 query (reply: u32 mask, u32 peer maximum)   3 clear   4 text piece   5 attribute u32
//   7/8 received/sent byte   9 channel u32   11/12 received/sent block: u32 length, bytes
//
// The client never waits for the viewer: the threads that trace read sources, answer intercom
// frames and dispatch lines. It connects without waiting, sends every record without waiting,
// and takes the reply to its mask query whenever it has come (until then the mask stays as it
// was). A record that does not fit because the viewer does not read is dropped and counted; once
// the viewer reads again, one marker line (kTraceDroppedFormat) says how much is missing before
// the next record goes.
#pragma once

#include <atomic>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

// Any thread may call any member; one critical section serialises the pipe. Owned by whoever
// constructs it (the process-wide one lives until the process ends and is never destroyed).
class CTraceClient {
 public:
  using PipeNameSource = std::function<std::string()>;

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

  // Ends tracing for good: closes the pipe; later calls send nothing and GetMask returns 0.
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

  void poll();
  void takeReply();
  void sendRecord(std::initializer_list<std::span<const uint8_t>> parts, Loss loss = {0, 0});
  void sendTextPieces(std::string_view text);
  void sendFixed(uint8_t command, uint32_t value);
  // Sends one record without waiting; false when it was dropped (counted, or the pipe is gone).
  bool writeRecord(std::initializer_list<std::span<const uint8_t>> parts, Loss loss);
  // Before the next record after a gap: ends a text cut short and sends the marker line.
  // False while the viewer still does not read.
  bool closeGap();
  // True for a record that went; drops the pipe when the viewer is gone.
  bool written(platform::PipeStatus status);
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
  CCriticalSection section_;
  // Guarded by section_:
  platform::PipeConnection pipe_;
  Loss lost_{};            // dropped since the viewer last read
  bool textOpen_ = false;  // a text's first pieces went, its last did not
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
