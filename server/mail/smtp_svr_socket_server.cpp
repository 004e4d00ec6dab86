#include "mail/smtp_svr_socket_server.h"

#include <strings.h>

#include <cstdlib>
#include <string_view>

#include "foundation/date_time.h"
#include "foundation/reg_pattern.h"
#include "foundation/text_utils.h"
#include "foundation/trace_client.h"
#include "mail/mime_code.h"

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

// ---- Connection -----------------------------------------------------------------------------

void CSmtpSvrSocketHandler::OnConnect() {
  state_ = 0;
  connected_ = true;
  SendReply(220, "Quillane SMTP message sink");
}

void CSmtpSvrSocketHandler::OnDisconnect() { connected_ = false; }

void CSmtpSvrSocketHandler::SendReply(int code, const std::string& text) {
  const std::string reply = std::to_string(code) + " " + text;
  if (TraceGetMask() & kMailTrace) {
    TracePrintfLevel(kMailTrace, "SMTP TX(%d): %.2000s<CR><LF>\n", static_cast<int>(reply.size() + 2), reply.c_str());
  }
  Send(reply + "\r\n");
}

bool CSmtpSvrSocketHandler::OnReceive(const char* data, int length) {
  if (state_ >= 2) {
    mailLength_ += static_cast<size_t>(length);
    if (mailLength_ > kMaxMailLength) {
      refuseOversized("Mail too long");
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
      line_ += c;
      if (line_.size() > kMaxLineLength) refuseOversized("Line too long");
    }
  }
  return true;
}

void CSmtpSvrSocketHandler::refuseOversized(const char* what) {
  closing_ = true;
  line_.clear();
  mail_.Reset();
  SendReply(500, what);
  Close();
}

void CSmtpSvrSocketHandler::OnCommandLine(const std::string& line) {
  if (TraceGetMask() & kMailTrace) {
    TracePrintfLevel(kMailTrace, "SMTP RX(%d): %.200s\n", static_cast<int>(line.size()), line.c_str());
  }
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
    quit(false);
  } else {
    refuse(line);
  }
}

void CSmtpSvrSocketHandler::onEnvelope(const std::string& line) {
  std::string argument;
  if (isCommand(line, "VRFY", &argument)) {
    SendReply(250, argument);
  } else if (isCommand(line, "QUIT")) {
    quit(false);
  } else if (isCommand(line, "MAIL From:", &argument)) {
    SendReply(250, "sender ok: " + argument);
    mail_.from = addressOf(argument);
  } else if (isCommand(line, "RCPT To:", &argument)) {
    SendReply(250, "receiver ok: " + argument);
    mail_.AddRecipient(addressOf(argument), "", CMailMessage::kTo);
  } else if (isCommand(line, "DATA")) {
    SendReply(354, "send data.");
    state_ = 2;
    mailLength_ = 0;
  } else {
    refuse(line);
  }
}

void CSmtpSvrSocketHandler::onHeaderLine(const std::string& line) {
  std::string argument;
  if (!line.empty() && (line[0] == ' ' || line[0] == '\t')) {
    // A long Subject or Content-Type is folded onto continuation lines (RFC 5322).
    if (unfolding_ != nullptr) *unfolding_ += line;
    return;
  }
  unfolding_ = nullptr;
  if (line.empty()) {
    state_ = 3;
  } else if (line == ".") {
    // A mail without an empty line behind its headers ends here too, or its client would wait
    // for a reply for ever.
    SendReply(250, "ok.");
    state_ = 4;
  } else if (isCommand(line, "QUIT")) {
    quit(false);
  } else if (isCommand(line, "TO:", &argument)) {
    mail_.AddRecipient(addressOf(argument), "", CMailMessage::kTo);
  } else if (isCommand(line, "FROM:", &argument)) {
    mail_.from = addressOf(argument);
  } else if (isCommand(line, "DATE:", &argument)) {
    ParseDateLiteral(argument, mail_.date);
  } else if (isCommand(line, "SUBJECT:", &argument)) {
    mail_.subject = argument;
    unfolding_ = &mail_.subject;
  } else if (isCommand(line, "MESSAGE-ID:", &argument)) {
    mail_.messageId = argument;
  } else if (isCommand(line, "X-MAILER:", &argument)) {
    mail_.mailer = argument;
  } else if (isCommand(line, "Content-Transfer-Encoding:", &argument)) {
    mail_.encoding = argument;
  } else if (isCommand(line, "Content-Type:", &argument)) {
    // The one other header line kept: it tells multipart (and its boundary) or the charset.
    mail_.receivedContentType = argument;
    unfolding_ = &mail_.receivedContentType;
  }
}

void CSmtpSvrSocketHandler::onBodyLine(const std::string& line) {
  if (line == ".") {
    SendReply(250, "ok.");
    state_ = 4;
    return;
  }
  if (!mail_.body.empty()) mail_.body += "\r\n";
  // The client doubled every leading dot, so that no line of the mail could end it (RFC 5321).
  mail_.body.append(line, line[0] == '.' ? 1 : 0, std::string::npos);
}

void CSmtpSvrSocketHandler::onFinished(const std::string& line) {
  if (isCommand(line, "QUIT")) {
    quit(true);
  } else {
    refuse(line);
  }
}

void CSmtpSvrSocketHandler::refuse(const std::string& line) {
  if (!line.empty()) SendReply(500, "Command not recognized: " + line.substr(0, 4));
}

void CSmtpSvrSocketHandler::quit(bool deliver) {
  SendReply(221, "closing");
  closing_ = true;
  if (deliver) {
    DecodeHeaderWord(mail_.subject);
    mail_.ParseReceivedMessage();
    OnMailReceived(mail_);
  }
  Close();
}

void CSmtpSvrSocketHandler::OnMailReceived(CMailMessage&) {}

// ---- Listener -------------------------------------------------------------------------------

CSmtpSvrSocketServer::CSmtpSvrSocketServer() : handlerClass_(HandlerClassOf<CSmtpSvrSocketHandler>()) {}

CSmtpSvrSocketServer::~CSmtpSvrSocketServer() { Stop(); }

bool CSmtpSvrSocketServer::Create(int port, const char*) { return CSocketListener::Create(port, handlerClass_, this); }

void CSmtpSvrSocketServer::Stop() { CSocketListener::Stop(); }
