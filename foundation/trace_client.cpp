#include "foundation/trace_client.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "foundation/profile.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kPollIntervalMs = 10000;
constexpr size_t kMaxPipeName = 260;
constexpr size_t kFirstFormatBuffer = 4096;

void putU32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

uint32_t getU32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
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
  pipe_.close();
  mask_.store(0);
}

uint32_t CTraceClient::GetMask() {
  if (closed_.load()) return 0;
  std::call_once(nameOnce_, [this] {
    pipeName_ = pipeNameSource_ ? pipeNameSource_() : std::string();
    if (pipeName_.size() > kMaxPipeName) pipeName_.resize(kMaxPipeName);
  });
  const uint32_t now = platform::tickCount();
  if (now - lastPoll_.load() < kPollIntervalMs) return mask_.load();
  lastPoll_.store(now);
  poll();
  return mask_.load();
}

void CTraceClient::poll() {
  CCritSectGuard guard(&section_, true);
  if (closed_.load()) return;
  if (!pipe_.isOpen()) {
    pipe_ = platform::openPipe(pipeName_);
    pipe_.setSendTimeout(options_.viewerTimeoutMs);
  }
  if (!pipe_.isOpen()) {
    mask_.store(0);
    return;
  }
  const uint8_t query = trace_wire::kQuery;
  if (!pipe_.write({&query, 1})) {
    dropPipe();  // the mask stays until a send finds no pipe
    return;
  }
  uint8_t reply[8];
  const auto r = pipe_.read(reply, options_.viewerTimeoutMs);
  if (r.status == platform::PipeStatus::TimedOut || r.status == platform::PipeStatus::Closed) {
    // A viewer that does not answer within the time-out is treated as gone: a late reply would
    // otherwise be taken for the answer to the next query. The next poll connects again.
    dropPipe();
    return;
  }
  if (r.status != platform::PipeStatus::Ok) return;
  if (r.size >= 4) mask_.store(getU32(reply));
  peerMaximum_.store(r.size == 8 ? getU32(reply + 4) : trace_wire::kLegacyPeerMaximum);
}

void CTraceClient::dropPipe() { pipe_.close(); }

void CTraceClient::sendRecord(std::span<const uint8_t> record) {
  CCritSectGuard guard(&section_, true);
  if (!pipe_.isOpen()) {
    if (options_.clearMaskWithoutPipe) mask_.store(0);
    return;
  }
  if (!pipe_.write(record)) dropPipe();
}

void CTraceClient::SendText(const char* text) {
  if (!text || closed_.load()) return;
  const std::string_view view(text);
  if (options_.wholeShortTexts && view.size() + 1 < trace_wire::kTextPiece) {
    std::vector<uint8_t> record(view.size() + 2);
    record[0] = trace_wire::kText;
    std::copy(view.begin(), view.end(), record.begin() + 1);
    sendRecord(record);
    return;
  }
  sendTextPieces(view);
}

// The text, its NUL and one more 0 are cut into pieces of 30000 bytes; every message but the
// last carries a full piece, so the viewer joins until it sees a shorter one. All pieces go in
// one hold of the lock, so that texts of two threads never interleave.
void CTraceClient::sendTextPieces(std::string_view text) {
  const size_t total = text.size() + 2;
  std::vector<uint8_t> message;
  message.reserve(std::min(total, trace_wire::kTextPiece) + 1);
  CCritSectGuard guard(&section_, true);
  if (!pipe_.isOpen()) {
    if (options_.clearMaskWithoutPipe) mask_.store(0);
    return;
  }
  for (size_t offset = 0; offset < total; offset += trace_wire::kTextPiece) {
    const size_t length = std::min(trace_wire::kTextPiece, total - offset);
    message.assign(1, trace_wire::kText);
    if (offset < text.size()) {
      const size_t fromText = std::min(length, text.size() - offset);
      message.insert(message.end(), text.begin() + offset, text.begin() + offset + fromText);
    }
    message.resize(length + 1, 0);
    if (!pipe_.write(message)) {
      dropPipe();
      return;
    }
  }
}

void CTraceClient::sendFixed(uint8_t command, uint32_t value) {
  uint8_t record[5] = {command};
  putU32(record + 1, value);
  sendRecord(record);
}

void CTraceClient::SendByte(bool sent, uint8_t byte) {
  const uint8_t record[2] = {sent ? trace_wire::kSentByte : trace_wire::kReceivedByte, byte};
  sendRecord(record);
}

void CTraceClient::SendBlock(bool sent, uint32_t length, const uint8_t* bytes) {
  if (!bytes && length != 0) return;
  if (peerMaximum() <= trace_wire::kLegacyPeerMaximum) {
    for (uint32_t i = 0; i < length; ++i) SendByte(sent, bytes[i]);
    return;
  }
  // The viewer drops a connection whose message exceeds its buffer, so a large block goes as
  // several block records.
  std::vector<uint8_t> record;
  uint32_t offset = 0;
  do {
    const uint32_t part = std::min<uint32_t>(length - offset, trace_wire::kMaxBlockData);
    record.assign(5 + part, 0);
    record[0] = sent ? trace_wire::kSentBlock : trace_wire::kReceivedBlock;
    putU32(record.data() + 1, part);
    if (part) std::copy(bytes + offset, bytes + offset + part, record.begin() + 5);
    sendRecord(record);
    offset += part;
  } while (offset < length);
}

void CTraceClient::SendAttribute(uint32_t attribute) { sendFixed(trace_wire::kAttribute, attribute); }

void CTraceClient::SendLevel(uint32_t level) { sendFixed(trace_wire::kChannel, level); }

void CTraceClient::SendClear() {
  const uint8_t record = trace_wire::kClear;
  sendRecord({&record, 1});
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

// Holds the client without ever destroying it: objects destroyed at exit after it was closed
// may still call the Trace functions, and find a closed client rather than freed memory.
union ClientHolder {
  CTraceClient client;
  ClientHolder() : client(profilePipeName) {}
  ~ClientHolder() {}
};

void closeAtExit() { theTraceClient().close(); }

}  // namespace

CTraceClient& theTraceClient() {
  static ClientHolder holder;
  static const bool registered = (std::atexit(closeAtExit), true);
  (void)registered;
  return holder.client;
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
