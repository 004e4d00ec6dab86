// Where DDE services live in the abstract socket namespace, and the small socket helpers the
// layer uses. Internal to platform_dde.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dde::detail {

// "<ns>quillane/dde/<SERVICE>/" for a service (upper-cased and escaped, so names match without
// regard to case), "<ns>quillane/dde/" for an empty one (every service).
std::string servicePrefix(std::string_view service);

// The socket name one registration of a service listens on: a time stamp, then the process,
// instance and registration number, so several instances and processes may register one name.
std::string registrationName(std::string_view service, uint32_t instance, uint32_t number);

// The listening sockets under servicePrefix(service), oldest registration first.
std::vector<std::string> listRegistrations(std::string_view service);

// A non-blocking listening socket bound to name, -1 when the name is taken or the system refuses.
// The process at the other end of a connected socket as the kernel saw it when the connection
// was made: nothing a partner sends can change it.
struct PeerProcess {
  pid_t pid;
  uid_t uid;
};
std::optional<PeerProcess> peerProcess(int fd);
// Partners of the same user, and root, are admitted; any other user is refused.
bool admitted(const PeerProcess& peer);

}  // namespace platform::dde::detail
