// Message-mode named pipes. A pipe "\\.\pipe\NAME" is an AF_UNIX SOCK_SEQPACKET socket in the
// abstract namespace, "@quillane/pipe/NAME" with $QUILLANE_NS prepended to "quillane" when set,
// so message boundaries are kept as a message-mode pipe keeps them. Only the local server "." can
// be reached. Every send uses MSG_NOSIGNAL: a peer that went away is a failed write, never a
// signal.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

// The abstract socket name (without its leading NUL) for a pipe name of the form
// "\\SERVER\pipe\NAME" (backslashes or slashes). Empty when the text is no pipe name, the name
// part is empty, or SERVER is not ".".
std::optional<std::string> pipeSocketName(std::string_view pipeName);

enum class PipeStatus {
  Ok,
  Closed,    // the peer closed its end (or sent an empty message), or the connection was shut down
  TooLong,   // the message did not fit the buffer; it is lost and the connection should be dropped
  TimedOut,  // nothing arrived (or could be sent) within the time-out
  Busy,      // every pipe instance is in use
  Failed,    // the system refused (bad descriptor, out of resources, ...)
};

// One end of a connected pipe. Owned by one thread at a time; shutdown() may be called from
// another thread to wake a reader.
class PipeConnection {
 public:
  PipeConnection() = default;
  explicit PipeConnection(UniqueFd fd, std::shared_ptr<std::atomic<int>> instanceCount = nullptr);
  ~PipeConnection();
  PipeConnection(PipeConnection&& other) noexcept = default;
  PipeConnection& operator=(PipeConnection&& other) noexcept;
  PipeConnection(const PipeConnection&) = delete;
  PipeConnection& operator=(const PipeConnection&) = delete;

  bool isOpen() const { return fd_.valid(); }

  // Sends one message. False when the peer is gone, the message is larger than the socket can
  // carry, or the send time-out passed while the peer did not read.
  bool write(std::span<const uint8_t> message);
  // Sends one message made of the parts in order (at most 8), without joining them first.
  bool write(std::initializer_list<std::span<const uint8_t>> parts);
  // The same without ever waiting: Ok when sent; Busy when the peer has not read enough for the
  // message to fit now (nothing was sent); Closed when the peer is gone; TooLong when the
  // message is larger than the socket can carry; Failed otherwise.
  PipeStatus writeNow(std::initializer_list<std::span<const uint8_t>> parts);

  struct ReadResult {
    PipeStatus status;
    size_t size;  // bytes stored in the buffer (Ok only)
  };
  // Receives one message into buffer. timeoutMs < 0 waits without limit.
  ReadResult read(std::span<uint8_t> buffer, int timeoutMs = -1);

  // Limits how long write() may wait for room at the peer (0 = no limit).
  void setSendTimeout(int timeoutMs);
  // Ends both directions; a read() blocked in another thread returns Closed.
  void shutdown();
  void close();

 private:
  PipeStatus send(std::initializer_list<std::span<const uint8_t>> parts, int flags);

  UniqueFd fd_;
  std::shared_ptr<std::atomic<int>> instanceCount_;
};

// The client end: opens an existing pipe without waiting. An empty connection when the name is
// not reachable, nobody serves it, or the server has too many connections waiting already.
PipeConnection openPipe(std::string_view pipeName);

// The server end of one pipe name: it hands out connected instances, at most maxInstances alive
// at a time, as a named pipe created with that instance limit does. Owned by the thread that
// listens; shutdown() may be called from any thread.
class PipeListener {
 public:
  PipeListener(std::string_view pipeName, int maxInstances);
  ~PipeListener();
  PipeListener(const PipeListener&) = delete;
  PipeListener& operator=(const PipeListener&) = delete;

  // False when the name is no local pipe name or another server holds it.
  bool isOpen() const { return fd_.valid(); }

  struct Accepted {
    PipeStatus status;  // Ok, Busy (no instance free: nothing was waited for), Closed (shut down), Failed
    PipeConnection connection;
  };
  // Creates the next instance and waits until a client connects to it.
  Accepted connectNext();

  // Number of connections handed out that are still open.
  int liveInstances() const { return instanceCount_->load(); }

  // Wakes connectNext() and makes it and every later call return Closed.
  void shutdown();

 private:
  UniqueFd fd_;
  UniqueFd wakeFd_;
  int maxInstances_;
  std::shared_ptr<std::atomic<int>> instanceCount_ = std::make_shared<std::atomic<int>>(0);
};

}  // namespace platform
