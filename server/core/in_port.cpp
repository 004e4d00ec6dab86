#include "core/in_port.h"

#include "commlib/serial.h"
#include "commlib/timer.h"
#include "core/out_port.h"
#include "core/user_prompt.h"
#include "in_port_texts.h"
#include "table_text.h"
#include "timer_token.h"

namespace core {
namespace {

namespace texts = port_texts;

// The protocol poll reads at most this many bytes in one go, so that a bus that never pauses
// cannot hold the window thread; the caller polls again within a few milliseconds.
constexpr int kMaxProtocolBytes = 4096;
// Ready tests inside a frame before the poll gives up for now.
constexpr int kFrameWaitTests = 99;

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
  if (port_ != 0) SerClose(port_);
}

void CInPort::SetEnvironment(expr::CDataValueStorage* variables, UserPrompt* prompt) {
  variables_ = variables;
  prompt_ = prompt;
}

void CInPort::SetLineAssembly(const LineAssembly& settings) {
  settings_ = settings;
  // An empty end-of-message string would match after every byte and cut the input into lines of
  // one character each.
  if (settings_.EndOfMessage.empty()) settings_.EndOfMessage = "\n";
  endWindow_.clear();
}

// ---- Opening and closing ------------------------------------------------------------------------

bool CInPort::OpenSource() {
  lineTimer_ = 0;
  if (Type == kSerial && !openSerial()) return false;
  pollTimer_ = startTimer(kPollMs);
  return true;
}

bool CInPort::openSerial() {
  if (port_ != 0) {
    SerClose(port_);
    port_ = 0;
  }
  SerialParams record = texts::serialRecord(Port, Baud, DataBit, Parity, StopBit, Mode, kSerialQueue);
  uint32_t error = 0;
  port_ = SerOpen(&record, &error);
  if (error != 0) {
    // Adjust bits alone leave the port open: its number stays here for Close.
    std::string name = "COM";
    name += std::to_string(int64_t{Port} + 1);
    const std::string text = formatTableText(texts::loadText(texts::kSourcePortFailed), name) +
                             texts::serialErrorReason(error);
    (prompt_ != nullptr ? *prompt_ : defaultUserPrompt()).showMessage(text, UserPrompt::kOk | UserPrompt::kIconError);
    return false;
  }
  SerControl(port_, kSerDtrOn);
  return true;
}

void CInPort::Close() {
  if (port_ != 0) SerClose(port_);
  port_ = 0;
  pollTimer_ = 0;
  multiLineTimer_ = 0;
}

// ---- Reading ----------------------------------------------------------------------------------

COutPort* CInPort::rawCopyOutput(COutPortArray& outputs) const { return OutId != 0 ? outputs.FindById(OutId) : nullptr; }

void CInPort::ReadSourceLines(std::vector<std::string>& lines, COutPortArray& outputs) {
  if (pollTimer_ == 0 || TimerTimeout(pollTimer_) == 0) return;
  if (Type == kSerial && IsProtocolPort()) {
    handOnFrames(lines);
  } else if (Type == kSerial) {
    readSerial(lines, rawCopyOutput(outputs));
  } else {
    // Files, sockets and mailboxes are read by their own polls; DDE and ISDN sources are never
    // polled.
    pollTimer_ = startTimer(kPollMs);
  }
  endOfPoll(lines);
}

void CInPort::readSerial(std::vector<std::string>& lines, COutPort* output) {
  int completed = 0;
  while (SerReceiveReady(port_) > 0) {
    const auto c = static_cast<uint8_t>(SerReceiveChar(port_));
    texts::traceReceivedByte(c);
    // After a full poll's worth of lines the timer stays expired: the next poll reads on.
    if (ProcessChar(output, lines, c) && ++completed >= kMaxLinesPerPoll) return;
  }
  pollTimer_ = startTimer(kPollMs);
}

void CInPort::handOnFrames(std::vector<std::string>& lines) {
  if (!lineBuffer_.empty()) SplitContinuationLines(lines);
  for (int n = 0; n < kMaxLinesPerPoll && !frames_.empty(); ++n) {
    lineBuffer_ += frames_.front();
    frames_.pop_front();
    SplitContinuationLines(lines);
  }
  if (frames_.empty()) pollTimer_ = startTimer(kPollMs);
}

void CInPort::TakeHeldLines(std::vector<std::string>& lines) {
  if (IsProtocolPort()) {
    // The line buffer of a frame source only ever holds whole frame texts.
    if (!lineBuffer_.empty()) SplitContinuationLines(lines);
    while (!frames_.empty()) {
      lineBuffer_ += frames_.front();
      frames_.pop_front();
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
  if (port_ == 0) return false;
  COutPort* output = rawCopyOutput(outputs);
  for (int taken = 0; taken < kMaxProtocolBytes;) {
    if (SerReceiveReady(port_) > 0) {
      const auto c = static_cast<uint8_t>(SerReceiveChar(port_));
      texts::traceReceivedByte(c);
      if (Protocol == kSiedleProtocol) ParseSiedleByte(output, c);
      else if (Protocol == kIlperProtocol) ParseIlperByte(output, c);
      else if (output != nullptr) output->WriteOutput(&c, 1, this);  // an unknown protocol: copied, not decoded
      ++taken;
      continue;
    }
    if (ProtocolState() == 0) return false;
    // Inside a frame: its next bytes are probably on their way; wait for them a little.
    int tests = 0;
    while (tests < kFrameWaitTests && SerReceiveReady(port_) <= 0) ++tests;
    if (tests == kFrameWaitTests) return true;
  }
  return true;
}

bool CInPort::ParseSiedleByte(COutPort* output, uint8_t byte) {
  if (output != nullptr) output->WriteOutput(&byte, 1, this);
  return takeFrame(siedle_.feed(byte));
}

bool CInPort::ParseIlperByte(COutPort* output, uint8_t byte) {
  if (output != nullptr) output->WriteOutput(&byte, 1, this);
  return takeFrame(ilper_.feed(byte));
}

bool CInPort::takeFrame(FrameResult result) {
  if (result.reply != FrameResult::Reply::None) {
    SerSendChar(port_, result.reply == FrameResult::Reply::Ack ? kFrameAck : kFrameNak);
    SerReceiveFlush(port_);
  }
  if (result.decoded) frames_.push_back(std::move(result.text));
  return result.decoded;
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
      text += texts::loadText(texts::kPort) + " COM" + std::to_string(int64_t{Port} + 1) + ": " +
              std::to_string(Baud) + " baud";
      break;
    case kFile:
      text += texts::loadText(texts::kFile) + " " + File.substr(0, 30) + (File.size() > 30 ? "..." : "");
      break;
    case kSocket:
      text += texts::loadText(texts::kSocketPort) + " " + std::to_string(static_cast<uint32_t>(SocketPort));
      break;
    case kMailbox:
      text += texts::loadText(texts::kMailbox) + " " + MailServer;
      break;
    default:
      break;
  }
  return text;
}

}  // namespace core
