#include "platform/portio.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/unique_fd.h"

namespace platform {
namespace {

// The single fake that openPortIo hands out while it lives.
FakePortIo* activeFake = nullptr;

// /dev/port: the byte at file offset N is I/O port N. pread/pwrite keep no shared file
// position, so one descriptor serves every address.
class DevicePortIo final : public PortIo {
 public:
  explicit DevicePortIo(UniqueFd fd) : fd_(std::move(fd)) {}

  std::optional<uint8_t> read(uint16_t address) override {
    uint8_t value = 0;
    ssize_t n;
    do n = ::pread(fd_.get(), &value, 1, address);
    while (n < 0 && errno == EINTR);
    if (n != 1) return std::nullopt;
    return value;
  }

  bool write(uint16_t address, uint8_t value) override {
    ssize_t n;
    do n = ::pwrite(fd_.get(), &value, 1, address);
    while (n < 0 && errno == EINTR);
    return n == 1;
  }

 private:
  UniqueFd fd_;
};

}  // namespace

// Forwards to the live fake; friend of FakePortIo.
class FakePortAccessor final : public PortIo {
 public:
  explicit FakePortAccessor(FakePortIo& fake) : fake_(fake) {}

  std::optional<uint8_t> read(uint16_t address) override {
    if (fake_.refuseAccess_) return std::nullopt;
    return fake_.value(address);
  }

  bool write(uint16_t address, uint8_t value) override {
    if (fake_.refuseAccess_) return false;
    fake_.writes_.emplace_back(address, value);
    fake_.set(address, value);
    return true;
  }

 private:
  FakePortIo& fake_;
};

std::unique_ptr<PortIo> openPortIo(const std::string& path) {
  if (activeFake != nullptr) {
    if (activeFake->refuseOpen_) return nullptr;
    return std::make_unique<FakePortAccessor>(*activeFake);
  }
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return nullptr;
  return std::make_unique<DevicePortIo>(std::move(fd));
}

FakePortIo::FakePortIo() : registers_(0x10000, -1) { activeFake = this; }

FakePortIo::~FakePortIo() { activeFake = nullptr; }

void FakePortIo::set(uint16_t address, uint8_t value) { registers_[address] = value; }

uint8_t FakePortIo::value(uint16_t address) const {
  const int16_t v = registers_[address];
  return v < 0 ? 0xFF : static_cast<uint8_t>(v);
}

}  // namespace platform
