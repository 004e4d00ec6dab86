// Named objects of the system (pipes, window endpoints, DDE services, COM local servers) are
// AF_UNIX sockets in the abstract namespace, "@quillane/<kind>/<name>", with $QUILLANE_NS put in
// front when set, so that tests and demos can run beside each other without meeting.
#pragma once

#include <sys/socket.h>
#include <sys/un.h>

#include <string>
#include <string_view>

namespace platform {

// "<$QUILLANE_NS>quillane/<kind>/<name>": the socket name without its leading NUL.
std::string namedObjectName(std::string_view kind, std::string_view name);

// Fills addr with the abstract socket name; returns the address length, or 0 when the name does
// not fit (the kernel allows 107 bytes).
socklen_t abstractAddress(std::string_view name, sockaddr_un& addr);

}  // namespace platform
