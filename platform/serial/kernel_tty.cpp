// The kernel's <asm/termbits.h> (termios2, BOTHER) defines its own struct termios and cannot be
// included together with glibc's <termios.h>, which the rest of the tty code needs. So the two
// operations that need kernel definitions live alone in this file, and ioctl() is declared by
// hand instead of through <sys/ioctl.h>, which pulls glibc's termios types in again.
#include "kernel_tty.h"

#include <asm/ioctls.h>
#include <asm/termbits.h>
#include <linux/serial.h>

extern "C" int ioctl(int fd, unsigned long request, ...);

namespace platform::detail {

bool setCustomBaud(int fd, uint32_t baud) {
  struct termios2 tio {};
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  tio.c_cflag &= ~(CBAUD | (CBAUD << IBSHIFT));
  tio.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  tio.c_ispeed = baud;
  tio.c_ospeed = baud;
  if (ioctl(fd, TCSETS2, &tio) != 0) return false;
  // A driver that cannot divide down to the rate picks the nearest it can; far off counts as
  // refused (more than 3 %, beyond what a UART on the other side still reads).
  if (ioctl(fd, TCGETS2, &tio) != 0) return false;
  const uint64_t got = tio.c_ospeed;
  return got * 100 >= uint64_t{baud} * 97 && got * 100 <= uint64_t{baud} * 103;
}

std::optional<LineCounters> readLineCounters(int fd) {
  struct serial_icounter_struct icount {};
  if (ioctl(fd, TIOCGICOUNT, &icount) != 0) return std::nullopt;
  LineCounters counters;
  counters.overrun = static_cast<uint32_t>(icount.overrun);
  counters.bufferOverrun = static_cast<uint32_t>(icount.buf_overrun);
  counters.parity = static_cast<uint32_t>(icount.parity);
  counters.frame = static_cast<uint32_t>(icount.frame);
  counters.breaks = static_cast<uint32_t>(icount.brk);
  return counters;
}

}  // namespace platform::detail
