/*
 * Implements the parallel-port family over a process-wide table of four printer ports that share
 * one mutex. ParOpen opens the printer device and reads the port's base address from the system
 * settings; byte sends go through that device and remember a send time-out until the status is
 * next read. The Direct calls and ParSetDataDirection bypass the device and reach the registers
 * through a port-I/O driver opened by initParallelTable, which must run before any of them and
 * needs both that driver and a known base address.
 */
#include "commlib/parallel.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/portio.h"
#include "platform/printer_port.h"
#include "platform/serial.h"
#include "parallel_table.h"

namespace {

constexpr int32_t kPortCount = 4;
constexpr char kBanner[] = "Vesk-Parallel/Win32 V1.00 * 17-Nov-1998";
constexpr int32_t kVersion = 256;

// Register offsets from the base address.
constexpr uint16_t kDataRegister = 0, kStatusRegister = 1, kControlRegister = 2;
constexpr uint8_t kControlInput = 0x20;  // data lines read instead of driven

// The addresses printer ports have had by convention; LPT3 and LPT4 have none.
constexpr std::array<uint16_t, kPortCount + 1> kDefaultBase = {0, 0x378, 0x278, 0, 0};

// Each member is read and written only while the table's lock is held.
struct ParallelPort {
  std::unique_ptr<platform::PrinterPort> device;  // null = closed
  uint16_t base = 0;                              // 0 = unknown
  bool timedOut = false;                          // a send gave up since the status was last read
};

// Process-wide; every member is guarded by lock.
struct ParallelTable {
  std::mutex lock;
  std::array<ParallelPort, kPortCount + 1> ports;  // indexed by port number, 0 unused
  std::unique_ptr<platform::PortIo> driver;        // null = no direct access
};

ParallelTable& table() {
  static ParallelTable instance;
  return instance;
}

bool validPort(int32_t port) { return port >= 1 && port <= kPortCount; }

// The base address as the system settings give it, hexadecimal; a value that is no 16-bit
// port address reads as unknown.
uint16_t baseAddress(int32_t port) {
  // For port 2 the key is "LPT2Base" and the fallback "0278", which reads back as 0x278; LPT3
  // falls back to "0000", giving 0 (unknown). Text that is not hexadecimal parses as 0, and
  // "10000" exceeds 0xFFFF, so both also read as unknown.
  char key[16];
  char fallback[8];
  std::snprintf(key, sizeof key, "LPT%dBase", port);
  std::snprintf(fallback, sizeof fallback, "%04X", kDefaultBase[port]);
  std::array<char, 64> value{};
  platform::getPrivateProfileString("386Enh", key, fallback, value, platform::portsFilePath());
  const unsigned long base = std::strtoul(value.data(), nullptr, 16);
  return base <= 0xFFFF ? static_cast<uint16_t>(base) : 0;
}

// The base addresses stay; only initParallelTable clears them.
void closeAllPorts(ParallelTable& t) {
  for (ParallelPort& p : t.ports) {
    p.device.reset();
    p.timedOut = false;
  }
}

// Runs access(driver, base) under the table lock when the port has a base address and the
// driver is open; else gives fallback.
template <typename Access, typename Result>
Result withRegisters(int32_t port, Result fallback, Access access) {
  // The check is on the base and the driver, not on an open device, so register access still works
  // after ParClose.
  if (!validPort(port)) return fallback;
  ParallelTable& t = table();
  std::lock_guard guard(t.lock);
  const uint16_t base = t.ports[port].base;
  if (base == 0 || !t.driver) return fallback;
  return access(*t.driver, base);
}

int32_t readRegister(int32_t port, uint16_t offset) {
  // A failed read yields 0, the same as a register that reads 0.
  return withRegisters(port, int32_t{0}, [&](platform::PortIo& driver, uint16_t base) -> int32_t {
    return driver.read(static_cast<uint16_t>(base + offset)).value_or(0);
  });
}

int32_t writeRegister(int32_t port, uint16_t offset, uint8_t value) {
  return withRegisters(port, int32_t{0}, [&](platform::PortIo& driver, uint16_t base) -> int32_t {
    return driver.write(static_cast<uint16_t>(base + offset), value) ? 1 : 0;
  });
}

// Reads the printer's status lines into state bits and clears the time-out it reports.
int32_t takeState(ParallelPort& p) {
  // A time-out is reported once: reading the state clears it.
  int32_t state = p.timedOut ? kParStateTimeout : 0;
  p.timedOut = false;
  if (const auto lines = p.device->status()) {
    if (lines->ioError) state |= kParStateIoError;
    if (lines->notSelected) state |= kParStateNotSelected;
    if (lines->paperOut) state |= kParStatePaperOut;
  }
  return state;
}

// A write of 0 bytes is retried every millisecond until kParSendTimeoutMs has passed, while a
// negative result fails at once. The unsigned tick difference stays correct when the counter
// wraps. The caller holds the table lock throughout, so every other parallel call waits for up to
// the time-out per byte.
bool sendByte(ParallelPort& p, uint8_t byte) {
  const uint32_t start = platform::tickCount();
  for (;;) {
    const int32_t written = p.device->write(&byte, 1);
    if (written == 1) return true;
    if (written < 0) return false;
    if (platform::tickCount() - start >= kParSendTimeoutMs) {
      p.timedOut = true;
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

int32_t copyBanner(char* buffer, int32_t size) {
  if (buffer == nullptr || size < 1) return 0;
  // size is at least 1 here, so size - 1 cannot go negative; with size 10 the first 9 characters
  // are copied and terminated.
  const auto count = static_cast<int32_t>(std::min<size_t>(std::strlen(kBanner), static_cast<size_t>(size - 1)));
  std::memcpy(buffer, kBanner, static_cast<size_t>(count));
  buffer[count] = '\0';
  return count;
}

}  // namespace

namespace vesk {

// A repeated first attach starts from scratch: every device is closed and every base forgotten.
// When openPortIo gives null, the register calls return 0.
void initParallelTable() {
  ParallelTable& t = table();
  std::lock_guard guard(t.lock);
  closeAllPorts(t);
  for (ParallelPort& p : t.ports) p.base = 0;
  t.driver = platform::openPortIo();
}

void closeParallelTable() {
  ParallelTable& t = table();
  std::lock_guard guard(t.lock);
  closeAllPorts(t);
  t.driver.reset();
}

}  // namespace vesk

int32_t ParOpen(int32_t port, uint32_t* error) {
  uint32_t ignored = 0;
  uint32_t& err = error != nullptr ? *error : ignored;
  err = 0;
  if (!validPort(port)) {
    err = kParBadPort;
    return 0;
  }
  ParallelTable& t = table();
  std::lock_guard guard(t.lock);
  ParallelPort& p = t.ports[port];
  if (p.device) {
    err = kParAlreadyOpen;
    return 0;
  }
  p.device = platform::openPrinterPort(platform::lptDevicePath(port));
  if (!p.device) {
    err = kParOpenFailed;
    return 0;
  }
  p.timedOut = false;
  // The base is read again on every open, so a changed setting takes effect at the next ParOpen.
  p.base = baseAddress(port);
  return port;
}

void ParClose(int32_t port) {
  if (!validPort(port)) return;
  ParallelTable& t = table();
  std::lock_guard guard(t.lock);
  // The base address is kept, so the register calls keep working for a closed port.
  t.ports[port].device.reset();
}

int32_t ParSendChar(int32_t port, uint8_t byte) {
  if (!validPort(port)) return 0;
  ParallelTable& t = table();
  std::lock_guard guard(t.lock);
  ParallelPort& p = t.ports[port];
  // Returns 0 both for a closed port and for a byte that failed or timed out.
  return p.device && sendByte(p, byte) ? 1 : 0;
}

void ParSendBuffer(int32_t port, const void* bytes, int32_t count) {
  if (!validPort(port) || bytes == nullptr || count <= 0) return;
  ParallelTable& t = table();
  std::lock_guard guard(t.lock);
  ParallelPort& p = t.ports[port];
  if (!p.device) return;
  const auto* data = static_cast<const uint8_t*>(bytes);
  for (int32_t i = 0; i < count; ++i) {
    // Stops at the first byte that fails and reports no count; ParState or ParControl then shows
    // whether it was a time-out.
    if (!sendByte(p, data[i])) return;
  }
}

int32_t ParState(int32_t port) {
  if (!validPort(port)) return 0;
  ParallelTable& t = table();
  std::lock_guard guard(t.lock);
  ParallelPort& p = t.ports[port];
  return p.device ? takeState(p) : 0;
}

int32_t ParControl(int32_t port, uint32_t flags) {
  if (!validPort(port)) return 0;
  ParallelTable& t = table();
  std::lock_guard guard(t.lock);
  ParallelPort& p = t.ports[port];
  if (!p.device) return 0;
  // The state is taken before any reset, so the query answers for the lines as they were, and a
  // pending time-out is cleared even though no query returns it.
  const int32_t state = takeState(p);
  if ((flags & kParReset) != 0) p.device->reset();
  switch (flags & kParQueryMask) {
    case kParQueryNotSelected: return (state & kParStateNotSelected) != 0 ? 1 : 0;
    case kParQueryPaperOut: return (state & kParStatePaperOut) != 0 ? 1 : 0;
    case kParQueryIoError: return (state & kParStateIoError) != 0 ? 1 : 0;
    default: return 0;
  }
}

int32_t ParDirectIn(int32_t port) { return readRegister(port, kDataRegister); }

// Reads the data register directly, exactly as ParDirectIn does, without using the opened device.
int32_t ParReadChar(int32_t port) { return ParDirectIn(port); }

int32_t ParDirectState(int32_t port) { return readRegister(port, kStatusRegister); }

int32_t ParDirectOut(int32_t port, uint8_t byte) { return writeRegister(port, kDataRegister, byte); }

int32_t ParDirectSetState(int32_t port, uint8_t byte) { return writeRegister(port, kControlRegister, byte); }

int32_t ParSetDataDirection(int32_t port, int32_t input) {
  return withRegisters(port, int32_t{0}, [&](platform::PortIo& driver, uint16_t base) -> int32_t {
    const auto address = static_cast<uint16_t>(base + kControlRegister);
    const auto control = driver.read(address);
    if (!control) return 0;
    // Read-modify-write: only the input bit changes, and every other control bit keeps its value.
    const auto value = static_cast<uint8_t>(input != 0 ? (*control | kControlInput) : (*control & ~kControlInput));
    return driver.write(address, value) ? 1 : 0;
  });
}

int32_t ParGetHardwareInfo(int32_t port, void* buffer, int32_t size) {
  // Copies the first size bytes of the record: size 2 gives only the record size, size 0 copies
  // nothing yet still returns 1 for an open port.
  if (!validPort(port) || buffer == nullptr || size < 0 || size > 4) return 0;
  ParallelTable& t = table();
  std::lock_guard guard(t.lock);
  const ParallelPort& p = t.ports[port];
  if (!p.device) return 0;
  // Little-endian {u16 record size, u16 base address}.
  const uint8_t info[4] = {4, 0, static_cast<uint8_t>(p.base & 0xFF), static_cast<uint8_t>(p.base >> 8)};
  std::memcpy(buffer, info, static_cast<size_t>(size));
  return 1;
}

int32_t ParGetInfo(char* buffer, int32_t size) { return copyBanner(buffer, size); }

int32_t ParGetVersion() { return kVersion; }
