#include "foundation/socket_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>
#include <vector>

#include "commlib/timer.h"
#include "foundation/socket_listener.h"
#include "platform/clock.h"

namespace {

// With an idle time-out the loop looks at the tick source at least this often, so that a
// time-out follows the tick source rather than one long wait.
constexpr int kIdleSliceMs = 250;

// Bytes waiting on the socket; a failure counts as none.
int bytesWaiting(int fd) {
  int count = 0;
  if (::ioctl(fd, FIONREAD, &count) != 0) return 0;
  return count;
}

void signalEvent(const platform::UniqueFd& event) {
  if (!event) return;
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(event.get(), &one, sizeof one);
}

void clearEvent(const platform::UniqueFd& event) {
  uint64_t value = 0;
  [[maybe_unused]] ssize_t n = ::read(event.get(), &value, sizeof value);
}

}  // namespace

bool CloseSocketGracefully(platform::UniqueFd& socket) {
  platform::UniqueFd fd(socket.release());
  if (!fd) return false;
  bool result = true;
  if (::shutdown(fd.get(), SHUT_RDWR) != 0) {
    result = false;
  } else {
    // The peer's close; after our own shutdown of both directions the kernel reports it at once,
    // but a peer may still be sending.
    pollfd p{fd.get(), POLLRDHUP, 0};
    ::poll(&p, 1, 500);
  }
  // Unread data would turn our close into a reset, and the peer could lose our last reply.
  const uint32_t token = TimerStart(500);
  while (token == 0 || TimerTimeout(token) == 0) {
    const int waiting = bytesWaiting(fd.get());
    if (waiting <= 0) break;
    std::vector<char> sink(static_cast<size_t>(waiting) + 16);
    if (::recv(fd.get(), sink.data(), static_cast<size_t>(waiting), MSG_DONTWAIT) <= 0) break;
  }
  if (::close(fd.release()) != 0) result = false;
  return result;
}

CSocketServer::CSocketServer() = default;

CSocketServer::~CSocketServer() {
  CloseAndJoin();
  if (thread_.joinable()) thread_.detach();  // destroyed on its own thread: nobody else may join
}

bool CSocketServer::Attach(platform::UniqueFd socket, CSocketListener* listener, void* userData) {
  if (!socket || thread_.joinable()) return false;
  wake_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  listener_ = listener;
  userData_ = userData;
  {
    std::lock_guard lock(socketMutex_);
    socket_ = std::move(socket);
  }
  attached_.store(true);
  try {
    thread_ = std::thread([this] { ReceiveLoop(); });
  } catch (const std::system_error&) {
    attached_.store(false);
    std::lock_guard lock(socketMutex_);
    socket_.reset();
    return false;
  }
  return true;
}

bool CSocketServer::Send(const std::string& text) {
  std::lock_guard lock(socketMutex_);
  if (!socket_) return false;
  // A peer that does not read must not hold the sender for ever: the wait for room is cut into
  // slices, and a Close from another thread ends it.
  size_t sent = 0;
  do {
    const ssize_t n = ::send(socket_.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      if (stopRequested_.load(std::memory_order_acquire)) return sent > 0;
      pollfd p{socket_.get(), POLLOUT, 0};
      ::poll(&p, 1, 100);
    } else if (errno != EINTR) {
      return sent > 0;
    }
  } while (sent < text.size());
  return true;
}

bool CSocketServer::Close() {
  stopRequested_.store(true, std::memory_order_release);
  if (!attached_.load() || onOwnThread()) {
    closeSocket();
    return true;
  }
  signalEvent(wake_);
  std::unique_lock lock(finishMutex_);
  finishedChanged_.wait_for(lock, std::chrono::milliseconds(1000), [this] { return IsFinished(); });
  return true;
}

void CSocketServer::CloseAndJoin() {
  if (!thread_.joinable()) {
    closeSocket();
    return;
  }
  if (onOwnThread()) {
    Close();
    return;
  }
  Close();
  thread_.join();
}

bool CSocketServer::GetPeerAddress(std::string& address, int& port) const {
  std::lock_guard lock(socketMutex_);
  if (!socket_) return false;
  sockaddr_storage peer{};
  socklen_t length = sizeof peer;
  if (::getpeername(socket_.get(), reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
  if (peer.ss_family != AF_INET) return false;
  const auto& in = reinterpret_cast<const sockaddr_in&>(peer);
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &in.sin_addr, text, sizeof text);
  address = text;
  port = ntohs(in.sin_port);
  return true;
}

bool CSocketServer::IsConnected() const {
  std::lock_guard lock(socketMutex_);
  return socket_.valid();
}

bool CSocketServer::OnReceive(const char* data, int length) {
  if (!IsConnected() || data == nullptr || length < 0) return false;
  return OnReceiveText(std::string(data));
}

bool CSocketServer::OnReceiveText(const std::string&) { return false; }

bool CSocketServer::onOwnThread() const { return threadId_.load() == std::this_thread::get_id(); }

void CSocketServer::closeSocket() {
  std::lock_guard lock(socketMutex_);
  if (socket_) {
    releasePlace();
    CloseSocketGracefully(socket_);
  }
}

void CSocketServer::releasePlace() {
  if (holdsPlace_.exchange(false) && listener_ != nullptr) listener_->releasePlace(peerAddress_);
}

void CSocketServer::SetIdleTimeout(uint32_t ms) {
  idleTimeoutMs_ = ms;
  RestartIdleTimer();
}

void CSocketServer::RestartIdleTimer() { idleDeadline_ = platform::tickCount() + idleTimeoutMs_; }

int CSocketServer::waitSlice() {
  if (idleTimeoutMs_ == 0) return -1;
  const auto left = static_cast<int32_t>(idleDeadline_ - platform::tickCount());
  if (left <= 0) {
    RestartIdleTimer();
    OnIdleTimeout();
    return 0;
  }
  return std::min<int32_t>(left, kIdleSliceMs);
}

void CSocketServer::ReceiveLoop() {
  threadId_.store(std::this_thread::get_id());
  int fd = -1;
  {
    std::lock_guard lock(socketMutex_);
    fd = socket_.get();
  }
  if (wake_ && fd >= 0) {
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Each reply goes out at once: otherwise a second reply in a row waits for the peer's
    // delayed acknowledgement of the first (40 ms on Linux).
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    OnConnect();
    while (!stopRequested_.load(std::memory_order_acquire) && IsConnected()) {
      const int slice = waitSlice();
      if (stopRequested_.load(std::memory_order_acquire) || !IsConnected()) break;
      pollfd p[2] = {{fd, POLLIN | POLLPRI | POLLRDHUP, 0}, {wake_.get(), POLLIN, 0}};
      const int ready = ::poll(p, 2, slice);
      // What arrives after the time-out has passed does not stop it.
      if (ready == 0 || (idleTimeoutMs_ != 0 && static_cast<int32_t>(idleDeadline_ - platform::tickCount()) <= 0))
        continue;
      if (ready < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (p[1].revents != 0) clearEvent(wake_);
      if (stopRequested_.load(std::memory_order_acquire)) break;
      if (p[0].revents & POLLPRI) {
        // Urgent data is no part of the stream; taken out, or it would keep the socket readable.
        char urgent;
        ::recv(fd, &urgent, 1, MSG_OOB | MSG_DONTWAIT);
      }
      if ((p[0].revents & ~POLLPRI) != 0 && !readWaiting()) break;
    }
  }
  closeSocket();
  OnDisconnect();
  finish();
}

bool CSocketServer::readWaiting() {
  int fd = -1;
  {
    std::lock_guard lock(socketMutex_);
    if (!socket_) return false;
    fd = socket_.get();
  }
  int waiting = bytesWaiting(fd);
  if (waiting <= 0) {
    // Readable with nothing queued: the peer has closed or the connection failed, unless the
    // wake-up was for urgent data, whose mark also stops the count of what is waiting.
    char probe;
    const ssize_t peeked = ::recv(fd, &probe, 1, MSG_PEEK | MSG_DONTWAIT);
    if (peeked == 0) return false;
    if (peeked < 0) return errno == EAGAIN || errno == EWOULDBLOCK;
    waiting = 4096;
  }
  waiting = std::min(waiting, kMaxReadLength);
  std::vector<char> buffer(static_cast<size_t>(waiting) + 16, 0);
  const ssize_t received = ::recv(fd, buffer.data(), static_cast<size_t>(waiting), MSG_DONTWAIT);
  if (received == 0) return false;
  if (received > 0) {
    buffer[static_cast<size_t>(received)] = 0;
    OnReceive(buffer.data(), static_cast<int>(received));
  }
  return true;
}

void CSocketServer::finish() {
  releasePlace();
  CSocketListener* listener = listener_;
  {
    std::lock_guard lock(finishMutex_);
    finished_.store(true, std::memory_order_release);
  }
  finishedChanged_.notify_all();
  // The listener may join and free this object as soon as it hears of the end.
  if (listener != nullptr) listener->connectionEnded();
}
