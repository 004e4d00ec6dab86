// Serial devices: the few operations a serial-port layer needs from a tty, behind one small
// interface with a termios implementation and a fake for tests (fake_serial.h).
//
// COMn and LPTn name devices through the ports file: $QUILLANE_PORTS (default
// /etc/quillane/ports.cfg), section [Ports], keys COM1..COM32 and LPT1..LPT3; a port without a
// key is /dev/ttyS<n-1> or /dev/lp<n-1>.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace platform {

// The ports file in use.
std::string portsFilePath();
// The device path of COMn (n from 1) and LPTn.
std::string comDevicePath(int n);
std::string lptDevicePath(int n);

enum class Parity { None, Even, Odd, Mark, Space };
enum class FlowControl { None, RtsCts, XonXoff, DtrDsr };

struct LineSettings {
  uint32_t baud = 9600;
  int dataBits = 8;  // 5 to 8
  Parity parity = Parity::None;
  int stopBits = 1;  // 1 or 2
  FlowControl flow = FlowControl::None;
  uint8_t xonChar = 17;
  uint8_t xoffChar = 19;

  bool operator==(const LineSettings&) const = default;
};

struct ModemStatus {
  bool present = false;  // the device has modem lines at all (a pty has none)
  bool cts = false;
  bool dsr = false;
  bool ring = false;
  bool rlsd = false;  // receive-line-signal detect (carrier)
};

// Running totals of line errors since the device was opened; a reader compares two snapshots.
struct LineCounters {
  uint32_t overrun = 0;        // the UART lost bytes
  uint32_t bufferOverrun = 0;  // the receive queue overflowed
  uint32_t parity = 0;
  uint32_t frame = 0;
  uint32_t breaks = 0;

  bool operator==(const LineCounters&) const = default;
};

// The four software flow-control actions a caller may ask for.
enum class FlowAction { ResumeOutput, SuspendOutput, SendXon, SendXoff };

// One open serial device. Closing it (destruction) restores the line settings it found.
// Owned by one port; read/query calls and writeSome() come from the port's caller thread, write()
// from the port's writer thread, and interruptWrite() from either.
class SerialDevice {
 public:
  virtual ~SerialDevice() = default;

  // Asks for driver queues of these sizes. A tty's queues are fixed, so the termios device
  // accepts any size; the fake may refuse.
  virtual bool setQueueSizes(uint32_t input, uint32_t output) = 0;
  // Raw mode with these line settings. False when the driver refuses them (a rate of 0 always).
  // What counts is what the device kept, read back after setting: a pseudo-terminal always
  // runs 8 bits without parity and takes any other character size or parity as accepted.
  virtual bool applySettings(const LineSettings& settings) = 0;

  // Reads what is there, never waiting. The count read, or -1 when the device failed.
  virtual int32_t read(std::span<uint8_t> buffer) = 0;
  // Writes all of bytes, waiting while the device has no room. False when the device failed or a
  // write interruption came first (the rest of bytes is then not written).
  virtual bool write(std::span<const uint8_t> bytes) = 0;
  // Writes what the device takes now, never waiting: the count written (0 when it has no room),
  // or -1 when the device failed or writes were interrupted for ever.
  virtual int32_t writeSome(std::span<const uint8_t> bytes) = 0;
  // Makes a write in progress return false at once; with forever, every later write too.
  virtual void interruptWrite(bool forever) = 0;
  // True while a write() waits for room because the device takes nothing, as when its output
  // is stopped by a received XOFF.
  virtual bool writeWaiting() = 0;
  // True once the far end has hung up (a pseudo-terminal's master closed, an adapter pulled
  // out): reads and writes fail from then on, until the device is opened again.
  virtual bool hungUp() = 0;

  // Bytes received and not yet read, and bytes written and not yet sent.
  virtual uint32_t inputCount() = 0;
  virtual uint32_t outputCount() = 0;
  // Discards what the driver holds in either direction.
  virtual void purge(bool input, bool output) = 0;

  virtual void setRts(bool on) = 0;
  virtual void setDtr(bool on) = 0;
  virtual void setBreak(bool on) = 0;
  virtual ModemStatus modemStatus() = 0;
  virtual LineCounters counters() = 0;
  virtual void flow(FlowAction action) = 0;
};

enum class OpenStatus { Ok, NotFound, Busy, NotSerial, Failed };

struct OpenResult {
  std::unique_ptr<SerialDevice> device;  // set when status is Ok
  OpenStatus status = OpenStatus::Failed;
};

// Opens a device for exclusive use: no other process (flock) and no other open of the tty
// (TIOCEXCL) gets it while it is open. A path registered with a live ScopedFakeSerialDevices
// opens the fake instead.
OpenResult openSerialDevice(const std::string& path);

}  // namespace platform
