/*
 * Turns a kind and a name into an abstract AF_UNIX address and opens SOCK_SEQPACKET sockets on it,
 * either listening or connecting. Every failure path returns an empty UniqueFd, and the destructor
 * closes any socket already made.
 */
#include "platform/named_object.h"

#include <cstddef>
#include <cstdlib>
#include <cerrno>
#include <cstring>

#include <fcntl.h>

namespace platform {

std::string namedObjectName(std::string_view kind, std::string_view name) {
  std::string socketName;
  if (const char* ns = std::getenv("QUILLANE_NS")) socketName = ns;
  socketName += "quillane/";
  socketName += kind;
  socketName += '/';
  socketName += name;
  return socketName;
}

socklen_t abstractAddress(std::string_view name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  // The name plus the leading NUL must fit sun_path, so a 107-byte name fits and a 108-byte one is
  // refused.
  if (name.size() + 1 > sizeof addr.sun_path) return 0;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());  // sun_path[0] stays 0: abstract
  // The length counts only the bytes in use, because an abstract name includes every byte passed,
  // trailing NULs too. A 14-byte name gives offsetof(sun_path) + 15.
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

namespace {

UniqueFd seqpacketSocket(SocketMode mode) {
  // kBlockingOnceConnected also starts non-blocking, so connect() to a full backlog fails at once;
  // the flag is cleared after the connect.
  const int nonBlocking = mode == SocketMode::kBlocking ? 0 : SOCK_NONBLOCK;
  return UniqueFd(::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | nonBlocking, 0));
}

}  // namespace

UniqueFd listenAbstract(std::string_view name, int backlog, SocketMode mode) {
  sockaddr_un addr;
  const socklen_t len = abstractAddress(name, addr);
  if (len == 0) return {};
  UniqueFd fd = seqpacketSocket(mode);
  if (!fd) return {};
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) < 0 || ::listen(fd.get(), backlog) < 0) {
    return {};
  }
  return fd;
}

UniqueFd connectAbstract(std::string_view name, SocketMode mode) {
  sockaddr_un addr;
  const socklen_t len = abstractAddress(name, addr);
  if (len == 0) return {};
  UniqueFd fd = seqpacketSocket(mode);
  if (!fd) return {};
  int rc;
  do {
    rc = ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len);
  } while (rc < 0 && errno == EINTR);
  if (rc < 0) return {};
  if (mode == SocketMode::kBlockingOnceConnected && ::fcntl(fd.get(), F_SETFL, ::fcntl(fd.get(), F_GETFL) & ~O_NONBLOCK) < 0)
    return {};
  return fd;
}

}  // namespace platform
