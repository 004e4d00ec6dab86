/*
 * Implements the window endpoint on a listening abstract SEQPACKET socket. serve accepts each
 * waiting connection and checks the peer's user through admitPeer. answer then waits briefly for
 * one frame, decodes the 20-byte header and payload, calls the handler and writes back its 64-bit
 * result. send does the reverse on a non-blocking socket under one deadline: connect, check the
 * server's user, write the encoded frame, then wait for and read the result.
 */
#include "platform/window_endpoint.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/named_object.h"
#include "platform/peer_credentials.h"

namespace platform {
namespace {

// 4 bytes message, 8 wParam, 8 lParam, each in host byte order as memcpy copies them.
constexpr size_t kHeaderSize = 20;
// The size of the buffer that answer reads one frame into.
constexpr size_t kMaxFrame = 65536;
// How long answer waits for a connected sender's frame before dropping that sender.
constexpr int kSenderGraceMs = 200;

bool waitFor(int fd, short events, int timeoutMs) {
  pollfd entry{fd, events, 0};
  // False on timeout, on a poll error, and when poll reports only other events, such as a hang-up
  // alone.
  return ::poll(&entry, 1, timeoutMs) == 1 && (entry.revents & events) != 0;
}

std::string encode(const WindowMessage& message) {
  std::string frame(kHeaderSize, '\0');
  std::memcpy(frame.data(), &message.message, 4);
  std::memcpy(frame.data() + 4, &message.wParam, 8);
  std::memcpy(frame.data() + 12, &message.lParam, 8);
  // Example: a message with payload "abc" encodes to 23 bytes.
  return frame + message.payload;
}

std::optional<WindowMessage> decode(const char* data, size_t size) {
  if (size < kHeaderSize) return std::nullopt;
  WindowMessage message;
  std::memcpy(&message.message, data, 4);
  std::memcpy(&message.wParam, data + 4, 8);
  std::memcpy(&message.lParam, data + 12, 8);
  // Everything after the header is payload; a frame of exactly 20 bytes gives an empty one.
  message.payload.assign(data + kHeaderSize, size - kHeaderSize);
  return message;
}

void answer(int connection, const WindowEndpoint::Handler& handler) {
  if (!waitFor(connection, POLLIN, kSenderGraceMs)) return;
  std::vector<char> buffer(kMaxFrame);
  // One recv takes the whole record of a SEQPACKET socket. MSG_DONTWAIT cannot block here, since
  // poll has already reported the socket readable.
  const ssize_t got = ::recv(connection, buffer.data(), buffer.size(), MSG_DONTWAIT);
  // 0 means the sender closed without sending anything.
  if (got <= 0) return;
  const auto message = decode(buffer.data(), static_cast<size_t>(got));
  if (!message) return;  // a malformed frame gets no answer
  const int64_t result = handler(*message);
  ::send(connection, &result, sizeof result, MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

WindowEndpoint::~WindowEndpoint() { close(); }

void WindowEndpoint::close() {
  fd_.reset();
  name_.clear();
}

std::string WindowEndpoint::socketName(const std::string& windowClass) {
  // A very long instance name is cut to what the kernel keeps of a socket name.
  return namedObjectName("win", windowClass).substr(0, sizeof(sockaddr_un::sun_path) - 1);
}

bool WindowEndpoint::listen(const std::string& windowClass) {
  // An endpoint holds one name at a time; listening again before close fails.
  if (fd_) return false;
  name_ = socketName(windowClass);
  // 16 is the backlog of waiting senders; send treats a connect that fails with EAGAIN, as when
  // this queue is full, as unanswered.
  fd_ = listenAbstract(name_, 16);
  if (!fd_) name_.clear();
  return fd_.valid();
}

void WindowEndpoint::serve(const Handler& handler) {
  if (!fd_) return;
  for (;;) {
    UniqueFd connection(::accept4(fd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) return;  // nobody else waits (EAGAIN) or the sender went away
    // A refused peer is closed when connection goes out of scope, which the sender sees as a
    // hang-up; the loop then takes the next sender.
    if (admitPeer(connection.get(), PeerRole::kClient, "window", name_)) answer(connection.get(), handler);
  }
}

std::optional<int64_t> WindowEndpoint::send(const std::string& windowClass, const WindowMessage& message,
                                            int timeoutMs, SendFailure* failure) {
  const auto fail = [failure](SendFailure::Kind kind, PeerProcess owner = {}) -> std::optional<int64_t> {
    if (failure != nullptr) *failure = {kind, owner};
    return std::nullopt;
  };
  // One deadline for the whole exchange: a window that does not accept (its owner stopped, or
  // busy for good) fills its queue of waiting senders, and a connect that waited for room would
  // wait as long as the owner does.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(std::max(timeoutMs, 0));
  // The time left, rounded up and clamped to 0..INT32_MAX for poll. Once the deadline has passed
  // it is 0, so poll only checks and does not wait.
  const auto left = [&deadline] {
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    return static_cast<int>(std::clamp<int64_t>(ms, 0, INT32_MAX));
  };
  const std::string name = socketName(windowClass);
  sockaddr_un addr;
  const socklen_t length = abstractAddress(name, addr);
  const UniqueFd fd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  // A name that gives no address (length 0) counts as no window.
  if (length == 0 || !fd) return fail(SendFailure::Kind::kNoWindow);
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), length);
  } while (rc < 0 && errno == EINTR);
  // EAGAIN from a non-blocking connect means the listener's queue is full: the window exists but
  // does not accept, so the send counts as unanswered. Any other error means nobody listens.
  if (rc < 0) return fail(errno == EAGAIN ? SendFailure::Kind::kNoAnswer : SendFailure::Kind::kNoWindow);
  // The server's user is checked before the frame is written, so a name held by another user
  // receives nothing.
  if (!admitPeer(fd.get(), PeerRole::kServer, "window", name)) {
    return fail(SendFailure::Kind::kOtherUser, peerProcess(fd.get()).value_or(PeerProcess{}));
  }
  const std::string frame = encode(message);
  for (;;) {
    const ssize_t n = ::send(fd.get(), frame.data(), frame.size(), MSG_NOSIGNAL);
    if (n == static_cast<ssize_t>(frame.size())) break;
    // A partial count on a SEQPACKET socket ends the send as unanswered. EINTR retries at once;
    // EAGAIN waits for room within the time left.
    if (n >= 0 || (errno != EAGAIN && errno != EINTR)) return fail(SendFailure::Kind::kNoAnswer);
    if (errno == EAGAIN && !waitFor(fd.get(), POLLOUT, left())) return fail(SendFailure::Kind::kNoAnswer);
  }
  if (!waitFor(fd.get(), POLLIN, left())) return fail(SendFailure::Kind::kNoAnswer);
  int64_t result = 0;
  // A reply shorter than 8 bytes, or a hang-up, counts as no answer.
  if (::recv(fd.get(), &result, sizeof result, 0) != static_cast<ssize_t>(sizeof result)) {
    return fail(SendFailure::Kind::kNoAnswer);
  }
  return result;
}

}  // namespace platform
