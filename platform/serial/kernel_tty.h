// The tty operations that need the kernel's own headers (see kernel_tty.cpp for why they live
// apart from the termios code).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/serial.h"

namespace platform::detail {

// Sets any rate, standard or not, in both directions (termios2 with BOTHER). False when the
// driver refuses it.
bool setCustomBaud(int fd, uint32_t baud);

// The line-error totals of a UART (TIOCGICOUNT); nullopt for ttys without them (ptys, many
// USB adapters).
std::optional<LineCounters> readLineCounters(int fd);

}  // namespace platform::detail
