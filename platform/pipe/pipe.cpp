/*
 * Maps local named-pipe names of the form \\.\pipe\NAME onto abstract socket names and carries
 * pipe messages over those sockets. PipeListener listens on the name and hands out server-side
 * PipeConnections. Each of those shares the listener's counter, which is raised in the
 * connection's constructor and lowered in close(); connectNext compares that counter with the
 * instance limit. connectNext waits on both the listening socket and an eventfd, so shutdown()
 * from another thread can end the wait. PipeConnection gathers message parts into one sendmsg call
 * and turns errno values into PipeStatus codes.
 */
#include "platform/pipe.h"

#include "platform/named_object.h"

#include <errno.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

}  // namespace

// Either slash counts as a separator, and only the local server "." is accepted. For example,
// "\\.\pipe\x" leaves ".\pipe\x" after the leading pair, then server "." and "pipe\x", then name
// "x", which goes to namedObjectName("pipe", "x"). "\\HOST\pipe\x" fails the server check.
std::optional<std::string> pipeSocketName(std::string_view pipeName) {
  // "\\SERVER\pipe\NAME"
  if (pipeName.size() < 2 || !isSeparator(pipeName[0]) || !isSeparator(pipeName[1])) return std::nullopt;
  std::string_view rest = pipeName.substr(2);
  const size_t serverEnd = rest.find_first_of("\\/");
  if (serverEnd == std::string_view::npos) return std::nullopt;
  if (rest.substr(0, serverEnd) != ".") return std::nullopt;
  rest.remove_prefix(serverEnd + 1);
  // At least "pipe" plus a separator must follow. "\\.\pipe\" gets through here but is refused for
  // its empty name just below.
  if (rest.size() < 5 || rest.substr(0, 4) != "pipe" || !isSeparator(rest[4])) return std::nullopt;
  const std::string_view name = rest.substr(5);
  if (name.empty()) return std::nullopt;
  return namedObjectName("pipe", name);
}

// ---- PipeConnection ----

PipeConnection::PipeConnection(UniqueFd fd, std::shared_ptr<std::atomic<int>> instanceCount)
    : fd_(std::move(fd)), instanceCount_(std::move(instanceCount)) {
  // A connection from openPipe has no counter, so only connections from a listener are counted.
  if (instanceCount_) ++*instanceCount_;
}

PipeConnection::~PipeConnection() { close(); }

// close() first gives up the old descriptor and lowers the old counter before taking over the
// other's. The self-check keeps an object from closing what it would then take over.
PipeConnection& PipeConnection::operator=(PipeConnection&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = std::move(other.fd_);
    instanceCount_ = std::move(other.instanceCount_);
  }
  return *this;
}

bool PipeConnection::write(std::span<const uint8_t> message) { return write({message}); }

bool PipeConnection::write(std::initializer_list<std::span<const uint8_t>> parts) {
  return send(parts, 0) == PipeStatus::Ok;
}

PipeStatus PipeConnection::writeNow(std::initializer_list<std::span<const uint8_t>> parts) {
  return send(parts, MSG_DONTWAIT);
}

// All parts go in one sendmsg call, so the peer reads them as one message. More than eight parts,
// or a closed connection, is Failed without a system call. A partial send is also Failed.
PipeStatus PipeConnection::send(std::initializer_list<std::span<const uint8_t>> parts, int flags) {
  constexpr size_t kMaxParts = 8;
  if (!fd_ || parts.size() > kMaxParts) return PipeStatus::Failed;
  iovec iov[kMaxParts];
  size_t count = 0;
  size_t total = 0;
  for (const auto& part : parts) {
    iov[count++] = {const_cast<uint8_t*>(part.data()), part.size()};
    total += part.size();
  }
  msghdr msg{};
  msg.msg_iov = iov;
  msg.msg_iovlen = count;
  for (;;) {
    // MSG_NOSIGNAL turns a vanished peer into EPIPE, and so Closed, rather than a SIGPIPE signal.
    const ssize_t n = ::sendmsg(fd_.get(), &msg, MSG_NOSIGNAL | flags);
    if (n >= 0) return static_cast<size_t>(n) == total ? PipeStatus::Ok : PipeStatus::Failed;
    switch (errno) {
      case EINTR: continue;
      case EAGAIN:  // also a blocking send whose time-out passed
      case ENOBUFS: return PipeStatus::Busy;
      case EPIPE:
      case ECONNRESET:
      case ENOTCONN:
      case ECONNREFUSED: return PipeStatus::Closed;
      case EMSGSIZE: return PipeStatus::TooLong;
      default: return PipeStatus::Failed;
    }
  }
}

PipeConnection::ReadResult PipeConnection::read(std::span<uint8_t> buffer, int timeoutMs) {
  if (!fd_) return {PipeStatus::Failed, 0};
  // Not waiting at all needs no poll: a non-blocking receive tells the same in one system call,
  // which counts for a reader that drains a burst message by message.
  const bool now = timeoutMs == 0;
  // Only a positive time-out polls. A negative one skips the poll and blocks in recvmsg until data
  // comes or the peer closes.
  if (timeoutMs > 0) {
    pollfd pfd{fd_.get(), POLLIN, 0};
    int ready;
    do {
      ready = ::poll(&pfd, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0) return {PipeStatus::TimedOut, 0};
    if (ready < 0) return {PipeStatus::Failed, 0};
  }
  iovec iov{buffer.data(), buffer.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  ssize_t n;
  do {
    n = ::recvmsg(fd_.get(), &msg, now ? MSG_DONTWAIT : 0);
  } while (n < 0 && errno == EINTR);
  // With a zero time-out, an empty socket reads as TimedOut, the same status a poll that ran out
  // gives.
  if (n < 0 && now && (errno == EAGAIN || errno == EWOULDBLOCK)) return {PipeStatus::TimedOut, 0};
  if (n < 0) return {errno == ECONNRESET ? PipeStatus::Closed : PipeStatus::Failed, 0};
  // A message longer than the buffer comes back as TooLong with size 0, never as a partial
  // message.
  if (msg.msg_flags & MSG_TRUNC) return {PipeStatus::TooLong, 0};
  // A zero-byte receive means the peer closed or shut the connection down.
  if (n == 0) return {PipeStatus::Closed, 0};
  return {PipeStatus::Ok, static_cast<size_t>(n)};
}

void PipeConnection::setSendTimeout(int timeoutMs) {
  if (!fd_) return;
  // For example, 2500 ms becomes {2 s, 500000 µs}.
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd_.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// The descriptor stays open, but a read blocked in another thread returns, and tests show it sees
// Closed.
void PipeConnection::shutdown() {
  if (fd_) ::shutdown(fd_.get(), SHUT_RDWR);
}

// The counter pointer is dropped after lowering it, so a later close(), such as the destructor's,
// does not lower it twice.
void PipeConnection::close() {
  fd_.reset();
  if (instanceCount_) {
    --*instanceCount_;
    instanceCount_.reset();
  }
}

// An invalid name or a failed connect gives a default connection, which is not open.
PipeConnection openPipe(std::string_view pipeName) {
  const auto name = pipeSocketName(pipeName);
  if (!name) return {};
  // Connected without waiting: a blocking connect waits for good while a server that does not
  // accept has its queue full. Such a pipe counts as busy, as when all instances are.
  UniqueFd fd = connectAbstract(*name, SocketMode::kBlockingOnceConnected);
  if (!fd) return {};
  return PipeConnection(std::move(fd));
}

// ---- PipeListener ----

PipeListener::PipeListener(std::string_view pipeName, int maxInstances) : maxInstances_(maxInstances) {
  const auto name = pipeSocketName(pipeName);
  if (!name) return;
  // If the eventfd cannot be made, no socket is opened at all, and wakeFd_ is kept only when
  // listening succeeded.
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake) return;
  // As many clients may wait to be accepted as there may be instances: a burst of clients all
  // gets in, while a server that stopped accepting soon turns later clients away as busy.
  fd_ = listenAbstract(*name, std::max(maxInstances, 1), SocketMode::kBlocking);
  if (fd_) wakeFd_ = std::move(wake);
}

PipeListener::~PipeListener() = default;

PipeListener::Accepted PipeListener::connectNext() {
  if (!fd_) return {PipeStatus::Failed, {}};
  // The limit is checked once, before waiting, against connections from this listener that are
  // still open.
  if (instanceCount_->load() >= maxInstances_) return {PipeStatus::Busy, {}};
  pollfd pfds[2] = {{fd_.get(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(pfds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return {PipeStatus::Failed, {}};
    // The wake descriptor is checked before accept, so shutdown wins even over a waiting client.
    // Nothing reads the eventfd, so it stays readable, and every later call also returns Closed.
    if (pfds[1].revents) return {PipeStatus::Closed, {}};
    UniqueFd client(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (client) return {PipeStatus::Ok, PipeConnection(std::move(client), instanceCount_)};
    // EINTR, ECONNABORTED and EAGAIN go back to poll, since the pending client may have gone
    // between poll and accept.
    if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) return {PipeStatus::Failed, {}};
  }
}

// This may be called from another thread while connectNext waits, which is how the test uses it.
void PipeListener::shutdown() {
  if (wakeFd_) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_.get(), &one, sizeof one);
  }
}

}  // namespace platform
