/*
 * Reads the kernel's record of a socket peer, decides by its user whether to admit it, and reports
 * each refusal through one atomic function pointer that any thread can read.
 */
#include "platform/peer_credentials.h"

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>

namespace platform {
namespace {

// Set once at start-up and read by whichever thread refuses a peer.
std::atomic<PeerRefusalReporter> theReporter{nullptr};

}  // namespace

std::optional<PeerProcess> peerProcess(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  // A short answer counts as unknown rather than as a partly filled record.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0 || size != sizeof credentials)
    return std::nullopt;
  return PeerProcess{credentials.pid, credentials.uid};
}

bool admitted(uid_t uid) { return uid == ::geteuid() || uid == 0; }

std::string refusalText(const PeerRefusal& refusal) {
  std::string text(refusal.layer);
  text += refusal.role == PeerRole::kServer ? ": refused the server at " : ": refused a client at ";
  text += refusal.name;
  text += " (process " + std::to_string(refusal.peer.pid) + ", user " + std::to_string(refusal.peer.uid) + ")";
  return text;
}

void setPeerRefusalReporter(PeerRefusalReporter reporter) { theReporter.store(reporter); }

std::optional<PeerProcess> admitPeer(int fd, PeerRole role, std::string_view layer, std::string_view name) {
  const auto peer = peerProcess(fd);
  if (peer && admitted(peer->uid)) return peer;
  if (const PeerRefusalReporter report = theReporter.load())
    report(PeerRefusal{layer, name, role, peer.value_or(PeerProcess{})});
  return std::nullopt;
}

}  // namespace platform
