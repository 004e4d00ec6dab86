// Test support: runs the stand-in paging server's program and ends the instance that COM started
// on demand, found through its socket's peer credentials.
#pragma once

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "core/sorvane.h"
#include "platform/com.h"
#include "platform/named_object.h"
#include "platform/peer_credentials.h"
#include "platform/testing/run_program.h"

namespace sorvane::testing {

using platform::testing::runProgram;

// The pid of the process serving the paging server's class; 0 when none is listening.
inline pid_t standInPid() {
  const platform::UniqueFd fd =
      platform::connectAbstract(platform::classSocketName(core::ISorvane::CLSID), platform::SocketMode::kBlocking);
  const auto peer = fd ? platform::peerProcess(fd.get()) : std::nullopt;
  return peer ? peer->pid : 0;
}

// Ends the running stand-in with SIGTERM; true when one was running and it ended within 10 s.
inline bool stopStandIn() {
  const pid_t pid = standInPid();
  if (pid <= 0) return false;
  const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  ::kill(pid, SIGTERM);
  if (pidfd < 0) return false;
  pollfd ended{pidfd, POLLIN, 0};
  const bool gone = ::poll(&ended, 1, 10000) == 1;
  ::close(pidfd);
  return gone;
}

}  // namespace sorvane::testing
