#include "platform/pipe.h"

#include "platform/named_object.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace platform {
namespace {

bool isSeparator(char c) { return c == '\\' || c == '/'; }

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

std::optional<std::string> pipeSocketName(std::string_view pipeName) {
  // "\\SERVER\pipe\NAME"
  if (pipeName.size() < 2 || !isSeparator(pipeName[0]) || !isSeparator(pipeName[1])) return std::nullopt;
  std::string_view rest = pipeName.substr(2);
  const size_t serverEnd = rest.find_first_of("\\/");
  if (serverEnd == std::string_view::npos) return std::nullopt;
  if (rest.substr(0, serverEnd) != ".") return std::nullopt;
  rest.remove_prefix(serverEnd + 1);
  if (rest.size() < 5 || rest.substr(0, 4) != "pipe" || !isSeparator(rest[4])) return std::nullopt;
  const std::string_view name = rest.substr(5);
  if (name.empty()) return std::nullopt;
  return namedObjectName("pipe", name);
}

// ---- PipeConnection ----

PipeConnection::PipeConnection(int fd, std::shared_ptr<std::atomic<int>> instanceCount)
    : fd_(fd), instanceCount_(std::move(instanceCount)) {
  if (instanceCount_) ++*instanceCount_;
}

PipeConnection::~PipeConnection() { close(); }

PipeConnection::PipeConnection(PipeConnection&& other) noexcept
    : fd_(other.fd_), instanceCount_(std::move(other.instanceCount_)) {
  other.fd_ = -1;
}

PipeConnection& PipeConnection::operator=(PipeConnection&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    instanceCount_ = std::move(other.instanceCount_);
    other.fd_ = -1;
  }
  return *this;
}

bool PipeConnection::write(std::span<const uint8_t> message) { return write({message}); }

bool PipeConnection::write(std::initializer_list<std::span<const uint8_t>> parts) {
  constexpr size_t kMaxParts = 8;
  if (fd_ < 0 || parts.size() > kMaxParts) return false;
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
    const ssize_t n = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
    if (n >= 0) return static_cast<size_t>(n) == total;
    if (errno != EINTR) return false;
  }
}

PipeConnection::ReadResult PipeConnection::read(std::span<uint8_t> buffer, int timeoutMs) {
  if (fd_ < 0) return {PipeStatus::Failed, 0};
  // Not waiting at all needs no poll: a non-blocking receive tells the same in one system call,
  // which counts for a reader that drains a burst message by message.
  const bool now = timeoutMs == 0;
  if (timeoutMs > 0) {
    pollfd pfd{fd_, POLLIN, 0};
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
    n = ::recvmsg(fd_, &msg, now ? MSG_DONTWAIT : 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && now && (errno == EAGAIN || errno == EWOULDBLOCK)) return {PipeStatus::TimedOut, 0};
  if (n < 0) return {errno == ECONNRESET ? PipeStatus::Closed : PipeStatus::Failed, 0};
  if (msg.msg_flags & MSG_TRUNC) return {PipeStatus::TooLong, 0};
  if (n == 0) return {PipeStatus::Closed, 0};
  return {PipeStatus::Ok, static_cast<size_t>(n)};
}

void PipeConnection::setSendTimeout(int timeoutMs) {
  if (fd_ < 0) return;
  timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void PipeConnection::shutdown() {
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}

void PipeConnection::close() {
  closeFd(fd_);
  if (instanceCount_) {
    --*instanceCount_;
    instanceCount_.reset();
  }
}

PipeConnection openPipe(std::string_view pipeName) {
  const auto name = pipeSocketName(pipeName);
  if (!name) return {};
  sockaddr_un addr;
  const socklen_t len = abstractAddress(*name, addr);
  if (len == 0) return {};
  // Connected without blocking: a blocking connect waits for good while a server that does
  // not accept has its queue full. Such a pipe counts as busy, as when all instances are.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return {};
  int rc;
  do {
    rc = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), len);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0 || ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) < 0) {
    ::close(fd);
    return {};
  }
  return PipeConnection(fd);
}

// ---- PipeListener ----

PipeListener::PipeListener(std::string_view pipeName, int maxInstances) : maxInstances_(maxInstances) {
  const auto name = pipeSocketName(pipeName);
  if (!name) return;
  sockaddr_un addr;
  const socklen_t len = abstractAddress(*name, addr);
  if (len == 0) return;
  fd_ = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // As many clients may wait to be accepted as there may be instances: a burst of clients all
  // gets in, while a server that stopped accepting soon turns later clients away as busy.
  const int backlog = std::max(maxInstances, 1);
  if (wakeFd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&addr), len) < 0 || ::listen(fd_, backlog) < 0) {
    closeFd(fd_);
    closeFd(wakeFd_);
  }
}

PipeListener::~PipeListener() {
  closeFd(fd_);
  closeFd(wakeFd_);
}

PipeListener::Accepted PipeListener::connectNext() {
  if (fd_ < 0) return {PipeStatus::Failed, {}};
  if (instanceCount_->load() >= maxInstances_) return {PipeStatus::Busy, {}};
  pollfd pfds[2] = {{fd_, POLLIN, 0}, {wakeFd_, POLLIN, 0}};
  for (;;) {
    const int ready = ::poll(pfds, 2, -1);
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return {PipeStatus::Failed, {}};
    if (pfds[1].revents) return {PipeStatus::Closed, {}};
    const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client >= 0) return {PipeStatus::Ok, PipeConnection(client, instanceCount_)};
    if (errno != EINTR && errno != ECONNABORTED && errno != EAGAIN) return {PipeStatus::Failed, {}};
  }
}

void PipeListener::shutdown() {
  if (wakeFd_ >= 0) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }
}

}  // namespace platform
