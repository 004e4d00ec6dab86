#include "mail/smtp_svr_socket_server.h"

#include <strings.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <thread>
#include <utility>

#include "foundation/date_time.h"
#include "foundation/reg_pattern.h"
#include "foundation/text_utils.h"
#include "foundation/trace_client.h"
#include "mail/mime_code.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kMailTrace = 0x80000;

// Whether line begins with keyword, ignoring case; the argument is the rest, trimmed.
bool isCommand(const std::string& line, std::string_view keyword, std::string* argument = nullptr) {
  if (line.size() < keyword.size() || ::strncasecmp(line.data(), keyword.data(), keyword.size()) != 0) return false;
  if (argument != nullptr) {
    *argument = line.substr(keyword.size());
    TrimSpaces(*argument);
  }
  return true;
}

// The address between angle brackets, else the whole argument.
std::string addressOf(const std::string& argument) {
  CRegPattern pattern("^.*<(.*)>.*$");
  return pattern.Match(argument.c_str()) ? pattern.GetGroupText(1) : argument;
}

}  // namespace

int GetSmtpPort() {
  const char* text = std::getenv("KESTROVA_SMTP_PORT");
  if (text == nullptr || *text == 0) return kSmtpPort;
  char* end = nullptr;
  const long port = std::strtol(text, &end, 10);
  return *end == 0 && port >= 0 && port <= 65535 ? static_cast<int>(port) : kSmtpPort;
}

uint32_t GetSmtpIdleTimeout() {
  const char* text = std::getenv("KESTROVA_SMTP_IDLE_MS");
  if (text == nullptr || *text == 0) return kSmtpIdleTimeoutMs;
  char* end = nullptr;
  const long ms = std::strtol(text, &end, 10);
  return *end == 0 && ms >= 1 && ms <= 300000 ? static_cast<uint32_t>(ms) : kSmtpIdleTimeoutMs;
}

// ---- Connection -----------------------------------------------------------------------------

void CSmtpSvrSocketHandler::OnConnect() {
  server_ = dynamic_cast<CSmtpSvrSocketServer*>(GetListener());
  if (server_ != nullptr) idleMs_ = server_->GetIdleTimeout();
  connectedAt_ = platform::tickCount();
  state_ = 0;
  connected_ = true;
  SendReply(220, "Quillane SMTP message sink");
  restartTimer();
}

void CSmtpSvrSocketHandler::OnDisconnect() {
  connected_ = false;
  line_ = std::string();
  mail_ = CMailMessage();
  envelopeBytes_ = 0;
  if (server_ != nullptr) server_->GiveRoom(reserved_);
  reserved_ = 0;
}

void CSmtpSvrSocketHandler::SendReply(int code, const std::string& text) {
  const std::string reply = std::to_string(code) + " " + text;
  if (TraceGetMask() & kMailTrace) {
    TracePrintfLevel(kMailTrace, "SMTP TX(%d): %.2000s<CR><LF>\n", static_cast<int>(reply.size() + 2), reply.c_str());
  }
  Send(reply + "\r\n");
}

void CSmtpSvrSocketHandler::restartTimer() {
  // Each line has the idle time-out, and the whole connection kMaxConnectionMs.
  const uint32_t used = platform::tickCount() - connectedAt_;
  const uint32_t left = used < kMaxConnectionMs ? kMaxConnectionMs - used : 1;
  SetIdleTimeout(std::min(idleMs_, left));
}

void CSmtpSvrSocketHandler::OnIdleTimeout() {
  if (!closing_) closeWith(421, "Timeout, closing");
}

bool CSmtpSvrSocketHandler::OnReceive(const char* data, int length) {
  if (closing_ || length <= 0) return true;
  received_ += static_cast<size_t>(length);
  if (received_ > kMaxConnectionBytes) {
    closeWith(500, "Too much data");
    return true;
  }
  if (state_ >= 2) {
    mailLength_ += static_cast<size_t>(length);
    if (mailLength_ > kMaxMailLength) {
      // The sender and the gateway's log both learn why: the limit the mail went over.
      OnMailTooLong();
      closeWith(500, ("Mail too long: over " + std::to_string(kMaxMailLength) + " bytes").c_str());
      return true;
    }
  }
  if (!reserveMemory(static_cast<size_t>(length))) {
    if (state_ == 2 || state_ == 3) {
      dropMail();
    } else {
      closeWith(421, "Insufficient storage, closing");
      return true;
    }
  }
  for (int i = 0; i < length && !closing_; ++i) {
    const char c = data[i];
    if (c == '\r') {
      std::string line;
      line.swap(line_);
      OnCommandLine(line);
    } else if (c != '\n') {
      // A mail being dropped keeps no more of a line than tells whether it is the final ".".
      if (dropping_ && line_.size() >= 2) continue;
      line_ += c;
      if (line_.size() > kMaxLineLength) closeWith(500, "Line too long");
    }
  }
  settleMemory();
  return true;
}

size_t CSmtpSvrSocketHandler::heldBytes() const {
  return line_.capacity() + mail_.body.capacity() + envelopeBytes_;
}

bool CSmtpSvrSocketHandler::reserveMemory(size_t more) {
  // The body grows in steps this handler chooses, each reserved before it is taken: a string
  // left to double itself would take up to twice what it holds, all at once.
  size_t bodyCapacity = mail_.body.capacity();
  if ((state_ == 2 || state_ == 3) && mail_.body.size() + more > bodyCapacity) {
    bodyCapacity = (mail_.body.size() + more) / 4 * 5 + 64 * 1024;
  }
  const size_t needed = line_.capacity() + bodyCapacity + envelopeBytes_ + more;
  // A short command line is taken whatever the room: a QUIT must not be refused for a lack of
  // it, and 100 connections of such lines are little.
  const bool shortCommand = state_ != 2 && state_ != 3 && line_.size() + more <= kShortCommand;
  if (needed > reserved_) {
    if (server_ != nullptr && !server_->TakeRoom(needed - reserved_, shortCommand)) return false;
    reserved_ = needed;
  }
  if (bodyCapacity > mail_.body.capacity()) {
    // reserve() on a string that holds a buffer would still double it: a new string gets the
    // size asked for.
    std::string grown;
    grown.reserve(bodyCapacity);
    grown.append(mail_.body);
    mail_.body.swap(grown);
  }
  return true;
}

void CSmtpSvrSocketHandler::settleMemory() {
  const size_t held = heldBytes();
  if (server_ == nullptr) {
    reserved_ = held;
    return;
  }
  if (held > reserved_) {
    // A string may have grown beyond what was reserved for it: counted all the same.
    server_->TakeRoom(held - reserved_, true);
  } else if (held < reserved_) {
    server_->GiveRoom(reserved_ - held);
  }
  reserved_ = held;
}

bool CSmtpSvrSocketHandler::waitForRoom(size_t bytes) {
  if (server_ == nullptr) return true;
  // Other mails being handed on give their room back within moments.
  const uint32_t start = platform::tickCount();
  while (!server_->TakeRoom(bytes)) {
    if (platform::tickCount() - start >= kRoomWaitMs || !IsConnected()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

void CSmtpSvrSocketHandler::dropMail() {
  dropping_ = true;
  mail_ = CMailMessage();
  envelopeBytes_ = 0;
  if (line_.size() > 2) line_.resize(2);
  line_.shrink_to_fit();
  settleMemory();
}

void CSmtpSvrSocketHandler::closeWith(int code, const char* why) {
  closing_ = true;
  line_ = std::string();
  mail_ = CMailMessage();
  envelopeBytes_ = 0;
  settleMemory();
  SendReply(code, why);
  Close();
}

void CSmtpSvrSocketHandler::OnCommandLine(const std::string& line) {
  if (TraceGetMask() & kMailTrace) {
    TracePrintfLevel(kMailTrace, "SMTP RX(%d): %.200s\n", static_cast<int>(line.size()), line.c_str());
  }
  restartTimer();
  switch (state_) {
    case 0: onGreeted(line); break;
    case 1: onEnvelope(line); break;
    case 2: onHeaderLine(line); break;
    case 3: onBodyLine(line); break;
    default: onFinished(line); break;
  }
}

void CSmtpSvrSocketHandler::onGreeted(const std::string& line) {
  std::string argument;
  if (isCommand(line, "HELO", &argument) || isCommand(line, "EHLO", &argument)) {
    SendReply(250, "Quillane says hello");
    heloDomain_ = argument;
    mail_.Reset();
    state_ = 1;
  } else if (isCommand(line, "VRFY", &argument)) {
    SendReply(250, argument);
  } else if (isCommand(line, "QUIT")) {
    quit();
  } else {
    refuse(line);
  }
}

void CSmtpSvrSocketHandler::onEnvelope(const std::string& line) {
  std::string argument;
  if (isCommand(line, "VRFY", &argument)) {
    SendReply(250, argument);
  } else if (isCommand(line, "QUIT")) {
    quit();
  } else if (isCommand(line, "MAIL From:", &argument)) {
    SendReply(250, "sender ok: " + argument);
    envelopeBytes_ -= std::min(envelopeBytes_, mail_.from.size());
    mail_.from = addressOf(argument);
    envelopeBytes_ += mail_.from.size();
  } else if (isCommand(line, "RCPT To:", &argument)) {
    if (recipients_ >= kMaxRecipients) {
      SendReply(452, "Too many recipients");
      return;
    }
    SendReply(250, "receiver ok: " + argument);
    addRecipient(argument);
  } else if (isCommand(line, "DATA")) {
    // A sender told now does not send a mail in vain, and tries again later.
    switch (RoomForMail()) {
      case MailDelivery::kNoRoom: SendReply(452, "Insufficient storage, try again later"); return;
      case MailDelivery::kNotTaking: SendReply(451, "Not taking mail now, try again later"); return;
      case MailDelivery::kTaken: break;
    }
    SendReply(354, "send data.");
    state_ = 2;
    mailLength_ = 0;
  } else {
    refuse(line);
  }
}

void CSmtpSvrSocketHandler::addRecipient(const std::string& argument) {
  ++recipients_;
  const std::string address = addressOf(argument);
  envelopeBytes_ += sizeof(CMailMessage::CRecipient) + address.size();
  mail_.AddRecipient(address, "", CMailMessage::kTo);
}

void CSmtpSvrSocketHandler::onHeaderLine(const std::string& line) {
  std::string argument;
  if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
    // A long Subject or Content-Type is folded onto continuation lines (RFC 5322).
    if (unfolding_ != nullptr && !dropping_) {
      *unfolding_ += line;
      envelopeBytes_ += line.size();
    }
    return;
  }
  unfolding_ = nullptr;
  if (line.empty()) {
    state_ = 3;
  } else if (line == ".") {
    // A mail without an empty line behind its headers ends here too, or its client would wait
    // for a reply for ever.
    endOfMail();
  } else if (dropping_) {
    // Nothing of it is kept.
  } else if (isCommand(line, "QUIT")) {
    quit();
  } else if (isCommand(line, "TO:", &argument)) {
    if (recipients_ < kMaxRecipients) addRecipient(argument);
  } else if (isCommand(line, "FROM:", &argument)) {
    mail_.from = addressOf(argument);
    envelopeBytes_ += mail_.from.size();
  } else if (isCommand(line, "DATE:", &argument)) {
    ParseDateLiteral(argument, mail_.date);
  } else if (isCommand(line, "SUBJECT:", &argument)) {
    mail_.subject = argument;
    envelopeBytes_ += argument.size();
    unfolding_ = &mail_.subject;
  } else if (isCommand(line, "MESSAGE-ID:", &argument)) {
    mail_.messageId = argument;
    envelopeBytes_ += argument.size();
  } else if (isCommand(line, "X-MAILER:", &argument)) {
    mail_.mailer = argument;
    envelopeBytes_ += argument.size();
  } else if (isCommand(line, "Content-Transfer-Encoding:", &argument)) {
    mail_.encoding = argument;
    envelopeBytes_ += argument.size();
  } else if (isCommand(line, "Content-Type:", &argument)) {
    // The one other header line kept: it tells multipart (and its boundary) or the charset.
    mail_.receivedContentType = argument;
    envelopeBytes_ += argument.size();
    unfolding_ = &mail_.receivedContentType;
  }
}

void CSmtpSvrSocketHandler::onBodyLine(const std::string& line) {
  if (line == ".") {
    endOfMail();
    return;
  }
  if (dropping_) return;
  if (!mail_.body.empty()) mail_.body += "\r\n";
  // The client doubled every leading dot, so that no line of the mail could end it (RFC 5321).
  mail_.body.append(line, line[0] == '.' ? 1 : 0, std::string::npos);
}

void CSmtpSvrSocketHandler::endOfMail() {
  state_ = 4;
  // Parsing the mail and handing it on take up to twice its size again for a moment: taken
  // from the room first, so that many mails ending at once stay within it too.
  const size_t handing = 2 * (mail_.body.size() + envelopeBytes_);
  if (std::exchange(dropping_, false) || !waitForRoom(handing)) {
    mail_ = CMailMessage();
    envelopeBytes_ = 0;
    SendReply(452, "Insufficient storage, try again later");
    return;
  }
  DecodeHeaderWord(mail_.subject);
  mail_.ParseReceivedMessage();
  const MailDelivery result = DeliverMail(mail_);
  if (server_ != nullptr) server_->GiveRoom(handing);
  // Handed on or refused: the connection keeps nothing of it while it waits for QUIT.
  mail_ = CMailMessage();
  envelopeBytes_ = 0;
  switch (result) {
    case MailDelivery::kTaken: SendReply(250, "ok."); break;
    case MailDelivery::kNoRoom: SendReply(452, "Insufficient storage, try again later"); break;
    case MailDelivery::kNotTaking: SendReply(451, "Not taking mail now, try again later"); break;
  }
}

void CSmtpSvrSocketHandler::onFinished(const std::string& line) {
  if (isCommand(line, "QUIT")) {
    quit();
  } else {
    refuse(line);
  }
}

void CSmtpSvrSocketHandler::refuse(const std::string& line) {
  if (!line.empty()) SendReply(500, "Command not recognized: " + line.substr(0, 4));
}

void CSmtpSvrSocketHandler::quit() {
  SendReply(221, "closing");
  closing_ = true;
  Close();
}

MailDelivery CSmtpSvrSocketHandler::DeliverMail(CMailMessage& mail) {
  OnMailReceived(mail);
  return MailDelivery::kTaken;
}

MailDelivery CSmtpSvrSocketHandler::RoomForMail() const { return MailDelivery::kTaken; }

void CSmtpSvrSocketHandler::OnMailReceived(CMailMessage&) {}

// ---- Listener -------------------------------------------------------------------------------

CSmtpSvrSocketServer::CSmtpSvrSocketServer() : handlerClass_(HandlerClassOf<CSmtpSvrSocketHandler>()) {
  SetConnectionLimit(kMaxConnections);
  SetRefuseBeyondLimit(true);
  SetPeerLimit(kMaxConnectionsPerPeer);
}

CSmtpSvrSocketServer::~CSmtpSvrSocketServer() { Stop(); }

bool CSmtpSvrSocketServer::Create(int port, const char*) {
  idleMs_ = GetSmtpIdleTimeout();
  return CSocketListener::Create(port, handlerClass_, this);
}

void CSmtpSvrSocketServer::Stop() { CSocketListener::Stop(); }

bool CSmtpSvrSocketServer::TakeRoom(size_t bytes, bool force) {
  if (force) {
    held_.fetch_add(bytes);
    return true;
  }
  size_t held = held_.load();
  do {
    if (held + bytes > kMaxHeldBytes) return false;
  } while (!held_.compare_exchange_weak(held, held + bytes));
  return true;
}

void CSmtpSvrSocketServer::GiveRoom(size_t bytes) { held_.fetch_sub(bytes); }

std::string CSmtpSvrSocketServer::RefusalReply(Refusal why) const {
  // The real cause: a gateway short of descriptors is not one with too many connections.
  const char* text = why == Refusal::kTooManyFromPeer      ? "421 Too many connections from your address, try again later"
                     : why == Refusal::kTooMany            ? "421 Too many connections, try again later"
                     : why == Refusal::kShortOfDescriptors ? "421 Too few file descriptors left, try again later"
                                                           : "421 Not taking mail now, try again later";
  if (TraceGetMask() & kMailTrace) {
    TracePrintfLevel(kMailTrace, "SMTP TX(%d): %s<CR><LF>\n", static_cast<int>(std::strlen(text) + 2), text);
  }
  return std::string(text) + "\r\n";
}
