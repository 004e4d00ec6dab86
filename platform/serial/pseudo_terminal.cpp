/*
 * Opens a pty master, unlocks its slave and records the slave's path, so a test can play the far
 * end through send() and receive(); hangUp() or destruction closes the master.
 */
#include "platform/pseudo_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace platform {

PseudoTerminal::PseudoTerminal() {
  // O_NOCTTY keeps the master from becoming this process's controlling terminal.
  master_.reset(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC));
  // Without unlockpt the slave cannot be opened.
  if (!master_ || ::grantpt(master_.get()) != 0 || ::unlockpt(master_.get()) != 0) {
    throw std::runtime_error("no pseudo-terminal");
  }
  char name[128];
  if (::ptsname_r(master_.get(), name, sizeof name) != 0) throw std::runtime_error("no pseudo-terminal name");
  slavePath_ = name;
  // The master's own side stays raw too, so that the test sees the bytes as they are.
  termios tio{};
  if (::tcgetattr(master_.get(), &tio) == 0) {
    ::cfmakeraw(&tio);
    ::tcsetattr(master_.get(), TCSANOW, &tio);
  }
}

PseudoTerminal::~PseudoTerminal() { hangUp(); }

void PseudoTerminal::send(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(master_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A failed or zero-byte write ends the send silently, leaving the rest unwritten.
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

std::string PseudoTerminal::receive(size_t count, int timeoutMs) {
  std::string bytes;
  while (bytes.size() < count) {
    pollfd fd{master_.get(), POLLIN, 0};
    // The timeout restarts on each wait, so it bounds the silence between bytes, not the whole
    // receive.
    if (::poll(&fd, 1, timeoutMs) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(master_.get(), buffer, std::min(sizeof buffer, count - bytes.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
  return bytes;
}

void PseudoTerminal::hangUp() { master_.reset(); }

}  // namespace platform
