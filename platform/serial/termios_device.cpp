#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <utility>

#include "fake_registry.h"
#include "kernel_tty.h"
#include "platform/serial.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

speed_t standardSpeed(uint32_t baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return B0;
  }
}

tcflag_t characterSize(int dataBits) {
  switch (dataBits) {
    case 5: return CS5;
    case 6: return CS6;
    case 7: return CS7;
    default: return CS8;
  }
}

// A tty opened by path. Owned by one port; see SerialDevice for which thread calls what.
class TermiosDevice final : public SerialDevice {
 public:
  TermiosDevice(int fd, const termios& original, int wake)
      : fd_(fd), wake_(wake), original_(original), pseudoTerminal_(isPseudoTerminal(fd)) {}

  ~TermiosDevice() override {
    // Leave the line as we found it for whoever opens it next; the exclusive mode and the
    // flock end with the descriptor.
    ::tcsetattr(fd_.get(), TCSANOW, &original_);
    ::ioctl(fd_.get(), TIOCNXCL);
  }

  bool setQueueSizes(uint32_t, uint32_t) override { return true; }

  bool applySettings(const LineSettings& s) override {
    if (s.baud == 0) return false;  // B0 would hang the line up, not set a rate
    termios tio{};
    if (::tcgetattr(fd_.get(), &tio) != 0) return false;
    // Raw mode: without it the line discipline turns CR into LF, eats control characters and
    // echoes, none of which a device protocol survives.
    ::cfmakeraw(&tio);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS | HUPCL);
    tio.c_cflag |= CREAD | CLOCAL | characterSize(s.dataBits);
    tio.c_iflag &= ~(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK);
    switch (s.parity) {
      case Parity::Even: tio.c_cflag |= PARENB; break;
      case Parity::Odd: tio.c_cflag |= PARENB | PARODD; break;
      case Parity::Mark: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
      case Parity::Space: tio.c_cflag |= PARENB | CMSPAR; break;
      case Parity::None: break;
    }
    if (s.parity != Parity::None) tio.c_iflag |= INPCK;
    if (s.stopBits == 2) tio.c_cflag |= CSTOPB;
    switch (s.flow) {
      case FlowControl::RtsCts: tio.c_cflag |= CRTSCTS; break;
      case FlowControl::XonXoff: tio.c_iflag |= IXON | IXOFF; break;
      // A tty has no DSR output flow control; the line is left to the caller.
      case FlowControl::DtrDsr:
      case FlowControl::None: break;
    }
    tio.c_cc[VSTART] = s.xonChar;
    tio.c_cc[VSTOP] = s.xoffChar;
    // Reads return at once with what is there; waiting is the caller's business.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    const speed_t speed = standardSpeed(s.baud);
    if (speed != B0) {
      ::cfsetispeed(&tio, speed);
      ::cfsetospeed(&tio, speed);
    }
    // glibc reports EINVAL when the device kept none of the changes, which a pseudo-terminal
    // does for a change of character size or parity alone (it runs 8 bits, no parity, always),
    // and success when it kept any: so the answer is what the device kept, read back, and a
    // non-standard rate is set in any case. A port once left at 7E1 by a crash would otherwise
    // never open again.
    ::tcsetattr(fd_.get(), TCSANOW, &tio);
    termios kept{};
    if (::tcgetattr(fd_.get(), &kept) != 0 || !keptWhatMatters(tio, kept, pseudoTerminal_)) return false;
    if (speed != B0) return ::cfgetospeed(&kept) == speed;
    return detail::setCustomBaud(fd_.get(), s.baud);
  }

  int32_t read(std::span<uint8_t> buffer) override {
    if (buffer.empty()) return 0;
    for (;;) {
      const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
      if (n >= 0) return static_cast<int32_t>(n);
      if (errno == EINTR) continue;
      if (errno == EIO) hungUp_.store(true);
      return errno == EAGAIN ? 0 : -1;
    }
  }

  bool write(std::span<const uint8_t> bytes) override {
    const uint64_t interrupts = interrupts_.load();
    size_t done = 0;
    while (done < bytes.size()) {
      if (forever_.load() || interrupts_.load() != interrupts) return false;
      const ssize_t n = ::write(fd_.get(), bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno != EAGAIN) {
        if (errno == EIO) hungUp_.store(true);
        return false;
      }
      pollfd fds[2] = {{fd_.get(), POLLOUT, 0}, {wake_.get(), POLLIN, 0}};
      waiting_.store(true);
      const int polled = ::poll(fds, 2, -1);
      waiting_.store(false);
      if (polled < 0 && errno != EINTR) return false;
      if (fds[1].revents & POLLIN) {
        uint64_t count;
        [[maybe_unused]] ssize_t r = ::read(wake_.get(), &count, sizeof count);
      }
      if ((fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) && !(fds[0].revents & POLLOUT)) {
        if (fds[0].revents & POLLHUP) hungUp_.store(true);
        return false;
      }
    }
    return true;
  }

  int32_t writeSome(std::span<const uint8_t> bytes) override {
    if (forever_.load()) return -1;
    for (;;) {
      const ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
      if (n >= 0) return static_cast<int32_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return 0;
      if (errno == EIO) hungUp_.store(true);
      return -1;
    }
  }

  bool writeWaiting() override { return waiting_.load(); }

  bool hungUp() override {
    if (hungUp_.load()) return true;
    pollfd fd{fd_.get(), POLLIN, 0};
    if (::poll(&fd, 1, 0) == 1 && (fd.revents & POLLHUP)) hungUp_.store(true);
    return hungUp_.load();
  }

  void interruptWrite(bool forever) override {
    if (forever) forever_.store(true);
    interrupts_.fetch_add(1);
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t r = ::write(wake_.get(), &one, sizeof one);
  }

  uint32_t inputCount() override { return queueCount(FIONREAD); }
  uint32_t outputCount() override { return queueCount(TIOCOUTQ); }

  void purge(bool input, bool output) override {
    if (input || output) ::tcflush(fd_.get(), input && output ? TCIOFLUSH : input ? TCIFLUSH : TCOFLUSH);
  }

  void setRts(bool on) override { setLine(TIOCM_RTS, on); }
  void setDtr(bool on) override { setLine(TIOCM_DTR, on); }
  void setBreak(bool on) override { ::ioctl(fd_.get(), on ? TIOCSBRK : TIOCCBRK); }

  ModemStatus modemStatus() override {
    int lines = 0;
    if (::ioctl(fd_.get(), TIOCMGET, &lines) != 0) return {};  // a pty has no modem lines
    return {true, (lines & TIOCM_CTS) != 0, (lines & TIOCM_DSR) != 0, (lines & TIOCM_RI) != 0, (lines & TIOCM_CD) != 0};
  }

  LineCounters counters() override { return detail::readLineCounters(fd_.get()).value_or(LineCounters{}); }

  void flow(FlowAction action) override {
    switch (action) {
      case FlowAction::ResumeOutput: ::tcflow(fd_.get(), TCOON); break;
      case FlowAction::SuspendOutput: ::tcflow(fd_.get(), TCOOFF); break;
      case FlowAction::SendXon: ::tcflow(fd_.get(), TCION); break;
      case FlowAction::SendXoff: ::tcflow(fd_.get(), TCIOFF); break;
    }
  }

 private:
  uint32_t queueCount(unsigned long request) {
    int count = 0;
    if (::ioctl(fd_.get(), request, &count) != 0 || count < 0) return 0;
    return static_cast<uint32_t>(count);
  }

  void setLine(int bit, bool on) { ::ioctl(fd_.get(), on ? TIOCMBIS : TIOCMBIC, &bit); }

  // The settings the device must keep for the port to work as asked: all of them on a real
  // port, where a driver that cannot do a character size, a parity or a flow control leaves it
  // out (that is its refusal). A pseudo-terminal forces 8 bits without parity and takes any
  // other size or parity as set: the bridge behind it carries bytes, not a line format.
  static bool keptWhatMatters(const termios& asked, const termios& kept, bool pseudoTerminal) {
    const tcflag_t ignored = CBAUD | CBAUDEX | (pseudoTerminal ? CSIZE | PARENB : 0);
    return asked.c_iflag == kept.c_iflag && asked.c_oflag == kept.c_oflag && asked.c_lflag == kept.c_lflag &&
           (asked.c_cflag & ~ignored) == (kept.c_cflag & ~ignored) && asked.c_cc[VMIN] == kept.c_cc[VMIN] &&
           asked.c_cc[VTIME] == kept.c_cc[VTIME] && asked.c_cc[VSTART] == kept.c_cc[VSTART] &&
           asked.c_cc[VSTOP] == kept.c_cc[VSTOP];
  }

  // The slave end of a pseudo-terminal (/dev/pts/N, what socat and serial-over-network give).
  static bool isPseudoTerminal(int fd) {
    constexpr unsigned kFirstPtsMajor = 136, kLastPtsMajor = 143;
    struct stat st {};
    return ::fstat(fd, &st) == 0 && S_ISCHR(st.st_mode) && major(st.st_rdev) >= kFirstPtsMajor &&
           major(st.st_rdev) <= kLastPtsMajor;
  }

  UniqueFd fd_;
  UniqueFd wake_;  // eventfd that wakes a write waiting for room
  termios original_;
  const bool pseudoTerminal_;
  std::atomic<uint64_t> interrupts_{0};
  std::atomic<bool> forever_{false};
  std::atomic<bool> waiting_{false};  // a write waits in poll() for room
  std::atomic<bool> hungUp_{false};
};

OpenStatus statusFromErrno(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO: return OpenStatus::NotFound;
    case EBUSY:
    case EWOULDBLOCK: return OpenStatus::Busy;
    default: return OpenStatus::Failed;
  }
}

}  // namespace

OpenResult openSerialDevice(const std::string& path) {
  if (auto fake = detail::openFakeDevice(path)) return std::move(*fake);
  // No controlling terminal: a modem hang-up must not send us SIGHUP. Non-blocking, so that an
  // open does not wait for carrier and reads and writes never block; waiting happens in poll().
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
  if (fd.get() < 0) return {nullptr, statusFromErrno(errno)};
  termios original{};
  if (!::isatty(fd.get()) || ::tcgetattr(fd.get(), &original) != 0) return {nullptr, OpenStatus::NotSerial};
  // flock keeps other processes out (TIOCEXCL alone races: two opens can both pass before
  // either sets it); TIOCEXCL then refuses every later open of the tty, root's excepted.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {nullptr, OpenStatus::Busy};
  if (::ioctl(fd.get(), TIOCEXCL) != 0) return {nullptr, OpenStatus::Failed};
  UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (wake.get() < 0) return {nullptr, OpenStatus::Failed};
  return {std::make_unique<TermiosDevice>(fd.release(), original, wake.release()), OpenStatus::Ok};
}

}  // namespace platform
