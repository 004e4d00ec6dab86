#include "traceview/trace_pipe_server.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>
#include <vector>

namespace {

using trace_wire::getU32;

// A client that does not read its query replies must not hold its reader for good.
constexpr int kReplyTimeoutMs = 1000;

// The text from the second byte to its NUL, handed over with the NUL counted. A full piece
// carries no NUL; it is copied so that one can follow.
void sendText(TraceWindow& window, uint32_t kind, std::span<const uint8_t> message) {
  const auto body = message.subspan(1);
  const auto nul = std::find(body.begin(), body.end(), 0);
  if (nul != body.end()) {
    window.copyData(kind, body.first(static_cast<size_t>(nul - body.begin()) + 1));
    return;
  }
  std::vector<uint8_t> text(body.begin(), body.end());
  text.push_back(0);
  window.copyData(kind, text);
}

// A message without a command byte is text as a whole, first byte included.
void sendPlainText(TraceWindow& window, std::span<const uint8_t> message) {
  std::vector<uint8_t> text(message.size() + 1, 0);
  std::copy(message.begin(), message.end(), text.begin());
  window.copyData(trace_wire::kText, text);
}

}  // namespace

void DispatchTraceMessage(platform::PipeConnection& instance, TraceWindow& window, std::span<const uint8_t> message,
                          uint32_t mask) {
  if (message.empty()) return;
  const uint8_t command = message[0];
  switch (command) {
    case trace_wire::kQuery: {
      uint8_t reply[trace_wire::kReplySize];
      trace_wire::putU32(reply, mask);
      trace_wire::putU32(reply + 4, kTracePeerMaximum);
      instance.write(reply);
      return;
    }
    case trace_wire::kClear:
      window.traceCommand(trace_wire::kClear, 0);
      return;
    case trace_wire::kAttribute:
    case trace_wire::kChannel:
      if (message.size() >= 5) window.traceCommand(command, getU32(&message[1]));
      return;
    case trace_wire::kCharacter:
    case trace_wire::kReceivedByte:
    case trace_wire::kSentByte:
      if (message.size() >= 2) window.traceCommand(command, message[1]);
      return;
    case trace_wire::kText:
      sendText(window, trace_wire::kText, message);
      return;
    case trace_wire::kUserTraceNames:
      sendText(window, trace_wire::kUserTraceNames, message);
      // The names are shown in the trace as well, starting on a new line (the byte 10 leads).
      sendPlainText(window, message);
      return;
    case trace_wire::kReceivedBlock:
    case trace_wire::kSentBlock: {
      if (message.size() < 5) {
        window.copyData(command, {});
        return;
      }
      const size_t present = message.size() - 5;
      window.copyData(command, message.subspan(5, std::min<size_t>(getU32(&message[1]), present)));
      return;
    }
    default:
      sendPlainText(window, message);
      return;
  }
}

std::optional<std::string> TraceTextJoiner::add(std::span<const uint8_t> data) {
  const bool last = data.size() < trace_wire::kTextPiece;
  const auto text = data.first(data.empty() ? 0 : data.size() - 1);
  const size_t length = static_cast<size_t>(std::find(text.begin(), text.end(), 0) - text.begin());
  std::optional<std::string> result;
  if (!dropping_ && pending_.size() + length > kMaxText) {
    dropping_ = true;
    std::string().swap(pending_);
    result = kDroppedMarker;
  }
  if (!dropping_) pending_.append(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(length));
  if (!last) return result;
  if (dropping_) {
    dropping_ = false;
    return result;
  }
  return std::exchange(pending_, std::string());
}

TracePipeServer::TracePipeServer(TraceWindow& window, std::string pipeName)
    : window_(window), pipeName_(std::move(pipeName)) {}

TracePipeServer::~TracePipeServer() { stop(); }

void TracePipeServer::start() {
  std::lock_guard lock(mutex_);
  if (listener_ || listenerThread_.joinable() || stopping_) return;
  listener_ = std::make_unique<platform::PipeListener>(pipeName_, kTracePipeInstances);
  if (!listener_->isOpen()) {
    listener_.reset();  // the name is taken: no client is served in this run
    return;
  }
  listening_.store(true);
  listenerThread_ = std::thread([this] { TracePipeListenerThread(); });
}

void TracePipeServer::TracePipeListenerThread() {
  for (;;) {
    reapFinishedReaders();
    auto accepted = listener_->connectNext();
    if (accepted.status != platform::PipeStatus::Ok) break;  // all instances busy, shut down, or refused
    std::lock_guard lock(mutex_);
    if (stopping_) break;
    Reader& reader = readers_.emplace_back();
    reader.instance = std::move(accepted.connection);
    reader.instance.setSendTimeout(kReplyTimeoutMs);
    try {
      reader.thread = std::thread([this, &reader] { TracePipeReaderThread(reader); });
    } catch (const std::system_error&) {
      readers_.pop_back();  // no thread to serve it: the client is disconnected, the viewer goes on
    }
  }
  // Once ended, the name is given up: later clients are refused rather than left waiting.
  std::lock_guard lock(mutex_);
  listening_.store(false);
  listener_.reset();
}

// The first record of a burst is waited for; whatever the client has written meanwhile joins it,
// so that a burst costs the window thread one hand-over rather than one per record. Queries are
// answered here at once and never go to the window.
void TracePipeServer::TracePipeReaderThread(Reader& reader) {
  std::vector<uint8_t> buffer(kTraceReaderBatch);
  std::vector<std::span<const uint8_t>> batch;
  bool open = true;
  while (open) {
    batch.clear();
    size_t used = 0;
    for (int timeoutMs = -1; used + kTraceMessageLimit <= buffer.size(); timeoutMs = 0) {
      const auto r = reader.instance.read({buffer.data() + used, kTraceMessageLimit}, timeoutMs);
      if (r.status == platform::PipeStatus::TimedOut) break;
      if (r.status != platform::PipeStatus::Ok) {  // disconnect, failure, or a message above the limit
        open = false;
        break;
      }
      if (r.size == 0) continue;  // an empty message carries nothing; its first byte is not there
      const std::span<const uint8_t> message(buffer.data() + used, r.size);
      if (message[0] == trace_wire::kQuery) {
        DispatchTraceMessage(reader.instance, window_, message, traceMask());
        continue;
      }
      batch.push_back(message);
      used += r.size;
    }
    if (batch.empty()) continue;
    window_.batch([&](TraceWindow& window) {
      for (const auto& message : batch) DispatchTraceMessage(reader.instance, window, message, traceMask());
    });
  }
  std::lock_guard lock(mutex_);
  reader.instance.close();  // frees the instance for the next client at once
  reader.finished.store(true);
}

void TracePipeServer::reapFinishedReaders() {
  std::lock_guard lock(mutex_);
  for (auto it = readers_.begin(); it != readers_.end();) {
    if (it->finished.load()) {
      it->thread.join();
      it = readers_.erase(it);
    } else {
      ++it;
    }
  }
}

int TracePipeServer::connectedClients() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(
      std::count_if(readers_.begin(), readers_.end(), [](const Reader& r) { return !r.finished.load(); }));
}

void TracePipeServer::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    if (listener_) listener_->shutdown();
  }
  if (listenerThread_.joinable()) listenerThread_.join();
  std::list<Reader> readers;
  {
    std::lock_guard lock(mutex_);
    for (auto& reader : readers_) reader.instance.shutdown();
    readers.splice(readers.end(), readers_);
  }
  // Joined without the lock: a reader takes it once more on its way out.
  for (auto& reader : readers) reader.thread.join();
}
