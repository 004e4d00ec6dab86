// The Ser exports: each checks its arguments, finds the port in the table and hands the work to
// SerialPort.
#include "commlib/serial.h"

#include <array>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include "commlib/trace.h"
#include "serial_monitor.h"
#include "serial_params.h"
#include "serial_port.h"
#include "serial_table.h"
#include "foundation/never_destroyed.h"

namespace vesk {
namespace {

constexpr int32_t kComPorts = 32;
constexpr int32_t kIrdaPort = 33;  // the infrared link; no counterpart here, it never opens
constexpr int32_t kIrdaSendRoom = 1024;
constexpr char kSerialInfo[] = "Vesk-Serial/Win32/M V5.20 * 07-Jul-2005";
constexpr int32_t kSerialVersion = 1300;

// Port numbers 1 to 32 index the table. Owned by the library; any thread may look a port up.
struct PortTable {
  std::mutex mutex;
  std::array<std::shared_ptr<SerialPort>, kComPorts + 1> ports;
};

PortTable& table() {
  // Never destroyed: the last detach may run after static objects are gone.
  static NeverDestroyed<PortTable> ports;
  return ports.get();
}

bool isComPort(int32_t port) { return port >= 1 && port <= kComPorts; }

void pause1ms() { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }

// Copies text cut to size - 1 characters and terminated; the count copied.
int32_t copyInfo(const char* text, char* buffer, int32_t size) {
  if (buffer == nullptr || size < 1) return 0;
  const size_t n = std::min(std::strlen(text), static_cast<size_t>(size) - 1);
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  return static_cast<int32_t>(n);
}

// Empties the line monitor into the trace (as far as the viewer takes it).
void drainMonitor() {
  while (lineMonitor().moveToTrace() > 0) {
  }
}

}  // namespace

std::shared_ptr<SerialPort> findSerialPort(int32_t port) {
  if (!isComPort(port)) return nullptr;
  std::lock_guard lock(table().mutex);
  return table().ports[static_cast<size_t>(port)];
}

void initSerialTable() {
  closeSerialTable();
  lineMonitor().reset();
  lineMonitor().refreshRecording();
}

void closeSerialTable() {
  std::lock_guard lock(table().mutex);
  for (auto& port : table().ports) {
    if (port) port->close();
    port.reset();
  }
}

}  // namespace vesk

using vesk::findSerialPort;

extern "C" {

int32_t SerOpen(SerialParams* params, uint32_t* error) {
  uint32_t ignored = 0;
  uint32_t& bits = error != nullptr ? *error : ignored;
  if (params == nullptr) {
    bits = kSerRefused;
    return 0;
  }
  if (params->port == vesk::kIrdaPort) {
    bits = kSerOpenFailed;
    return 0;
  }
  bits = vesk::correctSerialParams(*params);
  if (bits & kSerFatalMask) return 0;
  const int32_t number = params->port;
  {
    std::lock_guard lock(vesk::table().mutex);
    auto& slot = vesk::table().ports[static_cast<size_t>(number)];
    if (slot) {
      bits |= kSerAlreadyOpen;
      return 0;
    }
    auto opened = platform::openSerialDevice(platform::comDevicePath(number));
    if (!opened.device) {
      bits |= kSerOpenFailed;  // missing, busy elsewhere or no tty: the port is not available
      return 0;
    }
    auto port = std::make_shared<vesk::SerialPort>(std::move(opened.device), *params);
    bits |= port->start();
    if (bits & kSerFatalMask) {
      port->close();
      return 0;
    }
    slot = std::move(port);
  }
  vesk::lineMonitor().refreshRecording();
  return number;
}

int32_t SerClose(int32_t port) {
  int32_t closed = 0;
  if (vesk::isComPort(port)) {
    std::lock_guard lock(vesk::table().mutex);
    auto& slot = vesk::table().ports[static_cast<size_t>(port)];
    if (slot) {
      slot->close();
      slot.reset();
      closed = 1;
    }
  }
  vesk::drainMonitor();
  return closed;
}

uint32_t SerSetParams(int32_t port, SerialParams* params) {
  if (port == vesk::kIrdaPort) return kSerFatalMask;
  const auto p = findSerialPort(port);
  if (!p) return kSerBadPort;
  if (params == nullptr) return kSerRefused;
  uint32_t bits = vesk::correctSerialParams(*params);
  if (bits & kSerFatalMask) return bits;
  return bits | p->setParams(*params);
}

int32_t SerGetParams(int32_t port, SerialParams* params) {
  const auto p = findSerialPort(port);
  if (!p || params == nullptr || params->size > sizeof(SerialParams)) return 0;
  const SerialParams accepted = p->params();
  std::memcpy(params, &accepted, params->size);
  return 1;
}

int32_t SerSendChar(int32_t port, uint8_t ch) {
  const auto p = findSerialPort(port);
  if (!p) return 0;
  while (p->send({&ch, 1}, vesk::SerialPort::Room::QueueOnly) == 0) {
    if (p->closed()) return 0;
    vesk::pause1ms();
  }
  return 1;
}

void SerSendBuffer(int32_t port, const void* bytes, int32_t count) {
  const auto p = findSerialPort(port);
  if (!p || bytes == nullptr || count <= 0) return;
  std::span<const uint8_t> rest(static_cast<const uint8_t*>(bytes), static_cast<size_t>(count));
  while (!rest.empty()) {
    const uint64_t seen = p->writerProgress();
    // Line errors are read by the caller's next SerSendReady or SerState, not on every round.
    const size_t taken = p->send(rest, vesk::SerialPort::Room::WithDriver);
    rest = rest.subspan(taken);
    if (taken > 0) continue;  // the device may have taken them all, leaving the room as it was
    if (p->closed()) return;
    // Room comes when the writer takes the queue; the driver's own buffer (counted when the
    // queue is empty) drains without telling us, so that is looked at again after 1 ms.
    p->waitForWriter(seen, std::chrono::milliseconds(1));
  }
}

int32_t SerSendReady(int32_t port) {
  if (port == vesk::kIrdaPort) return vesk::kIrdaSendRoom;
  const auto p = findSerialPort(port);
  return p ? p->sendReady() : 0;
}

int32_t SerSendDone(int32_t port) {
  const auto p = findSerialPort(port);
  return p ? p->sendDone() : 1;
}

void SerSendFlush(int32_t port) {
  if (const auto p = findSerialPort(port)) p->sendFlush();
}

int32_t SerReceiveReady(int32_t port) {
  const auto p = findSerialPort(port);
  return p ? p->receiveReady() : 0;
}

int32_t SerReceiveChar(int32_t port) {
  const auto p = findSerialPort(port);
  if (!p) return 0;
  while (p->receiveReady() == 0) {
    if (p->closed()) return 0;
    vesk::pause1ms();
  }
  return p->take().value_or(0);
}

int32_t SerReceiveNext(int32_t port) {
  const auto p = findSerialPort(port);
  if (!p || p->receiveReady() == 0) return 0;
  return p->peek().value_or(0);
}

int32_t SerReceiveLast(int32_t port) { return SerReceiveNext(port); }

int32_t SerReceiveBuffer(int32_t port, void* buffer, int32_t size) {
  const auto p = findSerialPort(port);
  if (!p || buffer == nullptr || size <= 0) return 0;
  return p->receive({static_cast<uint8_t*>(buffer), static_cast<size_t>(size)});
}

void SerReceiveFlush(int32_t port) {
  if (const auto p = findSerialPort(port)) p->receiveFlush();
}

int32_t SerControl(int32_t port, uint32_t flags) {
  const auto p = findSerialPort(port);
  return p ? p->control(flags) : 0;
}

uint32_t SerState(int32_t port) {
  const auto p = findSerialPort(port);
  return p ? p->state() : 0;
}

int32_t SerGetInfo(char* buffer, int32_t size) { return vesk::copyInfo(vesk::kSerialInfo, buffer, size); }

int32_t SerGetVersion(void) { return vesk::kSerialVersion; }

int32_t SerGetChip(int32_t) { return 0; }

int32_t SerGetHardwareInfo(int32_t port, void* buffer, int32_t size) {
  if (!findSerialPort(port) || buffer == nullptr || size < 0 || size > 12) return 0;
  // {u16 12, u16 0, u16 chip type, u32 1 for chip type 4 else 0, u16 0}; the chip is unknown (0).
  const uint8_t info[12] = {12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  std::memcpy(buffer, info, static_cast<size_t>(size));
  return 1;
}

int32_t SerLineMonitorOn(void) { return (vesk::traceClient().GetMask() & 1) != 0 ? 1 : 0; }

int32_t SerLineMonitor(char* ch, uint16_t* flags) {
  char c;
  uint16_t f;
  if (!vesk::lineMonitor().take(c, f)) return 0;
  if (ch != nullptr) *ch = c;
  if (flags != nullptr) *flags = f;
  return 1;
}

}  // extern "C"
