#include "core/in_port.h"

#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "commlib/serial.h"
#include "commlib/timer.h"
#include "core/out_port.h"
#include "core/user_prompt.h"
#include "in_port_texts.h"
#include "platform/serial.h"
#include "core/string_ids.h"
#include "core/table_text.h"
#include "commlib/timer_token.h"
#include "core/socket_source.h"
#include "foundation/socket_listener.h"

namespace core {
namespace {

namespace texts = port_texts;

// The protocol poll reads at most this many bytes in one go, so that a bus that never pauses
// cannot hold the window thread; the caller polls again within a few milliseconds.
constexpr int kMaxProtocolBytes = 4096;
// Bytes taken from the port in one read: a frame usually arrives whole, and is read with a few
// system calls instead of several for each byte.
constexpr size_t kProtocolBlock = 256;
// Ready tests inside a frame before the poll gives up for now.
constexpr int kFrameWaitTests = 99;

constexpr int32_t kColorPortLost = 0x0000FF;  // red, as other failures of a port
constexpr int32_t kColorPortBack = 0x000000;
constexpr int32_t kColorHeldBack = 0x0000FF;
constexpr int32_t kColorLoss = 0x0000FF;  // red: lines were lost
// A poll reads at most this much of a port; a terminal holds far less.
constexpr size_t kMaxPortBytesPerPoll = 1024 * 1024;

texts::SerialSettings serialSettings(const CInPort& source) {
  return {source.Port, source.Baud, source.DataBit, source.Parity, source.StopBit, source.Mode};
}

// What tells one device node from another at the same path: a device that is unplugged and
// plugged in again, or a pseudo-terminal of a restarted bridge, is a new node.
struct DeviceIdentity {
  uint64_t inode = 0;
  uint64_t device = 0;
};

bool identify(const std::string& path, DeviceIdentity& identity) {
  struct stat status {};
  if (path.empty() || ::stat(path.c_str(), &status) != 0) return false;
  identity = {static_cast<uint64_t>(status.st_ino), static_cast<uint64_t>(status.st_rdev)};
  return true;
}

}  // namespace

CInPort::CInPort(const CInPort& other)
    : LineSource(other.Name),
      Type(other.Type),
      File(other.File),
      RemoveFile(other.RemoveFile),
      SocketPort(other.SocketPort),
      MailServer(other.MailServer),
      MailUser(other.MailUser),
      MailPassword(other.MailPassword),
      MailFields(other.MailFields),
      Port(other.Port),
      Baud(other.Baud),
      DataBit(other.DataBit),
      Parity(other.Parity),
      StopBit(other.StopBit),
      Mode(other.Mode),
      Protocol(other.Protocol),
      OutId(other.OutId),
      variables_(other.variables_),
      prompt_(other.prompt_) {}

CInPort::~CInPort() {
  // Its connection threads queue blocks in its inbox, and a mailbox session fills mailbox_:
  // they end before the source goes.
  stopListening();
  joinMailboxSession();
  if (port_ != 0) SerClose(port_);
  releaseTakenFiles();
}

void CInPort::swapLineState(LineState& state) {
  lineBuffer_.swap(state.lineBuffer);
  endWindow_.swap(state.endWindow);
  multiLineBuffer_.swap(state.multiLineBuffer);
  std::swap(lineTimer_, state.lineTimer);
  std::swap(multiLineTimer_, state.multiLineTimer);
}

void CInPort::HoldBack() {
  if (heldBack_) return;
  heldBack_ = true;
  notices_.push_back({kColorHeldBack, tableText(strings::kHeldBack, Name)});
}

bool CInPort::TakeOver(CInPort& old) {
  const bool sameSocket = Type == kSocket && old.Type == kSocket && SocketPort == old.SocketPort &&
                          old.listener_ != nullptr && old.IsOpen();
  const bool sameFile = Type == kFile && old.Type == kFile && File == old.File;
  if (sameSocket || sameFile) {
    // The clients stay connected, and what was read or taken is read on here.
    if (sameSocket) {
      listener_ = std::move(old.listener_);
      inbox_ = std::move(old.inbox_);
      clientLines_ = std::move(old.clientLines_);
      heldClient_ = old.heldClient_;
    } else {
      taken_ = std::move(old.taken_);
      irregular_ = std::move(old.irregular_);
    }
    held_ = std::move(old.held_);
    heldAt_ = std::exchange(old.heldAt_, 0);
    old.held_.clear();
    LineState line;
    old.swapLineState(line);
    swapLineState(line);
    settings_.EndOfMessage = old.settings_.EndOfMessage;  // the end windows go with their string
    // The listener runs on; a file source opens again and looks at its file at once.
    if (sameSocket) pollTimer_ = std::exchange(old.pollTimer_, 0);
    heldBack_ = old.heldBack_;
    notices_ = std::move(old.notices_);
    TakePacket(old);
    return true;
  }
  if (Type != kSerial || old.Type != kSerial || old.port_ == 0 || old.deviceLost_) return false;
  if (Port != old.Port || Baud != old.Baud || DataBit != old.DataBit || Parity != old.Parity ||
      StopBit != old.StopBit || Mode != old.Mode || Protocol != old.Protocol)
    return false;
  port_ = old.port_.exchange(0);
  pollTimer_ = std::exchange(old.pollTimer_, 0);
  lineTimer_ = std::exchange(old.lineTimer_, 0);
  multiLineTimer_ = std::exchange(old.multiLineTimer_, 0);
  lineBuffer_ = std::move(old.lineBuffer_);
  endWindow_ = std::move(old.endWindow_);
  kept_ = std::exchange(old.kept_, KeptInput(kMaxKeptBytes));
  settings_.EndOfMessage = old.settings_.EndOfMessage;  // the end window goes with its string
  multiLineBuffer_ = std::move(old.multiLineBuffer_);
  devicePath_ = std::move(old.devicePath_);
  deviceId_ = old.deviceId_;
  deviceNode_ = old.deviceNode_;
  deviceTimer_ = old.deviceTimer_;
  notices_ = std::move(old.notices_);
  siedle_ = old.siedle_;
  ilper_ = old.ilper_;
  {
    std::scoped_lock lock(frameMutex_, old.frameMutex_);
    frames_ = std::move(old.frames_);
    framesBytes_ = std::exchange(old.framesBytes_, 0);
    framesLosing_ = std::exchange(old.framesLosing_, false);
    framesLost_ = std::exchange(old.framesLost_, 0);
    rawCopies_ = std::move(old.rawCopies_);
  }
  frameLossSaid_ = std::exchange(old.frameLossSaid_, false);
  TakePacket(old);
  return true;
}

bool CInPort::TakeOverPartialLine(CInPort& old) {
  if (Type != old.Type || IsOpen()) return false;
  // The same place: the rest of the line will arrive here.
  const bool same = (Type == kSerial && Port == old.Port) || (Type == kFile && File == old.File) ||
                    (Type == kSocket && SocketPort == old.SocketPort) ||
                    (Type == kMailbox && MailServer == old.MailServer && MailUser == old.MailUser);
  if (!same) return false;
  lineBuffer_ = std::move(old.lineBuffer_);
  old.lineBuffer_.clear();
  endWindow_ = std::move(old.endWindow_);
  old.endWindow_.clear();
  settings_.EndOfMessage = old.settings_.EndOfMessage;
  multiLineBuffer_ = std::move(old.multiLineBuffer_);
  old.multiLineBuffer_.clear();
  multiLineTimer_ = std::exchange(old.multiLineTimer_, 0);
  // What the port gave beyond the lines a read-dry hands on is read on here.
  kept_ = std::exchange(old.kept_, KeptInput(kMaxKeptBytes));
  return true;
}

void CInPort::ReadDry(std::vector<std::string>& lines, COutPortArray& outputs) {
  if (Type == kFile || Type == kSocket) {
    readDryHeld(lines, rawCopyOutput(outputs));
    return;
  }
  if (Type == kMailbox) {
    readDryMailbox(lines, rawCopyOutput(outputs));
    return;
  }
  if (Type != kSerial || (port_ == 0 && kept_.empty())) return;
  if (IsProtocolPort()) {
    writeRawCopies(rawCopyOutput(outputs));
    while (SerReceiveReady(port_) > 0) PollProtocol(outputs);
    return;
  }
  readSerial(lines, rawCopyOutput(outputs), kMaxLinesReadDry);
  keptAtReadDry_ = !kept_.empty();
}

void CInPort::SetEnvironment(expr::CDataValueStorage* variables, UserPrompt* prompt) {
  variables_ = variables;
  prompt_ = prompt;
}

void CInPort::SetLineAssembly(const LineAssembly& settings) {
  const std::string previousEnd = settings_.EndOfMessage;
  settings_ = settings;
  // An empty end-of-message string would match after every byte and cut the input into lines of
  // one character each.
  if (settings_.EndOfMessage.empty()) settings_.EndOfMessage = "\n";
  // A port kept open across a reload may be in the middle of its end-of-message string.
  if (settings_.EndOfMessage != previousEnd) {
    endWindow_.clear();
    for (auto& [client, line] : clientLines_) line.endWindow.clear();
  }
  kept_.setLimit(settings_.MaxKeptBytes);
  kept_.setLineEnd(settings_.EndOfMessage);
  std::lock_guard lock(frameMutex_);
  framesLimit_ = settings_.MaxKeptBytes;
}

// ---- Opening and closing ------------------------------------------------------------------------

bool CInPort::OpenSource() {
  lineTimer_ = 0;
  openFailure_.clear();
  switch (Type) {
    case kSerial:
      if (!openSerial()) return false;
      break;
    case kFile:
      if (File.empty()) return false;
      break;
    case kSocket:
      if (!openSocket()) return false;
      break;
    case kMailbox:
      if (!openMailbox()) return false;
      break;
    default:
      break;
  }
  pollTimer_ = TimerStartToken(kPollMs);
  return true;
}

int32_t CInPort::openSerialQuietly(uint32_t& error) {
  SerialParams taken{};
  return texts::openSerialPort(serialSettings(*this), kSerialQueue, error, taken);
}

bool CInPort::openSerial() {
  if (port_ != 0) {
    SerClose(port_);
    port_ = 0;
  }
  deviceLost_ = false;
  uint32_t error = 0;
  SerialParams taken{};
  port_ = texts::openSerialPort(serialSettings(*this), kSerialQueue, error, taken);
  if (error != 0) {
    // Adjust bits alone leave the port open: its number stays here for Close. A setting the port
    // would round is still refused, and said with what the port would use instead.
    std::string name = "COM";
    name += std::to_string(int64_t{Port} + 1);
    const auto reasons = texts::serialFailureReasons(error, serialSettings(*this), taken);
    openFailure_ = texts::joinReasons(reasons);
    const std::string text = texts::serialOpenFailure(strings::kSourcePortFailed, name, reasons);
    (prompt_ != nullptr ? *prompt_ : defaultUserPrompt()).showMessage(text, UserPrompt::kOk | UserPrompt::kIconError);
    return false;
  }
  rememberDevice();
  return true;
}

void CInPort::rememberDevice() {
  devicePath_ = platform::comDevicePath(Port + 1);
  DeviceIdentity identity;
  // A device without a node of its own (a test's fake) is not watched.
  if (!identify(devicePath_, identity)) devicePath_.clear();
  deviceId_ = identity.inode;
  deviceNode_ = identity.device;
  deviceTimer_ = TimerStartToken(kDeviceCheckMs);
}

// A serial device that goes away (unplugged, or the bridge behind a pseudo-terminal ended) would
// leave the source reading nothing for ever: it is noticed by its node, said once in the log,
// and opened again with the source's own settings once it is back.
void CInPort::watchDevice() {
  if (deviceTimer_ != 0 && TimerTimeout(deviceTimer_) == 0) return;
  if (deviceLost_) {
    uint32_t error = 0;
    const int32_t port = openSerialQuietly(error);
    if (error != 0) {
      if (port != 0) SerClose(port);
      deviceTimer_ = TimerStartToken(kReopenMs);
      return;
    }
    port_ = port;
    deviceLost_ = false;
    rememberDevice();
    notices_.push_back({kColorPortBack, tableText(strings::kPortBack, DescribeSource(false))});
    return;
  }
  if (devicePath_.empty() || port_ == 0) return;
  deviceTimer_ = TimerStartToken(kDeviceCheckMs);
  DeviceIdentity identity;
  const bool gone = !identify(devicePath_, identity);
  if (!gone && identity.inode == deviceId_ && identity.device == deviceNode_) return;
  SerClose(port_);
  port_ = 0;
  deviceLost_ = true;
  // A replaced device is probably there already: the next poll tries it.
  deviceTimer_ = gone ? TimerStartToken(kReopenMs) : 0;
  notices_.push_back({kColorPortLost, tableText(gone ? strings::kPortGone : strings::kPortReplaced, DescribeSource(false))});
}

std::vector<CInPort::Notice> CInPort::TakeNotices() { return std::exchange(notices_, {}); }

void CInPort::Close() {
  // A source closed after its port was read dry goes (the end of the program, a reload or an
  // edit of the sources): what it kept beyond the lines handed on then is lost, and said so.
  if (std::exchange(keptAtReadDry_, false) && !kept_.empty()) {
    if (const uint64_t lost = kept_.takeLost(); lost > 0)
      notices_.push_back({kColorLoss, tableText(strings::kKeptBytesLost, Name, std::to_string(lost), keptBound())});
    notices_.push_back({kColorLoss, tableText(strings::kKeptNotHandedOn, Name, std::to_string(kept_.size()))});
    kept_ = KeptInput(settings_.MaxKeptBytes);
    kept_.setLineEnd(settings_.EndOfMessage);
  }
  stopListening();
  // What a running mailbox session fetches (and deletes on the server) waits here for the next
  // poll, or a reload's read-dry.
  joinMailboxSession();
  deferLogin_ = false;  // an activation that failed before it came to this source
  if (port_ != 0) SerClose(port_);
  port_ = 0;
  pollTimer_ = 0;
  multiLineTimer_ = 0;
  deviceLost_ = false;
  deviceTimer_ = 0;
}

// ---- Reading ----------------------------------------------------------------------------------

COutPort* CInPort::rawCopyOutput(COutPortArray& outputs) const { return OutId != 0 ? outputs.FindById(OutId) : nullptr; }

void CInPort::ReadSourceLines(std::vector<std::string>& lines, COutPortArray& outputs, int maxLines) {
  if (pollTimer_ == 0 || TimerTimeout(pollTimer_) == 0) return;
  const auto most = static_cast<size_t>(std::max(maxLines, 0));
  // With no room for lines, a source that can wait is not read: its input waits where it is.
  if (most == 0 && CanWait()) return;
  if (Type == kSerial) watchDevice();
  if (Type == kSerial && IsProtocolPort()) {
    handOnFrames(lines, rawCopyOutput(outputs), most);
  } else if (Type == kSerial) {
    readSerial(lines, rawCopyOutput(outputs), most);
  } else if (Type == kFile) {
    readFiles(lines, rawCopyOutput(outputs), maxLines);
  } else if (Type == kSocket) {
    readSocket(lines, rawCopyOutput(outputs), maxLines);
  } else if (Type == kMailbox) {
    readMailbox(lines, rawCopyOutput(outputs));
  } else {
    // DDE and ISDN sources get their lines from events, never from the poll.
    pollTimer_ = TimerStartToken(kPollMs);
  }
  endOfPoll(lines);
}

void CInPort::readSerial(std::vector<std::string>& lines, COutPort* output, size_t maxLines) {
  // The port is read dry at every poll, whatever room there is for lines: a serial device cannot
  // be made to wait, and what the terminal cannot hold is lost.
  readPort(output);
  const std::string_view pending = kept_.pending();
  const size_t limit = lines.size() + maxLines;
  bool full = lines.size() >= limit && !pending.empty();
  size_t used = 0;
  while (!full && used < pending.size()) {
    full = ProcessChar(nullptr, lines, static_cast<uint8_t>(pending[used++])) && lines.size() >= limit;
  }
  kept_.take(used);
  // A line end that came while lines were being dropped lets the source keep lines again.
  const bool wasLosing = kept_.losing();
  kept_.keep({});
  noteKeptLoss(wasLosing);
  // After a full poll's worth of lines the timer stays expired: the next poll reads on.
  if (!full) pollTimer_ = TimerStartToken(kPollMs);
}

void CInPort::readPort(COutPort* output) {
  // The raw copy of one poll goes to the output in one write: a file output that opens and
  // closes for every write, and works out its name from templates, does so once per poll.
  // The port is read a block at a time (a byte at a time costs several system calls per byte).
  std::string copy;
  char block[4096];
  for (size_t read = 0; port_ != 0 && read < kMaxPortBytesPerPoll;) {
    const int32_t n = SerReceiveBuffer(port_, block, sizeof block);
    if (n <= 0) break;
    const std::string_view bytes(block, static_cast<size_t>(n));
    for (const char c : bytes) texts::traceReceivedByte(static_cast<uint8_t>(c));
    if (output != nullptr) copy += bytes;
    const bool wasLosing = kept_.losing();
    kept_.keep(bytes);
    noteKeptLoss(wasLosing);
    read += bytes.size();
  }
  if (output != nullptr && !copy.empty()) output->WriteOutput(copy.data(), static_cast<int32_t>(copy.size()), this);
}

std::string CInPort::keptBound() const { return std::to_string(settings_.MaxKeptBytes / (1024 * 1024)); }

void CInPort::noteKeptLoss(bool wasLosing) {
  if (!wasLosing && kept_.losing()) notices_.push_back({kColorLoss, tableText(strings::kKeptBoundReached, Name, keptBound())});
  if (wasLosing && !kept_.losing()) {
    const std::string lost = std::to_string(kept_.takeLost());
    notices_.push_back({kColorLoss, tableText(strings::kKeptBytesLost, Name, lost, keptBound())});
  }
}

void CInPort::keepFrame(std::string text) {
  const size_t free = framesLimit_ > framesBytes_ ? framesLimit_ - framesBytes_ : 0;
  const bool room = framesLosing_ ? free >= framesLimit_ / 4 : text.size() <= free;
  if (!room) {
    framesLosing_ = true;
    ++framesLost_;
    return;
  }
  framesLosing_ = false;
  framesBytes_ += text.size();
  frames_.push_back(std::move(text));
}

void CInPort::noteFrameLoss() {
  uint64_t lost = 0;
  bool losing = false;
  {
    std::lock_guard lock(frameMutex_);
    // Once there is room again, the loss is over even before the next frame comes.
    losing = framesLosing_ && framesLimit_ - std::min(framesLimit_, framesBytes_) < framesLimit_ / 4;
    if (!losing) framesLosing_ = false;
    lost = framesLost_;
    if (!losing) framesLost_ = 0;
  }
  if (losing && !frameLossSaid_) {
    notices_.push_back({kColorLoss, tableText(strings::kKeptBoundReached, Name, keptBound())});
    frameLossSaid_ = true;
  } else if (!losing && lost > 0) {
    notices_.push_back({kColorLoss, tableText(strings::kKeptFramesLost, Name, std::to_string(lost), keptBound())});
    frameLossSaid_ = false;
  }
}

size_t CInPort::keptFrames() {
  std::lock_guard lock(frameMutex_);
  return frames_.size();
}

void CInPort::writeRawCopies(COutPort* output) {
  std::vector<uint8_t> bytes;
  {
    std::lock_guard lock(frameMutex_);
    bytes.swap(rawCopies_);
  }
  if (output != nullptr && !bytes.empty()) output->WriteOutput(bytes.data(), static_cast<int32_t>(bytes.size()), this);
}

void CInPort::handOnFrames(std::vector<std::string>& lines, COutPort* output, size_t maxLines) {
  writeRawCopies(output);
  std::deque<std::string> frames;
  bool more = false;
  {
    std::lock_guard lock(frameMutex_);
    while (frames.size() < maxLines && !frames_.empty()) {
      framesBytes_ -= frames_.front().size();
      frames.push_back(std::move(frames_.front()));
      frames_.pop_front();
    }
    more = !frames_.empty();
  }
  noteFrameLoss();
  if (!lineBuffer_.empty()) SplitContinuationLines(lines);
  for (std::string& frame : frames) {
    lineBuffer_ += frame;
    SplitContinuationLines(lines);
  }
  if (!more) pollTimer_ = TimerStartToken(kPollMs);
}

void CInPort::TakeHeldLines(std::vector<std::string>& lines) {
  if (IsProtocolPort()) {
    // The line buffer of a frame source only ever holds whole frame texts.
    if (!lineBuffer_.empty()) SplitContinuationLines(lines);
    std::deque<std::string> frames;
    {
      std::lock_guard lock(frameMutex_);
      frames.swap(frames_);
      framesBytes_ = 0;
    }
    for (std::string& frame : frames) {
      lineBuffer_ += frame;
      SplitContinuationLines(lines);
    }
  }
  multiLineTimer_ = 0;
  FlushLine(lines);
}

void CInPort::endOfPoll(std::vector<std::string>& lines) {
  if (settings_.LineTimeout != 0 && lineTimer_ != 0 && TimerTimeout(lineTimer_) != 0) SplitContinuationLines(lines);
  // A partial line whose time-out ends before the next poll is looked at when it ends.
  if (lineTimer_ != 0 && pollTimer_ != 0 && static_cast<int32_t>(lineTimer_ - pollTimer_) < 0) pollTimer_ = lineTimer_;
  FlushLine(lines);
}

// ---- Frame protocols --------------------------------------------------------------------------

bool CInPort::PollProtocol(COutPortArray& outputs) {
  COutPort* output = rawCopyOutput(outputs);
  std::vector<uint8_t> bytes;
  const bool inFrame = pollProtocolBytes(output != nullptr ? &bytes : nullptr);
  if (output != nullptr && !bytes.empty()) output->WriteOutput(bytes.data(), static_cast<int32_t>(bytes.size()), this);
  return inFrame;
}

bool CInPort::PollProtocolOnReader() {
  std::vector<uint8_t> bytes;
  const bool inFrame = pollProtocolBytes(OutId != 0 ? &bytes : nullptr);
  if (!bytes.empty()) {
    std::lock_guard lock(frameMutex_);
    rawCopies_.insert(rawCopies_.end(), bytes.begin(), bytes.end());
  }
  return inFrame;
}

bool CInPort::pollProtocolBytes(std::vector<uint8_t>* rawCopies) {
  const int32_t port = port_.load();
  if (port == 0) return false;
  uint8_t block[kProtocolBlock];
  for (int taken = 0; taken < kMaxProtocolBytes;) {
    const int32_t n = SerReceiveBuffer(port, block, sizeof block);
    if (n > 0) {
      taken += n;
      const size_t used = feedProtocolBlock({block, static_cast<size_t>(n)});
      // Copied once the answer has gone; an unknown protocol is copied, not decoded.
      if (rawCopies != nullptr) rawCopies->insert(rawCopies->end(), block, block + used);
      continue;
    }
    if (ProtocolState() == 0) return false;
    // Inside a frame: its next bytes are probably on their way; wait for them a little.
    int tests = 0;
    while (tests < kFrameWaitTests && SerReceiveReady(port) <= 0) ++tests;
    if (tests == kFrameWaitTests) return true;
  }
  return true;
}

size_t CInPort::feedProtocolBlock(std::span<const uint8_t> bytes) {
  for (size_t i = 0; i < bytes.size(); ++i) {
    texts::traceReceivedByte(bytes[i]);
    if (parseProtocolByte(bytes[i]).reply != FrameResult::Reply::None) return i + 1;
  }
  return bytes.size();
}

template <class Parser>
FrameResult CInPort::answerFrame(Parser& parser, uint8_t byte) {
  const FrameResult result = parser.feed(byte);
  if (result.reply != FrameResult::Reply::None) {
    const int32_t port = port_.load();
    // What came after the frame (a repeat sent while the answer was late) is discarded first,
    // then the answer goes: discarded after it, the start of the bus's next frame could go too,
    // sent as soon as the answer arrived while this thread had not come to the discard yet.
    SerReceiveFlush(port);
    SerSendChar(port, result.reply == FrameResult::Reply::Ack ? kFrameAck : kFrameNak);
  }
  // Only with the answer gone: the text allocates, and the time field of an Ilper frame takes
  // the time zone and the user's locale, which other threads use too.
  if (result.decoded) {
    std::string text = parser.frameText();
    std::lock_guard lock(frameMutex_);
    keepFrame(std::move(text));
  }
  return result;
}

FrameResult CInPort::parseProtocolByte(uint8_t byte) {
  if (Protocol == kSiedleProtocol) return answerFrame(siedle_, byte);
  if (Protocol == kIlperProtocol) return answerFrame(ilper_, byte);
  return {};
}

bool CInPort::ParseSiedleByte(COutPort* output, uint8_t byte) {
  if (output != nullptr) output->WriteOutput(&byte, 1, this);
  return answerFrame(siedle_, byte).decoded;
}

bool CInPort::ParseIlperByte(COutPort* output, uint8_t byte) {
  if (output != nullptr) output->WriteOutput(&byte, 1, this);
  return answerFrame(ilper_, byte).decoded;
}

int CInPort::ProtocolState() const {
  if (Protocol == kSiedleProtocol) return siedle_.state();
  if (Protocol == kIlperProtocol) return ilper_.state();
  return 0;
}

bool CInPortArray::PollProtocolPorts(COutPortArray& outputs) {
  bool inFrame = false;
  for (const auto& source : *this) {
    if (source->IsProtocolPort() && source->PollProtocol(outputs)) inFrame = true;
  }
  return inFrame;
}

// ---- Description ------------------------------------------------------------------------------

std::string CInPort::DescribeSource(bool tabbed) const {
  std::string text = Name + (tabbed ? "\t" : "=");
  switch (Type) {
    case kSerial:
      text += tableText(strings::kPort) + " COM" + std::to_string(int64_t{Port} + 1) + ": " +
              std::to_string(Baud) + " baud";
      break;
    case kFile:
      text += tableText(strings::kFile) + " " + File.substr(0, 30) + (File.size() > 30 ? "..." : "");
      break;
    case kSocket:
      text += tableText(strings::kSocketPort) + " " + std::to_string(static_cast<uint32_t>(SocketPort));
      break;
    case kMailbox:
      text += tableText(strings::kMailbox) + " " + MailServer;
      break;
    default:
      break;
  }
  return text;
}

}  // namespace core
