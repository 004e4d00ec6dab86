// Test seam: a pseudo-terminal whose slave end stands in for a serial device, while the test
// (or benchmark) plays the far end on the master.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace platform {

// Owned by the test thread; the master may be read and written from one other thread.
class PseudoTerminal {
 public:
  PseudoTerminal();  // throws std::runtime_error when no pty can be had
  ~PseudoTerminal();
  PseudoTerminal(const PseudoTerminal&) = delete;
  PseudoTerminal& operator=(const PseudoTerminal&) = delete;

  const std::string& slavePath() const { return slavePath_; }
  int master() const { return master_.get(); }

  // Writes all bytes to the master (they arrive at the slave as received bytes).
  void send(std::string_view bytes);
  // Reads from the master until count bytes arrived or timeoutMs passed without a byte.
  std::string receive(size_t count, int timeoutMs = 2000);
  // Closes the master: the slave sees a hang-up.
  void hangUp();

 private:
  UniqueFd master_;
  std::string slavePath_;
};

}  // namespace platform
