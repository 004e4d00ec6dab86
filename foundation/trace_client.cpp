#include "foundation/trace_client.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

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

size_t totalSize(std::initializer_list<std::span<const uint8_t>> parts) {
  size_t total = 0;
  for (const auto& part : parts) total += part.size();
  return total;
}

// The marker line, formatted without allocating.
struct Marker {
  char text[160];
  size_t length;
};

Marker formatMarker(uint32_t lines, uint64_t bytes) {
  Marker marker{};
  const int length = std::snprintf(marker.text, sizeof marker.text, kTraceDroppedFormat, lines,
                                   static_cast<unsigned long long>(bytes));
  marker.length = static_cast<size_t>(std::clamp(length, 0, int{sizeof marker.text} - 1));
  return marker;
}

}  // namespace

// The records that wait for the viewer, oldest first, in one ring of bytes allocated when the
// sending thread starts: queueing allocates nothing, so a crash handler's last words may wait
// here too. Each entry is a head (u32 length, u8 kind) and the record's bytes, or, for a
// marker, the lines and data bytes dropped at its place (u32, u64), which grow while it is the
// last entry. A record is taken only while room for one marker stays after it, so a loss can
// always be noted. Guarded by the client's critical section.
class CTraceClient::RecordQueue {
 public:
  explicit RecordQueue(size_t capacity) : ring_(capacity) {}

  bool empty() const { return used_ == 0; }
  // Room for records of these sizes in all (and a marker after them). After a loss, records are
  // taken again only once the viewer has read half the queue: until then whatever comes goes
  // into the same gap, so that a viewer that does not read gets one marker, not one per record
  // that happened to be small enough.
  bool fits(size_t bytes, size_t records = 1) const {
    if (lastMarker_ != kNone && used_ > ring_.size() / 2) return false;
    return used_ + bytes + records * kHead + kMarkerEntry <= ring_.size();
  }
  void push(Parts parts) {
    const size_t size = totalSize(parts);
    putHead(static_cast<uint32_t>(size), kRecord);
    for (const auto& part : parts) put(part);
    lastMarker_ = kNone;
  }
  // Counts what was dropped at the end of the queue: in the marker there, or in a new one.
  void noteLoss(Loss loss) {
    if (lastMarker_ == kNone) {
      lastMarker_ = (head_ + used_) % ring_.size();
      putHead(kMarkerData, kMarker);
      const uint8_t zeros[kMarkerData] = {};
      put(zeros);
    }
    Loss counted = markerAt(lastMarker_);
    counted.lines += loss.lines;
    counted.bytes += loss.bytes;
    uint8_t data[kMarkerData];
    putU32(data, counted.lines);
    putU32(data + 4, static_cast<uint32_t>(counted.bytes));
    putU32(data + 8, static_cast<uint32_t>(counted.bytes >> 32));
    write((lastMarker_ + kHead) % ring_.size(), data);
  }

  // The oldest entry: a record's bytes (in two parts where the ring wraps), or a marker's counts.
  struct Entry {
    bool marker;
    std::span<const uint8_t> first, second;
    Loss loss;
  };
  Entry front() const {
    uint8_t head[kHead];
    read(head_, head);
    const size_t size = getU32(head);
    const size_t at = (head_ + kHead) % ring_.size();
    if (head[4] == kMarker) return {true, {}, {}, markerAt(head_)};
    const size_t first = std::min(size, ring_.size() - at);
    return {false, {ring_.data() + at, first}, {ring_.data(), size - first}, {}};
  }
  void pop() {
    uint8_t head[kHead];
    read(head_, head);
    if (head_ == lastMarker_) lastMarker_ = kNone;
    const size_t entry = kHead + getU32(head);
    head_ = (head_ + entry) % ring_.size();
    used_ -= entry;
  }
  void clear() {
    head_ = used_ = 0;
    lastMarker_ = kNone;
  }

 private:
  static constexpr uint8_t kRecord = 0, kMarker = 1;
  static constexpr size_t kHead = 5;
  static constexpr size_t kMarkerData = 12;
  static constexpr size_t kMarkerEntry = kHead + kMarkerData;
  static constexpr size_t kNone = static_cast<size_t>(-1);

  void putHead(uint32_t size, uint8_t kind) {
    uint8_t head[kHead] = {0, 0, 0, 0, kind};
    putU32(head, size);
    put(head);
  }
  void put(std::span<const uint8_t> bytes) {
    write((head_ + used_) % ring_.size(), bytes);
    used_ += bytes.size();
  }
  // Where the ring wraps, in two parts (an empty part may have no address at all).
  void write(size_t at, std::span<const uint8_t> bytes) {
    const size_t first = std::min(bytes.size(), ring_.size() - at);
    if (first > 0) std::memcpy(ring_.data() + at, bytes.data(), first);
    if (bytes.size() > first) std::memcpy(ring_.data(), bytes.data() + first, bytes.size() - first);
  }
  void read(size_t at, std::span<uint8_t> out) const {
    const size_t first = std::min(out.size(), ring_.size() - at);
    if (first > 0) std::memcpy(out.data(), ring_.data() + at, first);
    if (out.size() > first) std::memcpy(out.data() + first, ring_.data(), out.size() - first);
  }
  Loss markerAt(size_t entry) const {
    uint8_t data[kMarkerData];
    read((entry + kHead) % ring_.size(), data);
    return {getU32(data), getU32(data + 4) | static_cast<uint64_t>(getU32(data + 8)) << 32};
  }

  std::vector<uint8_t> ring_;
  size_t head_ = 0;  // the oldest entry
  size_t used_ = 0;
  size_t lastMarker_ = kNone;  // the marker that is the last entry, if one is
};

CTraceClient::CTraceClient(PipeNameSource pipeName, TraceClientOptions options)
    : pipeNameSource_(std::move(pipeName)),
      options_(options),
      lastPoll_(platform::tickCount() - kPollIntervalMs) {}

CTraceClient::~CTraceClient() { close(); }

void CTraceClient::close() {
  closed_.store(true);
  flushQueue();
  {
    std::lock_guard lock(wakeMutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  std::thread sender;
  int process = 0;
  {
    CCritSectGuard guard(&section_, true);
    sender = std::move(sender_);
    process = senderProcess_;
  }
  if (sender.joinable()) {
    // In a forked child the thread does not exist: nothing to wait for.
    if (process == ::getpid()) {
      sender.join();
    } else {
      sender.detach();
    }
  }
  CCritSectGuard guard(&section_, true);
  dropPipe();
  mask_.store(0);
}

void CTraceClient::flushQueue() {
  // The last words of a program: a viewer that reads gets them; one that takes nothing for a
  // moment does not hold the end.
  constexpr auto kStalled = std::chrono::milliseconds(500);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCloseFlushMs);
  uint64_t sent = sentFromQueue_.load();
  auto progressed = std::chrono::steady_clock::now();
  for (;;) {
    {
      CCritSectGuard guard(&section_, true);
      if (!queue_ || queue_->empty() || !pipe_.isOpen()) return;
    }
    const auto now = std::chrono::steady_clock::now();
    if (sentFromQueue_.load() != sent) {
      sent = sentFromQueue_.load();
      progressed = now;
    }
    if (now >= deadline || now - progressed >= kStalled) return;
    if (hasSender()) {
      wakeSender();
    } else if (!sendQueued()) {
      continue;  // sent all it could: looked at again at once
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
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
  // Allocated here, not when a record must wait (that may be in a crash handler).
  if (!queue_) queue_ = std::make_unique<RecordQueue>(kQueueBytes);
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
  // What waited was for the viewer that is gone: nobody to send it or its marker to.
  if (queue_) queue_->clear();
}

bool CTraceClient::writeRecord(Parts parts, Loss loss) {
  if (queue_ == nullptr || queue_->empty()) {
    switch (pipe_.writeNow(parts)) {
      case platform::PipeStatus::Ok: return true;
      case platform::PipeStatus::Busy: break;
      default:
        dropPipe();  // the viewer is gone: nobody to tell what is missing
        return false;
    }
  }
  if (queue_ == nullptr) return false;
  const bool queued = queue_->fits(totalSize(parts));
  if (queued) {
    queue_->push(parts);
  } else {
    queue_->noteLoss(loss);
  }
  needSender();
  return queued;
}

void CTraceClient::needSender() {
  // Started the first time a record has to wait, not at the connection: a process that never
  // fills the socket (a child forked to die in a test, say) runs no thread for it.
  if (!sender_.joinable() && !closed_.load()) {
    senderProcess_ = ::getpid();
    sender_ = std::thread([this] { runSender(); });
  }
  wakeSender();
}

bool CTraceClient::hasSender() const {
  CCritSectGuard guard(&section_, true);
  return sender_.joinable();
}

void CTraceClient::wakeSender() {
  {
    std::lock_guard lock(wakeMutex_);
    woken_ = true;
  }
  wake_.notify_one();
}

void CTraceClient::runSender() {
  // While records wait for room, the socket is looked at again after a pause: short while the
  // viewer reads, growing to kMaxPause while it takes nothing, so that a viewer stopped for hours
  // costs little.
  constexpr auto kFirstPause = std::chrono::milliseconds(1);
  constexpr auto kMaxPause = std::chrono::milliseconds(20);
  auto pause = kFirstPause;
  bool waiting = false;  // records wait for room
  for (;;) {
    {
      std::unique_lock lock(wakeMutex_);
      const auto woken = [this] { return woken_ || stopping_; };
      if (waiting) {
        wake_.wait_for(lock, pause, woken);
      } else {
        wake_.wait(lock, woken);
      }
      if (stopping_) return;
      woken_ = false;
    }
    const uint64_t sent = sentFromQueue_.load();
    waiting = sendQueued();
    pause = waiting && sentFromQueue_.load() == sent ? std::min(pause * 2, kMaxPause) : kFirstPause;
  }
}

bool CTraceClient::sendQueued() {
  CCritSectGuard guard(&section_, true);
  while (queue_ && !queue_->empty() && pipe_.isOpen()) {
    const RecordQueue::Entry entry = queue_->front();
    platform::PipeStatus status;
    if (entry.marker) {
      const Marker marker = formatMarker(entry.loss.lines, entry.loss.bytes);
      status = pipe_.writeNow({kTextCommand, asBytes({marker.text, marker.length}), {kZeros, 2}});
    } else {
      status = pipe_.writeNow({entry.first, entry.second});
    }
    if (status == platform::PipeStatus::Busy) return true;
    if (status != platform::PipeStatus::Ok) {
      dropPipe();
      return false;
    }
    queue_->pop();
    sentFromQueue_.fetch_add(1);
  }
  return false;
}

void CTraceClient::sendRecord(Parts parts, Loss loss) {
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
// one hold of the lock, so that texts of two threads never interleave, and a text goes whole or
// not at all: it is taken only when the queue has room for every piece that the socket may not
// take at once. Nothing is allocated: a crash handler sends its last words this way.
void CTraceClient::sendTextPieces(std::string_view text) {
  const size_t total = text.size() + 2;
  const size_t pieces = (total + trace_wire::kTextPiece - 1) / trace_wire::kTextPiece;
  CCritSectGuard guard(&section_, true);
  if (!pipe_.isOpen()) {
    if (options_.clearMaskWithoutPipe) mask_.store(0);
    return;
  }
  if (queue_ != nullptr && !queue_->fits(total + pieces, pieces)) {
    // The viewer has not read what waits, or not even the whole queue could hold the text (a
    // viewer drops a joined text that long anyway): it is dropped whole.
    queue_->noteLoss({.lines = 1, .bytes = 0});
    needSender();
    return;
  }
  for (size_t offset = 0; offset < total; offset += trace_wire::kTextPiece) {
    const size_t length = std::min(trace_wire::kTextPiece, total - offset);
    const std::string_view part = offset < text.size() ? text.substr(offset, length) : std::string_view();
    if (!writeRecord({kTextCommand, asBytes(part), {kZeros, length - part.size()}}, {.lines = 1, .bytes = 0})) return;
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
