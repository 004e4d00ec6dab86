// The client end of the trace pipe: records for the trace viewer, sent by any thread of the
// process. One process-wide client (theTraceClient) serves the Trace* functions; the mask it
// polls from the viewer decides what callers bother to format and send.
//
// Records on the wire (every record is one pipe message; see trace_wire.h):
//   2 query (reply: u32 mask, u32 peer maximum)   3 clear   4 text piece   5 attribute u32
//   7/8 received/sent byte   9 channel u32   11/12 received/sent block: u32 length, bytes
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
  // How long a send or the reply to a query may wait for a viewer that does not read.
  int viewerTimeoutMs = 1000;
};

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

  // The viewer's trace mask. Polls (opening the pipe when needed) at most every 10000 ms and
  // returns the cached mask in between; 0 while no viewer is there and after close().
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
  void poll();
  void sendRecord(std::initializer_list<std::span<const uint8_t>> parts);
  void sendTextPieces(std::string_view text);
  void sendFixed(uint8_t command, uint32_t value);
  void dropPipe();

  PipeNameSource pipeNameSource_;
  TraceClientOptions options_;
  std::atomic<bool> closed_{false};
  std::atomic<uint32_t> lastPoll_;
  std::atomic<uint32_t> mask_{0};
  std::atomic<uint32_t> peerMaximum_{trace_wire::kLegacyPeerMaximum};
  std::once_flag nameOnce_;
  std::string pipeName_;
  CCriticalSection section_;
  platform::PipeConnection pipe_;  // guarded by section_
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
