// The lp driver's ioctls live here only: the status register it reports is raw, with the
// error line active low.
#include "platform/printer_port.h"

#include <fcntl.h>
#include <linux/lp.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <utility>

#include "platform/unique_fd.h"

namespace platform {
namespace {

std::map<std::string, FakePrinterPort*>& fakes() {
  static std::map<std::string, FakePrinterPort*> registry;
  return registry;
}

class DevicePrinterPort final : public PrinterPort {
 public:
  explicit DevicePrinterPort(UniqueFd fd) : fd_(std::move(fd)) {}

  int32_t write(const uint8_t* bytes, size_t count) override {
    if (count == 0) return 0;
    ssize_t n;
    do n = ::write(fd_.get(), bytes, std::min<size_t>(count, 0x7FFFFFFF));
    while (n < 0 && errno == EINTR);
    if (n >= 0) return static_cast<int32_t>(n);
    // The descriptor is non-blocking: a printer that is busy, off line or out of paper makes
    // the lp driver answer "try again" rather than hold the caller.
    return errno == EAGAIN || errno == EWOULDBLOCK ? 0 : -1;
  }

  std::optional<PrinterStatus> status() override {
    int lines = 0;
    if (::ioctl(fd_.get(), LPGETSTATUS, &lines) != 0) return std::nullopt;
    PrinterStatus result;
    result.ioError = (lines & LP_PERRORP) == 0;
    result.notSelected = (lines & LP_PSELECD) == 0;
    result.paperOut = (lines & LP_POUTPA) != 0;
    return result;
  }

  bool reset() override { return ::ioctl(fd_.get(), LPRESET) == 0; }

 private:
  UniqueFd fd_;
};

UniqueFd openDevice(const std::string& path) {
  // No O_CREAT: only an existing device. O_NOCTTY in case the ports file names a terminal.
  // O_APPEND: a plain file standing in for a printer keeps every byte, also across reopens.
  const int flags = O_NOCTTY | O_NONBLOCK | O_CLOEXEC | O_APPEND;
  // A FIFO opened for reading as well would be its own reader and take bytes nobody reads:
  // opened for writing only, it fails (ENXIO) while no program reads it.
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode)) {
    UniqueFd fifo(::open(path.c_str(), O_WRONLY | flags));
    return fifo;
  }
  UniqueFd fd(::open(path.c_str(), O_RDWR | flags));
  // Printer devices and some stand-ins for them can be opened for writing only.
  if (!fd && (errno == EACCES || errno == EROFS || errno == EINVAL)) fd.reset(::open(path.c_str(), O_WRONLY | flags));
  // The lp driver refuses a second open by itself; other devices need the lock. A lock alone
  // would not stop a program that ignores it, so both are used where both exist.
  if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return {};
  return fd;
}

}  // namespace

// Forwards to a live fake; friend of FakePrinterPort.
class FakePrinterAccessor final : public PrinterPort {
 public:
  explicit FakePrinterAccessor(FakePrinterPort& fake) : fake_(fake) { fake_.open_ = true; }
  ~FakePrinterAccessor() override { fake_.open_ = false; }
  FakePrinterAccessor(const FakePrinterAccessor&) = delete;
  FakePrinterAccessor& operator=(const FakePrinterAccessor&) = delete;

  int32_t write(const uint8_t* bytes, size_t count) override {
    if (fake_.failWrites_) {
      errno = EIO;
      return -1;
    }
    if (fake_.refuseWrites_) {
      if (fake_.onRefusedWrite_) fake_.onRefusedWrite_();
      return 0;
    }
    fake_.received_.insert(fake_.received_.end(), bytes, bytes + count);
    return static_cast<int32_t>(count);
  }

  std::optional<PrinterStatus> status() override { return fake_.status_; }

  bool reset() override {
    ++fake_.resets_;
    return true;
  }

 private:
  FakePrinterPort& fake_;
};

std::unique_ptr<PrinterPort> openPrinterPort(const std::string& path) {
  if (const auto it = fakes().find(path); it != fakes().end()) {
    FakePrinterPort& fake = *it->second;
    if (fake.open_ || fake.refuseOpen_) {
      errno = EBUSY;
      return nullptr;
    }
    return std::make_unique<FakePrinterAccessor>(fake);
  }
  UniqueFd fd = openDevice(path);
  if (!fd) return nullptr;
  return std::make_unique<DevicePrinterPort>(std::move(fd));
}

FakePrinterPort::FakePrinterPort(std::string path) : path_(std::move(path)) { fakes()[path_] = this; }

FakePrinterPort::~FakePrinterPort() { fakes().erase(path_); }

}  // namespace platform
