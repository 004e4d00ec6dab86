// Named objects of the system (pipes, window endpoints, DDE services, COM local servers) are
// AF_UNIX sockets in the abstract namespace, "@quillane/<kind>/<name>", with $QUILLANE_NS put in
// front when set, so that tests and demos can run beside each other without meeting.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

// "<$QUILLANE_NS>quillane/<kind>/<name>": the socket name without its leading NUL.
std::string namedObjectName(std::string_view kind, std::string_view name);

// Fills addr with the abstract socket name; returns the address length, or 0 when the name does
// not fit (the kernel allows 107 bytes).
socklen_t abstractAddress(std::string_view name, sockaddr_un& addr);

// Whether a named-object socket blocks on accept, connect, send and receive.
enum class SocketMode {
  kBlocking,
  kNonBlocking,
  // connect() never waits (a server whose backlog is full fails it at once); the connected
  // socket then blocks on send and receive.
  kBlockingOnceConnected,
};

// A SOCK_SEQPACKET socket bound to the abstract name and listening; invalid when the name is
// taken (binding is atomic, so of two takers only one gets it), too long, or the system refuses.
UniqueFd listenAbstract(std::string_view name, int backlog, SocketMode mode = SocketMode::kNonBlocking);

// A SOCK_SEQPACKET socket connected to the abstract name; invalid when nobody listens there, the
// backlog is full (non-blocking), the name is too long, or the system refuses.
UniqueFd connectAbstract(std::string_view name, SocketMode mode = SocketMode::kNonBlocking);

}  // namespace platform
