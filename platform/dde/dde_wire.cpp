/*
 * Turns a Frame into one socket message and back. sendFrame lays the Header, the name bytes and
 * the data bytes out in one buffer and sends it whole. receiveFrame peeks at the length of the
 * next message, reads exactly that much and splits the rest by the header's nameLen. Receiving
 * never waits; sending waits at most a second at a time for room in the socket.
 */
#include "dde_wire.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

namespace platform::dde::detail {

Sent sendFrame(int fd, const Frame& f) {
  // reserved always goes out as 0, and nameLen is what lets the receiver tell where the name ends
  // and the data begins.
  Header h{static_cast<uint8_t>(f.kind), f.flags, 0, f.seq, f.fmt, f.status, f.pid, f.inst,
           static_cast<uint32_t>(f.name.size())};
  std::vector<uint8_t> buffer(sizeof h + f.name.size() + f.data.size());
  std::memcpy(buffer.data(), &h, sizeof h);
  std::memcpy(buffer.data() + sizeof h, f.name.data(), f.name.size());
  // Data may be empty, and then there is nothing to copy.
  if (!f.data.empty()) std::memcpy(buffer.data() + sizeof h + f.name.size(), f.data.data(), f.data.size());
  for (;;) {
    // The whole frame goes in one send, so the partner gets header, name and data as a single
    // message.
    const ssize_t n = ::send(fd, buffer.data(), buffer.size(), MSG_NOSIGNAL);
    // Fewer bytes sent than the buffer holds counts as Failed.
    if (n >= 0) return static_cast<size_t>(n) == buffer.size() ? Sent::Ok : Sent::Failed;
    if (errno == EINTR) continue;
    if (errno == EMSGSIZE) return Sent::TooLarge;
    if (errno == EAGAIN) {
      // The partner does not read; give it a moment rather than dropping a message.
      pollfd p{fd, POLLOUT, 0};
      // Retries only once poll says the socket can take more; a second with no room, or a poll
      // error, ends in Failed.
      if (::poll(&p, 1, 1000) > 0) continue;
    }
    return Sent::Failed;
  }
}

Received receiveFrame(int fd, Frame& f) {
  ssize_t size;
  do {
    // With a null buffer and MSG_TRUNC, Linux reports the full length of the next message without
    // taking it off the socket.
    size = ::recv(fd, nullptr, 0, MSG_PEEK | MSG_TRUNC | MSG_DONTWAIT);
  } while (size < 0 && errno == EINTR);
  if (size < 0) return (errno == EAGAIN || errno == EWOULDBLOCK) ? Received::Nothing : Received::Closed;
  if (size == 0) return Received::Closed;
  std::vector<uint8_t> buffer(static_cast<size_t>(size));
  ssize_t n;
  do {
    n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // A short read, or one that failed, is treated like a partner that broke off.
  if (n != size) return Received::Closed;
  Header h;
  if (buffer.size() < sizeof h) return Received::Closed;
  std::memcpy(&h, buffer.data(), sizeof h);
  // Kind must lie in 1..AdvData, and the name must fit in what follows the header. For example, a
  // 40-byte message after the header may have nameLen up to 40.
  if (h.kind < 1 || h.kind > static_cast<uint8_t>(Kind::AdvData) || h.nameLen > buffer.size() - sizeof h)
    return Received::Closed;
  f.kind = static_cast<Kind>(h.kind);
  f.flags = h.flags;
  f.seq = h.seq;
  f.fmt = h.fmt;
  f.status = h.status;
  f.pid = h.pid;
  f.inst = h.inst;
  const auto* p = buffer.data() + sizeof h;
  f.name.assign(reinterpret_cast<const char*>(p), h.nameLen);
  // Every byte after the name is data, possibly none.
  f.data.assign(p + h.nameLen, p + (buffer.size() - sizeof h));
  return Received::Ok;
}

}  // namespace platform::dde::detail
