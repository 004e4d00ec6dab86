#include "core/out_port.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <utility>

#include "commlib/serial.h"
#include "core/in_port.h"
#include "core/user_prompt.h"
#include "expr/data_value_storage.h"
#include "foundation/text_utils.h"
#include "in_port_texts.h"
#include "platform/clock.h"
#include "platform/printer_port.h"
#include "platform/serial.h"
#include "platform/text.h"
#include "core/string_ids.h"
#include "core/table_text.h"

namespace core {
namespace {

namespace texts = port_texts;

// The name of a port in the message boxes, "COMn:" or "LPTn:".
std::string portName(int32_t port) {
  return port > COutPort::kLastComPort ? "LPT" + std::to_string(port - COutPort::kLastComPort) + ":"
                                       : "COM" + std::to_string(int64_t{port} + 1) + ":";
}

constexpr int32_t kColorNoReader = 0x0000FF;  // red: what the output should get is lost

// A FIFO opened for writing without blocking fails with ENXIO while no program has it open for
// reading (a device node without its driver gives ENXIO too, and is no FIFO).
bool fifoWithoutReader(const std::string& path, int error) {
  struct stat info {};
  return error == ENXIO && ::stat(path.c_str(), &info) == 0 && S_ISFIFO(info.st_mode);
}

texts::SerialSettings serialSettings(const COutPort& output) {
  return {output.Port, output.Baud, output.DataBit, output.Parity, output.StopBit, output.Mode};
}

}  // namespace

COutPort::COutPort() = default;

COutPort::COutPort(const COutPort& other)
    : Name(other.Name),
      Id(other.Id),
      Dest(other.Dest),
      File(other.File),
      Port(other.Port),
      Baud(other.Baud),
      DataBit(other.DataBit),
      Parity(other.Parity),
      StopBit(other.StopBit),
      Mode(other.Mode),
      FileMode(other.FileMode),
      variables_(other.variables_),
      prompt_(other.prompt_) {}

COutPort::~COutPort() { Close(); }

void COutPort::SetEnvironment(expr::CDataValueStorage* variables, UserPrompt* prompt) {
  variables_ = variables;
  prompt_ = prompt;
}

bool COutPort::IsOpen() const { return serialPort_ != 0 || file_.valid() || printer_ != nullptr; }

bool COutPort::HasFileExpression() const {
  return Dest == kDestFile && expr::CDataValueStorage::HasExpression(File);
}

void COutPort::showMessage(const std::string& text) const {
  (prompt_ != nullptr ? *prompt_ : defaultUserPrompt()).showMessage(text, UserPrompt::kOk | UserPrompt::kIconError);
}

// ---- Opening ----------------------------------------------------------------------------------

bool COutPort::OpenOutput() {
  failedTarget_.clear();
  lastReaderLook_ = 0;
  return openOutput();
}

bool COutPort::openOutput() {
  openFailure_.clear();
  const bool opened = Dest == kDestFile ? openFile() : Port > kLastComPort ? openPrinter() : openSerial();
  if (opened) failedTarget_.clear();
  if (opened && awaitsReader_) readerFound();
  return opened;
}

bool COutPort::lacksReader(const std::string& path, int error) {
  if (!fifoWithoutReader(path, error)) return false;
  openFailure_ = tableText(strings::kFifoWithoutReader);
  waitForReader();
  return true;
}

void COutPort::waitForReader() {
  lastReaderLook_ = platform::tickCount();
  if (awaitsReader_) return;
  awaitsReader_ = true;
  notices_.push_back({kColorNoReader, tableText(strings::kOutputNoReader, DescribeOutput(false))});
}

void COutPort::readerFound() {
  awaitsReader_ = false;
  const std::string dropped = std::to_string(std::exchange(droppedForReader_, 0));
  notices_.push_back({kColorNoReader, tableText(strings::kOutputReaderBack, DescribeOutput(false), dropped)});
}

void COutPort::readerGone(size_t unwritten) {
  Close();
  waitForReader();
  dropForReader(unwritten);
}

std::vector<LogNotice> COutPort::TakeNotices() { return std::exchange(notices_, {}); }

void COutPort::reportFailure(const std::string& target, const std::string& text, const std::string& reason) {
  openFailure_ = reason;
  // Writes open a closed output again for every byte; a target that keeps failing is shown once.
  if (target == failedTarget_) return;
  failedTarget_ = target;
  showMessage(text);
}

bool COutPort::openFile() {
  if (currentFileName_.empty()) currentFileName_ = File;
  // Without blocking: a FIFO that nobody reads fails at once (ENXIO) instead of holding the
  // window thread, and a FIFO whose reader falls behind takes what fits.
  const std::string path = platform::cp1252ToUtf8(currentFileName_);
  file_.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666));
  if (file_.valid()) return true;
  const int error = errno;
  if (lacksReader(path, error)) return false;
  std::string text = tableText(strings::kOutputFileFailed);
  ReplacePlaceholders(text, currentFileName_.c_str());
  // The red line of a failed activation gives the system's reason (a missing folder, a
  // permission), as it does for ports.
  reportFailure("file:" + currentFileName_, text, std::strerror(error));
  return false;
}

bool COutPort::openPrinter() {
  if (Port > kLastLptPort) return false;
  const std::string name = portName(Port);
  const std::string path = platform::lptDevicePath(Port - kLastComPort);
  printer_ = platform::openPrinterPort(path);
  if (printer_ != nullptr) return true;
  if (lacksReader(path, errno)) return false;
  // Which device the port's name stands for.
  std::vector<std::string> reasons;
  reasons.push_back(texts::deviceReason(name, path));
  reportFailure(name, texts::serialOpenFailure(strings::kOutputPortFailed, name, reasons), texts::joinReasons(reasons));
  return false;
}

bool COutPort::openSerial() {
  if (serialPort_ != 0) SerClose(serialPort_);
  uint32_t error = 0;
  SerialParams taken{};
  // A port opened with corrections only is kept, so that Close releases it and the next write
  // uses it instead of failing on "already open" (with a message box) for every byte.
  serialPort_ = texts::openSerialPort(serialSettings(*this), kSerialQueue, error, taken);
  if (error == 0) return true;
  const std::string name = portName(Port);
  const auto reasons = texts::serialFailureReasons(error, serialSettings(*this), taken);
  reportFailure(name, texts::serialOpenFailure(strings::kOutputPortFailed, name, reasons), texts::joinReasons(reasons));
  return false;
}

void COutPort::Close() {
  if (serialPort_ != 0) SerClose(serialPort_);
  serialPort_ = 0;
  file_.reset();
  printer_.reset();
}

// ---- Writing ----------------------------------------------------------------------------------

bool COutPort::WriteOutput(const void* data, int32_t length, const CInPort* source) {
  if (data == nullptr || length <= 0) return false;
  if (Dest == kDestFile) {
    const std::string previous = currentFileName_;
    std::string name = File;
    if (source != nullptr && variables_ != nullptr) {
      std::string infile = source->File;
      variables_->ExpandTemplate(infile, false, 1);
      variables_->SetValue("$INFILE", infile);
      variables_->ExpandTemplate(name, false, 1);
    }
    currentFileName_ = name;
    if (currentFileName_ != previous) Close();
  }
  if (!IsOpen()) {
    // A FIFO without a reader is looked at again at most once a second; what comes meanwhile,
    // and what comes while it still has none, is dropped and counted.
    const bool due = !awaitsReader_ || platform::tickCount() - lastReaderLook_ >= kReaderRetryMs;
    if (!due || !openOutput()) {
      if (awaitsReader_) dropForReader(static_cast<size_t>(length));
      return false;
    }
  }
  try {
    if (Dest == kDestFile) return writeFile(data, length);
    if (Port > kLastComPort) return writePrinter(data, length);
    return writeSerial(data, length);
  } catch (...) {
    // A raw copy that fails is not reported further; the source goes on.
    return false;
  }
}

bool COutPort::writeSerial(const void* data, int32_t length) {
  if ((SerState(serialPort_) & kSerStateTxHeld) != 0 || SerSendReady(serialPort_) < length) return false;
  SerSendBuffer(serialPort_, data, length);
  return true;
}

bool COutPort::writeFile(const void* data, int32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  const size_t count = static_cast<size_t>(length);
  bool written = true;
  while (done < count) {
    const ssize_t n = ::write(file_.get(), bytes + done, count - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // A FIFO whose reader is behind (EAGAIN) drops the rest; one whose reader went away
      // (EPIPE) waits for a reader again.
      if (n < 0 && errno == EPIPE) readerGone(count - done);
      written = false;
      break;
    }
  }
  if (FileMode != 0 && file_.valid() && !file_.close()) written = false;
  return written;
}

bool COutPort::writePrinter(const void* data, int32_t length) {
  const auto faulty = [this](bool beforeWrite) {
    const auto status = printer_->status();
    return status && (status->ioError || status->paperOut || (beforeWrite && status->notSelected));
  };
  // Only a printer is given time to take the bytes: a device without status lines (a FIFO or a
  // file standing in for one) takes them at once or not at all.
  const bool printer = printer_->status().has_value();
  bool written = !faulty(true);
  bool reopen = false;
  const auto* bytes = static_cast<const uint8_t*>(data);
  size_t done = 0;
  const size_t count = static_cast<size_t>(length);
  const uint32_t start = platform::tickCount();
  while (written && done < count) {
    const int32_t n = printer_->write(bytes + done, count - done);
    if (n < 0) {
      // A FIFO whose reader went away waits for a reader again.
      reopen = errno == EPIPE;
      written = false;
    } else if (n > 0) {
      done += static_cast<size_t>(n);
    } else if (!printer || platform::tickCount() - start >= kPrinterTimeoutMs) {
      written = false;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  if (reopen) {
    readerGone(count - done);
    return false;
  }
  written = written && !faulty(false);
  if (FileMode != 0) printer_.reset();
  return written;
}

// ---- Descriptions -----------------------------------------------------------------------------

std::string COutPort::DescribeOutput(bool tabbed) const {
  std::string text = Name + (tabbed ? "\t" : "=");
  if (Dest == kDestFile) return text + tableText(strings::kFile) + " " + File.substr(0, 30) + (File.size() > 30 ? "..." : "");
  text += tableText(strings::kPort);
  if (Port > kLastComPort) return text + " LPT" + std::to_string(Port - kLastComPort) + ":";
  return text + " COM" + std::to_string(int64_t{Port} + 1) + ": " + std::to_string(Baud) + " baud";
}

COutPort* COutPortArray::FindById(int32_t id) const {
  for (const auto& output : *this) {
    if (output->Id == id) return output.get();
  }
  return nullptr;
}

std::string COutPortArray::DescribeIoOverview(const CInPortArray& sources) const {
  std::string text;
  for (const auto& source : sources) {
    text += source->DescribeSource(false);
    text += "\r\n    --> ";
    const COutPort* output = FindById(source->OutId);
    text += output != nullptr ? output->DescribeOutput(false) : tableText(strings::kNoOutput);
    text += "\r\n\r\n";
  }
  return text;
}

}  // namespace core
