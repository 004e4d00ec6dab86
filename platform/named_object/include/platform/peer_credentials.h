// Who is at the other end of a named-object socket, and whom the system lets in. On the original
// platform DDE conversations and window messages stayed inside one session, and a local server
// admitted only its own user; here every abstract socket is open to every local account, so each
// end checks the other with SO_PEERCRED: servers refuse clients of another user, and clients
// refuse a server of another user (an abstract name belongs to whoever binds it first, so
// anybody could stand in for a server that has not started yet). The trace pipe is open on
// purpose and does not check.
//
// A refusal is reported through one process-wide hook, which a program connects to its trace
// at start-up; the platform layer itself has no trace.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

namespace platform {

// A process at the other end of a connected socket, as the kernel recorded it when the
// connection was made (for a server: when it started listening). Nothing the peer sends can
// change it.
struct PeerProcess {
  pid_t pid = 0;
  uid_t uid = static_cast<uid_t>(-1);
};

// The peer of a connected AF_UNIX socket; nullopt when the system cannot tell.
std::optional<PeerProcess> peerProcess(int fd);

// Peers of our own (effective) user and root are admitted; every other user is refused.
bool admitted(uid_t uid);

// Which end the refused peer was.
enum class PeerRole { kClient, kServer };

struct PeerRefusal {
  std::string_view layer;  // "DDE", "COM" or "window"
  std::string_view name;   // the named object's socket name
  PeerRole role;
  PeerProcess peer;
};

// One line for a trace: "COM: refused the server at quillane/com/{...} (process 4242, user 65534)".
std::string refusalText(const PeerRefusal& refusal);

// Receives every refusal, on the thread that refused; must not block for long and must not use
// the named-object sockets that check peers. nullptr (the default): refusals are not reported.
using PeerRefusalReporter = void (*)(const PeerRefusal& refusal);
void setPeerRefusalReporter(PeerRefusalReporter reporter);

// The peer of fd when it is admitted. Otherwise reports the refusal and returns nullopt: the
// caller then hangs up without sending anything.
std::optional<PeerProcess> admitPeer(int fd, PeerRole role, std::string_view layer, std::string_view name);

}  // namespace platform
