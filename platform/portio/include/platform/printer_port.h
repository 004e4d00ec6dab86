// Printer (parallel) ports opened as devices: the Linux lp driver's /dev/lpN, or whatever
// device the ports file names. Writing never waits here; the caller decides how long to keep
// offering a byte to a printer that is not ready. The status comes from the lp driver's status
// ioctl, decoded here so that no caller needs the kernel header.
//
// Tests replace a device path with a FakePrinterPort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// What the printer's status lines say, true meaning the fault is there.
struct PrinterStatus {
  bool ioError = false;      // the printer signals an error
  bool notSelected = false;  // the printer is off line
  bool paperOut = false;
};

// An open printer device. Not synchronised: its owner keeps calls to one thread at a time.
class PrinterPort {
 public:
  virtual ~PrinterPort() = default;

  // Offers count bytes without waiting. Returns how many the device took (0 while the printer
  // is not ready), or -1 when the device failed, with errno saying why (EPIPE: a FIFO's reader
  // went away).
  virtual int32_t write(const uint8_t* bytes, size_t count) = 0;

  // The status lines, or nullopt when the device has none (it is not a printer port).
  virtual std::optional<PrinterStatus> status() = 0;

  // Resets the printer; false when the device cannot be reset.
  virtual bool reset() = 0;
};

// Opens an existing device for reading and writing (write only when it cannot be read),
// exclusively: a device that another descriptor holds locked, or that the lp driver reports
// busy, is refused. A FIFO is opened for writing only, without a lock, and refused (ENXIO) while
// no program reads it. Never waits. Returns nullptr on failure, with errno saying why.
std::unique_ptr<PrinterPort> openPrinterPort(const std::string& path);

// Test seam: while alive, openPrinterPort(path) opens this fake instead of the device at path.
// Several may live at once, each under its own path. Like a real port it can be open only once
// at a time. It must outlive what was opened from it. Not synchronised: tests drive it from the
// thread that uses the port.
class FakePrinterPort {
 public:
  explicit FakePrinterPort(std::string path);
  ~FakePrinterPort();
  FakePrinterPort(const FakePrinterPort&) = delete;
  FakePrinterPort& operator=(const FakePrinterPort&) = delete;

  // Everything written to the device.
  const std::vector<uint8_t>& received() const { return received_; }
  bool isOpen() const { return open_; }
  int resets() const { return resets_; }

  // The status lines the device reports; nullopt makes it a device without status lines.
  void setStatus(std::optional<PrinterStatus> status) { status_ = status; }
  // While set, every write takes nothing (a printer that is not ready), and onRefusedWrite
  // runs at each refused write (tests advance their fake clock there).
  void refuseWrites(bool refuse) { refuseWrites_ = refuse; }
  void onRefusedWrite(std::function<void()> hook) { onRefusedWrite_ = std::move(hook); }
  // While set, every write fails (-1).
  void failWrites(bool fail) { failWrites_ = fail; }
  // While set, opening fails.
  void refuseOpen(bool refuse) { refuseOpen_ = refuse; }

 private:
  friend class FakePrinterAccessor;
  friend std::unique_ptr<PrinterPort> openPrinterPort(const std::string& path);
  std::string path_;
  std::vector<uint8_t> received_;
  std::optional<PrinterStatus> status_ = PrinterStatus{};
  std::function<void()> onRefusedWrite_;
  int resets_ = 0;
  bool open_ = false;
  bool refuseWrites_ = false;
  bool failWrites_ = false;
  bool refuseOpen_ = false;
};

}  // namespace platform
