#include "foundation/trace_client.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "foundation/never_destroyed.h"
#include "foundation/profile.h"
#include "platform/clock.h"
#include "platform/peer_credentials.h"

namespace {

constexpr uint32_t kPollIntervalMs = 10000;
constexpr size_t kMaxPipeName = 260;
constexpr size_t kFirstFormatBuffer = 4096;

using trace_wire::getU32;
using trace_wire::putU32;

constexpr uint8_t kTextCommand[1] = {trace_wire::kText};
constexpr uint8_t kZeros[2] = {0, 0};

std::span<const uint8_t> asBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace

CTraceClient::CTraceClient(PipeNameSource pipeName, TraceClientOptions options)
    : pipeNameSource_(std::move(pipeName)),
      options_(options),
      lastPoll_(platform::tickCount() - kPollIntervalMs) {}

CTraceClient::~CTraceClient() { close(); }

void CTraceClient::close() {
  closed_.store(true);
  CCritSectGuard guard(&section_, true);
  dropPipe();
  mask_.store(0);
}

uint32_t CTraceClient::GetMask() {
  if (closed_.load()) return 0;
  std::call_once(nameOnce_, [this] {
    pipeName_ = pipeNameSource_ ? pipeNameSource_() : std::string();
    if (pipeName_.size() > kMaxPipeName) pipeName_.resize(kMaxPipeName);
  });
  // The reply is looked for at most once a millisecond: callers ask for the mask before every
  // byte they might trace, and a viewer that does not answer must not cost a system call each
  // time. (The steady clock, not the tick source: this limits calls, it times nothing.)
  if (queryPending_.load(std::memory_order_relaxed)) {
    const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                           std::chrono::steady_clock::now().time_since_epoch()).count();
    if (lastReplyLook_.exchange(ms, std::memory_order_relaxed) != ms) takeReply();
  }
  const uint32_t now = platform::tickCount();
  if (now - lastPoll_.load() < kPollIntervalMs) return mask_.load();
  lastPoll_.store(now);
  poll();
  return mask_.load();
}

// Opens the pipe when needed and asks for the mask; the reply is taken by a later GetMask.
void CTraceClient::poll() {
  CCritSectGuard guard(&section_, true);
  if (closed_.load()) return;
  if (!pipe_.isOpen()) pipe_ = platform::openPipe(pipeName_);
  if (!pipe_.isOpen()) {
    mask_.store(0);
    return;
  }
  // One query at a time: a viewer that has not answered the last one is not asked again, so
  // that every reply answers the query before it.
  if (queryPending_.load()) return;
  const uint8_t query[1] = {trace_wire::kQuery};
  switch (pipe_.writeNow({query})) {
    case platform::PipeStatus::Ok:
      queryPending_.store(true);
      takeReply();  // a viewer on another processor may have answered already
      return;
    case platform::PipeStatus::Busy:
      return;  // the viewer does not read: asked again at the next poll, the mask stays
    default:
      dropPipe();  // the mask stays until a send finds no pipe
      return;
  }
}

void CTraceClient::takeReply() {
  CCritSectGuard guard(&section_, true);
  if (!queryPending_.load() || !pipe_.isOpen()) return;
  uint8_t reply[trace_wire::kReplySize];
  const auto r = pipe_.read(reply, 0);
  switch (r.status) {
    case platform::PipeStatus::TimedOut:
      return;  // not yet
    case platform::PipeStatus::Ok:
      if (r.size >= 4) mask_.store(getU32(reply));
      peerMaximum_.store(r.size == trace_wire::kReplySize ? getU32(reply + 4) : trace_wire::kLegacyPeerMaximum);
      break;
    case platform::PipeStatus::Closed:
    case platform::PipeStatus::Failed:
      dropPipe();
      break;
    default:
      break;  // a reply that is no reply (too long) changes nothing
  }
  queryPending_.store(false);
}

void CTraceClient::dropPipe() {
  // A reply left unread would make the kernel reset the connection, and the viewer would lose
  // the records it has not read yet (the last words of a program that ends, say): nothing more
  // may come in once the pipe is shut down, and what came is read away before it is closed.
  pipe_.shutdown();
  uint8_t unread[trace_wire::kReplySize];
  for (platform::PipeStatus status = platform::PipeStatus::Ok;
       status == platform::PipeStatus::Ok || status == platform::PipeStatus::TooLong;) {
    status = pipe_.isOpen() ? pipe_.read(unread, 0).status : platform::PipeStatus::Closed;
  }
  pipe_.close();
  queryPending_.store(false);
  textOpen_ = false;  // a new connection starts a new text
}

bool CTraceClient::writeRecord(std::initializer_list<std::span<const uint8_t>> parts, Loss loss) {
  if (closeGap() && written(pipe_.writeNow(parts))) return true;
  if (pipe_.isOpen()) {  // the viewer is gone otherwise: nobody to tell what is missing
    lost_.lines += loss.lines;
    lost_.bytes += loss.bytes;
  }
  return false;
}

bool CTraceClient::written(platform::PipeStatus status) {
  if (status == platform::PipeStatus::Ok) return true;
  if (status != platform::PipeStatus::Busy) dropPipe();
  return false;
}

bool CTraceClient::closeGap() {
  if (textOpen_) {
    // An empty last piece ends the text the viewer is still joining.
    const uint8_t end[2] = {trace_wire::kText, 0};
    if (!written(pipe_.writeNow({end}))) return false;
    textOpen_ = false;
  }
  if (lost_.lines == 0 && lost_.bytes == 0) return true;
  char marker[160];
  const int length = std::snprintf(marker, sizeof marker, kTraceDroppedFormat, lost_.lines,
                                   static_cast<unsigned long long>(lost_.bytes));
  const std::string_view text(marker, static_cast<size_t>(std::clamp(length, 0, int{sizeof marker} - 1)));
  if (!written(pipe_.writeNow({kTextCommand, asBytes(text), {kZeros, 2}}))) return false;
  lost_ = {};
  return true;
}

void CTraceClient::sendRecord(std::initializer_list<std::span<const uint8_t>> parts, Loss loss) {
  CCritSectGuard guard(&section_, true);
  if (!pipe_.isOpen()) {
    if (options_.clearMaskWithoutPipe) mask_.store(0);
    return;
  }
  writeRecord(parts, loss);
}

void CTraceClient::SendText(const char* text) {
  if (!text || closed_.load()) return;
  const std::string_view view(text);
  if (options_.wholeShortTexts && view.size() + 1 < trace_wire::kTextPiece) {
    sendRecord({kTextCommand, asBytes(view), {kZeros, 1}}, {.lines = 1, .bytes = 0});
    return;
  }
  sendTextPieces(view);
}

// The text, its NUL and one more 0 are cut into pieces of 30000 bytes; every message but the
// last carries a full piece, so the viewer joins until it sees a shorter one. All pieces go in
// one hold of the lock, so that texts of two threads never interleave. Nothing is allocated:
// a crash handler sends its last words this way.
void CTraceClient::sendTextPieces(std::string_view text) {
  const size_t total = text.size() + 2;
  CCritSectGuard guard(&section_, true);
  if (!pipe_.isOpen()) {
    if (options_.clearMaskWithoutPipe) mask_.store(0);
    return;
  }
  for (size_t offset = 0; offset < total; offset += trace_wire::kTextPiece) {
    const size_t length = std::min(trace_wire::kTextPiece, total - offset);
    const std::string_view part = offset < text.size() ? text.substr(offset, length) : std::string_view();
    if (!writeRecord({kTextCommand, asBytes(part), {kZeros, length - part.size()}}, {.lines = 1, .bytes = 0})) {
      // The viewer has the start of the text and keeps joining: the rest of it is lost, and
      // the next record that goes ends it first.
      if (offset > 0 && pipe_.isOpen()) textOpen_ = true;
      return;
    }
  }
}

void CTraceClient::sendFixed(uint8_t command, uint32_t value) {
  uint8_t record[5] = {command};
  putU32(record + 1, value);
  sendRecord({record});
}

void CTraceClient::SendByte(bool sent, uint8_t byte) {
  const uint8_t record[2] = {sent ? trace_wire::kSentByte : trace_wire::kReceivedByte, byte};
  sendRecord({record}, {.lines = 0, .bytes = 1});
}

void CTraceClient::SendBlock(bool sent, uint32_t length, const uint8_t* bytes) {
  if (!bytes && length != 0) return;
  if (peerMaximum() <= trace_wire::kLegacyPeerMaximum) {
    for (uint32_t i = 0; i < length; ++i) SendByte(sent, bytes[i]);
    return;
  }
  // The viewer drops a connection whose message exceeds its buffer, so a large block goes as
  // several block records.
  uint32_t offset = 0;
  do {
    const uint32_t part = std::min<uint32_t>(length - offset, trace_wire::kMaxBlockData);
    uint8_t head[5] = {sent ? trace_wire::kSentBlock : trace_wire::kReceivedBlock};
    putU32(head + 1, part);
    sendRecord({head, {bytes + offset, part}}, {.lines = 0, .bytes = part});
    offset += part;
  } while (offset < length);
}

void CTraceClient::SendAttribute(uint32_t attribute) { sendFixed(trace_wire::kAttribute, attribute); }

void CTraceClient::SendLevel(uint32_t level) { sendFixed(trace_wire::kChannel, level); }

void CTraceClient::SendClear() {
  const uint8_t record[1] = {trace_wire::kClear};
  sendRecord({record});
}

std::optional<std::string> formatTraceText(size_t limit, const char* format, va_list args) {
  if (!format) return std::nullopt;
  char first[kFirstFormatBuffer];
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(first, sizeof first, format, copy);
  va_end(copy);
  if (needed < 0) return std::nullopt;
  const size_t withNul = static_cast<size_t>(needed) + 1;
  if (withNul <= sizeof first) return std::string(first, static_cast<size_t>(needed));
  size_t size = sizeof first;
  while (size < withNul) size *= 2;
  if (size > limit) return std::nullopt;
  std::string text(static_cast<size_t>(needed), '\0');
  va_copy(copy, args);
  std::vsnprintf(text.data(), withNul, format, copy);
  va_end(copy);
  return text;
}

// ---- the process-wide client ----

namespace {

// "\\SERVER\pipe\Quillane.KIVO4", SERVER from the program's own settings file.
std::string profilePipeName() {
  return "\\\\" + CProfile().GetString("KIVO", "TraceServer", ".") + "\\pipe\\Quillane.KIVO4";
}


void closeAtExit() { theTraceClient().close(); }

}  // namespace

CTraceClient& theTraceClient() {
  // Never destroyed: objects destroyed at exit after it was closed may still call the Trace
  // functions, and find a closed client rather than freed memory.
  static NeverDestroyed<CTraceClient> client(profilePipeName);
  static const bool registered = (std::atexit(closeAtExit), true);
  (void)registered;
  return client.get();
}

uint32_t TraceGetMask() { return theTraceClient().GetMask(); }
void TraceSendText(const char* text) { theTraceClient().SendText(text); }
void TraceSendByte(bool sent, uint8_t byte) { theTraceClient().SendByte(sent, byte); }
void TraceSendBlock(bool sent, uint32_t length, const uint8_t* bytes) {
  theTraceClient().SendBlock(sent, length, bytes);
}
void TraceSendAttribute(uint32_t attribute) { theTraceClient().SendAttribute(attribute); }
void TraceSendLevel(uint32_t level) { theTraceClient().SendLevel(level); }
void TraceSendClear() { theTraceClient().SendClear(); }

namespace {

void sendFormatted(const char* format, va_list args) {
  if (auto text = formatTraceText(theTraceClient().options().formatLimit, format, args)) TraceSendText(text->c_str());
}

void printfAlert(uint32_t level, uint32_t attribute, const char* format, va_list args) {
  if ((level & TraceGetMask()) == 0) return;
  TraceSendLevel(level);
  TraceSendAttribute(attribute);
  sendFormatted(format, args);
}

}  // namespace

void TracePrintf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  sendFormatted(format, args);
  va_end(args);
}

void TracePrintfLevel(uint32_t level, const char* format, ...) {
  if ((level & TraceGetMask()) != level) return;
  TraceSendLevel(level);
  va_list args;
  va_start(args, format);
  sendFormatted(format, args);
  va_end(args);
}

void TraceText(int n, const char* text) {
  if (n < 1 || n > 16) return;
  if (TraceGetMask() & (0x10000u << (n - 1))) TraceSendText(text);
}

void TracePrintfAlert(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  printfAlert(level, 255, format, args);
  va_end(args);
}

void TracePrintfAlertInverse(uint32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  printfAlert(level, 0x800000FF, format, args);
  va_end(args);
}

namespace {

void tracePeerRefusal(const platform::PeerRefusal& refusal) {
  // Whatever the mask, and before the viewer has answered a first query: the call connects when
  // a poll is due, and the sends go wherever a viewer is connected.
  TraceGetMask();
  TraceSendAttribute(255);
  TraceSendText((platform::refusalText(refusal) + "\n").c_str());
}

}  // namespace

void TracePeerRefusals() { platform::setPeerRefusalReporter(&tracePeerRefusal); }
