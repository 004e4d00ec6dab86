// An output of the document (COutPort): it receives an unchanged copy of every byte a source
// reads when the source's OutId names it, and writes it to a serial port (through Vesk3260), a
// printer port (its device), or the end of a file whose name may be a text template (with the
// reading source's file name in "$INFILE").
//
// Nothing here waits for a peer: a file, printer device or FIFO is opened without blocking, and
// bytes that a FIFO's reader or a device without status lines does not take at once are dropped
// like a raw copy that does not fit a serial port's queue. A FIFO that no program reads (its
// reader, a log shipper or a print spooler, is down, or went away) is a device that went away,
// not a failed output: said once in the log, opened again without blocking at most once a second
// as bytes come, what it should have got dropped and counted, and the count said once it has a
// reader again.
//
// Built by the configuration reader or the output dialog, opened by activation and closed by
// deactivation; owned by the document's COutPortArray. Window thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "core/log_notice.h"
#include "platform/unique_fd.h"

namespace expr {
class CDataValueStorage;
}
namespace platform {
class PrinterPort;
}

namespace core {

class CInPort;
class CInPortArray;
class UserPrompt;

class COutPort {
 public:
  // Dest: where the bytes go.
  static constexpr int32_t kDestPort = 1;
  static constexpr int32_t kDestFile = 2;
  // Port: 0 to 8 are COM1 to COM9, 9 to 11 LPT1 to LPT3.
  static constexpr int32_t kLastComPort = 8;
  static constexpr int32_t kLastLptPort = 11;
  static constexpr uint32_t kSerialQueue = 1024;
  // How long a printer may take to accept the bytes of one write.
  static constexpr uint32_t kPrinterTimeoutMs = 1000;
  // How often a FIFO without a reader is opened again, at most, while bytes come for it.
  static constexpr uint32_t kReaderRetryMs = 1000;

  COutPort();
  // Copies the configured fields and the variables and prompt pointers; the copy starts closed
  // with no current file name.
  COutPort(const COutPort& other);
  COutPort& operator=(const COutPort&) = delete;
  ~COutPort();

  // ---- Configured fields, with the configuration file's defaults ----
  std::string Name;
  int32_t Id = 0;  // non-zero; sources name their output by it
  int32_t Dest = kDestPort;
  std::string File;  // may hold expressions
  int32_t Port = 9;
  int32_t Baud = 9600;
  int32_t DataBit = 8;
  int32_t Parity = 0;  // index into "NEOMS"
  int32_t StopBit = 1;
  int32_t Mode = 1;      // handshake
  int32_t FileMode = 1;  // non-zero: closed again after every write

  // The document's variables (file-name templates, "$INFILE") and where message boxes go (null:
  // the default prompt). Both must outlive the output.
  void SetEnvironment(expr::CDataValueStorage* variables, UserPrompt* prompt);

  // Opens the output. On failure shows a message box with the port or file (and the reason, when
  // known) and gives false. A serial open that reported only corrections keeps its port (it is
  // open, and Close closes it) but still counts as failed. A FIFO that no program reads gives
  // false too, but shows no box: the output waits for a reader (awaitsReader) and says so in
  // its notices.
  bool OpenOutput();
  // The output is a FIFO that no program reads: what comes for it is dropped and counted until
  // one does.
  bool awaitsReader() const { return awaitsReader_; }
  // Why the last open failed, on one line for the log (empty when it did not, or when nothing
  // more is known than the message box's first line).
  const std::string& openFailure() const { return openFailure_; }
  // Copies length bytes to the output, opening it first when needed (a file output first works
  // out its current file name from the source, and reopens when the name changed). False when
  // nothing or not everything was written. An open that fails here is shown once for its file
  // or port, not again for each following byte, until an open succeeds or OpenOutput is called.
  bool WriteOutput(const void* data, int32_t length, const CInPort* source);
  // Closes whatever is open.
  void Close();
  // What the log should say of the output since the last call: its FIFO lost its reader (once),
  // or has one again, with the bytes dropped meanwhile.
  std::vector<LogNotice> TakeNotices();

  bool IsOpen() const;
  // A file output whose name holds an expression: activation leaves it closed, and the first
  // write opens the file the expression names then.
  bool HasFileExpression() const;
  // The file name in use (empty until the first open).
  const std::string& currentFileName() const { return currentFileName_; }
  int32_t serialPort() const { return serialPort_; }

  // The list text: Name, a TAB (tabbed) or "=", then the port or the file.
  std::string DescribeOutput(bool tabbed) const;

 private:
  bool openOutput();
  bool openFile();
  bool openPrinter();
  bool openSerial();
  // Shows the box once for the target; reason (one line) is kept for openFailure.
  void reportFailure(const std::string& target, const std::string& text, const std::string& reason);
  // The FIFO at path has no reader (the open failed with error): the output waits for one.
  bool lacksReader(const std::string& path, int error);
  // Waits for a reader: said once, looked for again after kReaderRetryMs.
  void waitForReader();
  // The bytes of a write that could not go while the output waits for a reader.
  void dropForReader(size_t bytes) { droppedForReader_ += bytes; }
  void readerFound();
  // The FIFO's reader went away while bytes were being written: closed, it waits for a reader.
  void readerGone(size_t unwritten);
  bool writeSerial(const void* data, int32_t length);
  bool writeFile(const void* data, int32_t length);
  bool writePrinter(const void* data, int32_t length);
  void showMessage(const std::string& text) const;

  expr::CDataValueStorage* variables_ = nullptr;
  UserPrompt* prompt_ = nullptr;

  int32_t serialPort_ = 0;  // 0 = closed
  platform::UniqueFd file_;
  std::unique_ptr<platform::PrinterPort> printer_;
  std::string currentFileName_;
  std::string failedTarget_;  // the file or port whose open failure was shown last
  std::string openFailure_;
  bool awaitsReader_ = false;
  uint32_t lastReaderLook_ = 0;    // tick of the last open that found no reader
  uint64_t droppedForReader_ = 0;  // bytes dropped since the reader went
  std::vector<LogNotice> notices_;
};

// The document's outputs in configuration order; owns them.
class COutPortArray : public std::vector<std::unique_ptr<COutPort>> {
 public:
  // The first output with this Id, or null.
  COutPort* FindById(int32_t id) const;
  // The text of the I/O overview: for every source its description, then "\r\n    --> " and
  // the description of its output (or "<none>"), then an empty line.
  std::string DescribeIoOverview(const CInPortArray& sources) const;
};

}  // namespace core
