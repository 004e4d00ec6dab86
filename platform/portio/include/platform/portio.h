// Direct access to byte-wide I/O ports, as the kernel port driver of the original platform gave
// it to the parallel-port family: read or write the byte at a port address. Here the kernel's
// /dev/port does it (one byte at the file offset equal to the address); it needs the
// CAP_SYS_RAWIO privilege, and without it the driver simply cannot be opened. We never execute
// port instructions ourselves.
//
// Tests replace the device with FakePortIo, a register file in memory.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// An open port driver. Not synchronised: its owner keeps calls to one thread at a time.
class PortIo {
 public:
  virtual ~PortIo() = default;

  // The byte at the port address, or nullopt when the driver refused the read.
  virtual std::optional<uint8_t> read(uint16_t address) = 0;

  // Writes the byte to the port address; false when the driver refused the write.
  virtual bool write(uint16_t address, uint8_t value) = 0;
};

// The kernel's port device.
inline constexpr char kPortDevice[] = "/dev/port";

// Opens the port driver at path (read and write, shared with other users of the device), or
// returns nullptr when it cannot be opened. While a FakePortIo is alive, the fake is opened
// instead, whatever the path.
std::unique_ptr<PortIo> openPortIo(const std::string& path = kPortDevice);

// Test seam: while alive, openPortIo hands out accessors to this register file. Only one may
// exist at a time; it must outlive the accessors handed out. Any thread may use it, but not
// at the same time as an accessor.
class FakePortIo {
 public:
  FakePortIo();
  ~FakePortIo();
  FakePortIo(const FakePortIo&) = delete;
  FakePortIo& operator=(const FakePortIo&) = delete;

  // What a read of the address gives (registers never set read as 0xFF, like a floating bus).
  void set(uint16_t address, uint8_t value);
  uint8_t value(uint16_t address) const;

  // Every write an accessor made, in order, as {address, value}.
  const std::vector<std::pair<uint16_t, uint8_t>>& writes() const { return writes_; }

  // While set, opening fails (as without the privilege to open /dev/port).
  void refuseOpen(bool refuse) { refuseOpen_ = refuse; }
  // While set, every read and write through an accessor is refused.
  void refuseAccess(bool refuse) { refuseAccess_ = refuse; }

 private:
  friend class FakePortAccessor;
  friend std::unique_ptr<PortIo> openPortIo(const std::string& path);
  std::vector<int16_t> registers_;  // -1 = never set
  std::vector<std::pair<uint16_t, uint8_t>> writes_;
  bool refuseOpen_ = false;
  bool refuseAccess_ = false;
};

}  // namespace platform
