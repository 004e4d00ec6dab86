/*
 * Carries window-style messages between processes over Unix sequenced-packet sockets named after a
 * window class. A receiver calls listen once, then serve to drain waiting senders; each connection
 * carries one frame (20-byte header plus payload) and gets one 8-byte handler result before it is
 * closed. send connects, writes one frame and waits for that result, returning nothing on any
 * failure.
 */
#include "window_endpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/named_object.h"

namespace kestrova {
namespace {

// Header: message at offset 0 (4 bytes), wParam at 4 and lParam at 12 (8 bytes each), all in host
// byte order.
constexpr size_t kHeaderSize = 20;
// A longer packet arrives cut to this size, because a sequenced-packet receive drops the rest.
constexpr size_t kMaxFrame = 65536;
constexpr int kSenderGraceMs = 200;

// An owned descriptor.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// False on timeout, on poll error, or when only other events, such as a hangup, are reported.
bool waitFor(int fd, short events, int timeoutMs) {
  pollfd entry{fd, events, 0};
  return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & events) != 0;
}

std::string encode(const WindowMessage& message) {
  std::string frame(kHeaderSize, '\0');
  std::memcpy(frame.data(), &message.message, 4);
  std::memcpy(frame.data() + 4, &message.wParam, 8);
  std::memcpy(frame.data() + 12, &message.lParam, 8);
  return frame + message.payload;
}

std::optional<WindowMessage> decode(const char* data, size_t size) {
  if (size < kHeaderSize) return std::nullopt;
  WindowMessage message;
  std::memcpy(&message.message, data, 4);
  std::memcpy(&message.wParam, data + 4, 8);
  std::memcpy(&message.lParam, data + 12, 8);
  message.payload.assign(data + kHeaderSize, size - kHeaderSize);
  return message;
}

// A sender that connects but sends nothing within the grace time, or sends a malformed frame, has
// its connection closed with no answer, and its send then sees no reply.
void answer(int connection, const WindowEndpoint::Handler& handler) {
  if (!waitFor(connection, POLLIN, kSenderGraceMs)) return;
  std::vector<char> buffer(kMaxFrame);
  const ssize_t got = ::recv(connection, buffer.data(), buffer.size(), MSG_DONTWAIT);
  if (got <= 0) return;
  const auto message = decode(buffer.data(), static_cast<size_t>(got));
  if (!message) return;  // a malformed frame gets no answer
  const int64_t result = handler(*message);
  ::send(connection, &result, sizeof result, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

WindowEndpoint::~WindowEndpoint() { close(); }

void WindowEndpoint::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::string WindowEndpoint::socketName(const std::string& windowClass) {
  // A very long instance name is cut to what the kernel keeps of a socket name.
  return platform::namedObjectName("win", windowClass).substr(0, sizeof(sockaddr_un::sun_path) - 1);
}

// Refuses a second listen; the nonblocking socket lets serve's accept return at once when no
// sender waits.
bool WindowEndpoint::listen(const std::string& windowClass) {
  if (fd_ >= 0) return false;
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return false;
  sockaddr_un address;
  const socklen_t length = platform::abstractAddress(socketName(windowClass), address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  return true;
}

// Each accepted connection is answered and closed before the next is taken, so queued senders are
// served one at a time.
void WindowEndpoint::serve(const Handler& handler) {
  if (fd_ < 0) return;
  for (;;) {
    const int accepted = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (accepted < 0) return;  // nobody else waits (EAGAIN) or the sender went away
    Fd connection(accepted);
    answer(connection.get(), handler);
  }
}

// Returns nullopt when nothing listens under the name, the frame is not sent whole, or no full
// 8-byte answer comes within timeoutMs.
std::optional<int64_t> WindowEndpoint::send(const std::string& windowClass, const WindowMessage& message,
                                            int timeoutMs) {
  Fd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::nullopt;
  sockaddr_un address;
  const socklen_t length = platform::abstractAddress(socketName(windowClass), address);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) return std::nullopt;
  const std::string frame = encode(message);
  if (::send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
    return std::nullopt;
  }
  if (!waitFor(fd.get(), POLLIN, timeoutMs)) return std::nullopt;
  int64_t result = 0;
  if (::recv(fd.get(), &result, sizeof result, 0) != static_cast<ssize_t>(sizeof result)) return std::nullopt;
  return result;
}

}  // namespace kestrova
