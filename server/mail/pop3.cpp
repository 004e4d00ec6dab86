#include "mail/pop3.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "foundation/text_utils.h"
#include "foundation/trace_client.h"
#include "platform/clock.h"

namespace {

constexpr uint32_t kMailTrace = 0x80000;

constexpr const char* kStepTexts[] = {
    "Server didn't connect",
    "Bad user name",
    "Invalid username/password combination",
    "STATus couldn't be retrieved",
    "RETRieve failed",
    "Could not DELEte message",
    "Error while QUITting",
    "Could not LIST message",
    "Could not get the UIDL of message",
    "Could not get the header of message",
};

// A status line longer than this without its line end is no reply.
constexpr size_t kMaxStatusLine = 64 * 1024;
// The most of a server's answer a reason quotes.
constexpr size_t kMaxQuotedAnswer = 200;
// The reason of a server that did not answer, with the seconds waited.
constexpr const char* kNoReply = "no reply within %u s";

bool passed(uint32_t deadline) { return static_cast<int32_t>(platform::tickCount() - deadline) > 0; }

// The numbers of a reply such as "+OK 3 1200" or "+OK 3 uid": the fields after the status.
std::vector<std::string> fieldsOf(const std::string& reply) {
  std::vector<std::string> fields;
  size_t at = reply.find_first_of(" \r\n");
  while (at != std::string::npos && reply[at] == ' ') {
    const size_t start = reply.find_first_not_of(' ', at);
    if (start == std::string::npos || reply[start] == '\r' || reply[start] == '\n') break;
    at = reply.find_first_of(" \r\n", start);
    fields.push_back(reply.substr(start, at == std::string::npos ? std::string::npos : at - start));
  }
  return fields;
}

// Connects fd to address before the tick deadline, unless stop() says to give up first; the
// socket blocks again afterwards. error: the system's error number of a refused connection, 0
// when the wait ran out or was stopped.
template <class Stop>
bool connectBefore(int fd, const addrinfo& address, uint32_t deadline, Stop stop, int& error) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  error = 0;
  bool connected = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0;
  if (!connected && errno != EINPROGRESS) error = errno;
  if (!connected && errno == EINPROGRESS) {
    for (;;) {
      pollfd p{fd, POLLOUT, 0};
      const int ready = ::poll(&p, 1, 10);
      if (ready > 0) {
        socklen_t length = sizeof error;
        if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
        connected = error == 0;
        break;
      }
      if (ready < 0 && errno != EINTR) {
        error = errno;
        break;
      }
      if (passed(deadline) || stop()) break;
    }
  }
  ::fcntl(fd, F_SETFL, flags);
  return connected;
}

// The text a multi-line reply carries: without its status line and terminating line, every line's
// doubled leading dot undone (RFC 1939).
std::string multiLineText(std::string reply) {
  const size_t firstLineEnd = reply.find("\r\n");
  reply.erase(0, firstLineEnd == std::string::npos ? reply.size() : firstLineEnd + 2);
  reply.erase(reply.size() - std::min<size_t>(3, reply.size()));
  RemoveDotStuffing(reply);
  return reply;
}

// A server's answer as a reason: its first line, without the line end, not too long.
std::string quotedAnswer(const std::string& reply) {
  std::string line = reply.substr(0, reply.find_first_of("\r\n"));
  if (line.size() > kMaxQuotedAnswer) line = line.substr(0, kMaxQuotedAnswer) + "...";
  return line;
}

}  // namespace

CPOP3::CPOP3(std::string server, int port, std::string user, std::string password)
    : server_(std::move(server)), port_(port), user_(std::move(user)), password_(std::move(password)) {}

CPOP3::~CPOP3() {
  if (connected_) Disconnect();
}

void CPOP3::SetCredentials(const char* user, const char* password) {
  if (IsEmptyText(user) || IsEmptyText(password)) return;
  user_ = user;
  password_ = password;
}

std::string CPOP3::DescribeLastError() const {
  return lastReason_.empty() ? lastError_ : lastError_ + " (" + lastReason_ + ")";
}

void CPOP3::fail(int step, std::string reason) {
  lastError_ = kStepTexts[step];
  lastReason_ = std::move(reason);
}

bool CPOP3::Connect() {
  if (connected_) return true;
  sessionStart_ = platform::tickCount();
  outOfStep_ = false;
  limitReached_ = false;
  lastReason_.clear();
  if (!connectSocket()) return false;
  bool ok = CheckResponse(kGreeting);
  if (ok) {
    sendCommand(FormatString("USER %s\r\n", user_.c_str()));
    ok = CheckResponse(kUser);
  }
  if (ok) {
    // Whoever holds the trace viewer's pipe name reads the trace: the password stays out of it.
    sendCommand(FormatString("PASS %s\r\n", password_.c_str()), "PASS ****\r\n");
    ok = CheckResponse(kPass);
  }
  if (!ok) {
    closeSocket();
    return false;
  }
  connected_ = true;
  return true;
}

int CPOP3::GetMessageCount() {
  sendCommand("STAT\r\n");
  if (!CheckResponse(kStat)) return -1;
  const size_t digit = lastResponse_.find_first_of("0123456789");
  if (digit == std::string::npos) return -1;
  return static_cast<int>(StrToLong(lastResponse_.c_str() + digit, 10));
}

bool CPOP3::RetrieveMessage(int number, CMailMessage& mail) {
  retrievalCut_ = false;
  sendCommand(FormatString("RETR %d\r\n", number));
  if (!CheckResponse(kRetr)) return false;
  // "+OK <octets>": the size, read in base 10 so that a leading zero is not taken as octal. It
  // only tells a mail too long beforehand: the mail ends at its terminator, as a size that does
  // not match would cut it or leave its rest to be taken for the next replies.
  const int64_t announced = lastResponse_.size() > 3 ? StrToLong(lastResponse_.c_str() + 3, 10) : 0;
  std::string text = lastResponse_;
  if (!collectLines(text, kRetr, announced)) {
    // What came of the header is kept, so that the caller can tell the mail again.
    const size_t firstLineEnd = text.find("\r\n");
    const size_t headerEnd = text.find("\r\n\r\n", firstLineEnd);
    if (firstLineEnd != std::string::npos && headerEnd != std::string::npos) {
      mail.header = text.substr(firstLineEnd + 2, headerEnd - firstLineEnd - 2);
      RemoveDotStuffing(mail.header);
    }
    return false;
  }
  text = multiLineText(std::move(text));
  const size_t headerEnd = text.find("\r\n\r\n");
  mail.header = text.substr(0, headerEnd);
  mail.body = headerEnd == std::string::npos ? std::string() : text.substr(headerEnd + 4);
  mail.ParseHeader();
  mail.ParseReceivedMessage();
  return true;
}

bool CPOP3::RetrieveHeader(int number, CMailMessage& mail) {
  sendCommand(FormatString("TOP %d 0\r\n", number));
  if (!CheckResponse(kTop)) return false;
  std::string text = lastResponse_;
  if (!collectLines(text, kTop)) return false;
  text = multiLineText(std::move(text));
  mail.header = text.substr(0, text.find("\r\n\r\n"));
  return true;
}

bool CPOP3::collectLines(std::string& text, int step, int64_t announced) {
  // Only the new piece and the four bytes before it can complete the terminator: searching the
  // whole text at each piece would take time growing with the square of the mail's size.
  size_t searchFrom = 0;
  while (text.find("\r\n.\r\n", searchFrom) == std::string::npos) {
    if (announced > maxMailLength_ || static_cast<int64_t>(text.size()) > maxMailLength_ + 1024) {
      // Not taken, as the SMTP receiver would not take it; the rest of it is never read.
      lastError_ = "Mail too long";
      lastReason_ = announced > maxMailLength_
                        ? FormatString("announced as %lld bytes, over %lld", static_cast<long long>(announced),
                                       static_cast<long long>(maxMailLength_))
                        : FormatString("over %lld bytes", static_cast<long long>(maxMailLength_));
      outOfStep_ = true;
      retrievalCut_ = step == kRetr;
      return false;
    }
    const int count = ReceiveWithTimeout();
    if (count <= 0) {
      lastError_ = count < 0 ? "Socket Error" : kStepTexts[step];
      lastReason_ = waitReason("nothing more of it came within %u s");
      outOfStep_ = true;
      // The server that closed may do better next time; a mail that outlasts the session, or
      // stops coming, would be cut again.
      retrievalCut_ = step == kRetr && (waitEnd_ == WaitEnd::kSessionLimit || waitEnd_ == WaitEnd::kSilent);
      return false;
    }
    trace("POP3 RX", buffer_, count);
    searchFrom = text.size() >= 4 ? text.size() - 4 : 0;
    text.append(buffer_, static_cast<size_t>(count));
  }
  return true;
}

bool CPOP3::DeleteMessage(int number) {
  sendCommand(FormatString("DELE %d\r\n", number));
  return CheckResponse(kDele);
}

int64_t CPOP3::GetMessageSize(int number) {
  sendCommand(FormatString("LIST %d\r\n", number));
  if (!CheckResponse(kList)) return -1;
  const std::vector<std::string> fields = fieldsOf(lastResponse_);
  if (fields.size() < 2 || fields[1].find_first_not_of("0123456789") != std::string::npos || fields[1].size() > 15)
    return -1;
  return std::stoll(fields[1]);
}

bool CPOP3::GetMessageUid(int number, std::string& uid) {
  uid.clear();
  sendCommand(FormatString("UIDL %d\r\n", number));
  if (!CheckResponse(kUidl)) return false;
  const std::vector<std::string> fields = fieldsOf(lastResponse_);
  if (fields.size() < 2 || fields[1].size() > 70) return false;
  for (const char c : fields[1]) {
    if (c < 0x21 || c > 0x7E) return false;
  }
  uid = fields[1];
  return true;
}

bool CPOP3::Disconnect() {
  if (!connected_) return true;
  if (outOfStep_) {
    // The server is still sending a mail, or may still answer: a QUIT would be answered, if ever,
    // after that.
    closeSocket();
    connected_ = false;
    fail(kQuit, "a reply is still outstanding");
    return false;
  }
  sendCommand("QUIT\r\n");
  const bool ok = CheckResponse(kQuit);
  closeSocket();
  connected_ = false;
  return ok;
}

int CPOP3::ReceiveWithTimeout() { return ReceiveBefore(platform::tickCount() + replyTimeoutMs_); }

bool CPOP3::sessionDeadline(uint32_t& deadline) const {
  if (sessionLimitMs_ == 0) return false;
  deadline = sessionStart_ + sessionLimitMs_;
  return true;
}

uint32_t CPOP3::GetSessionTimeLeft() const {
  uint32_t end = 0;
  if (!sessionDeadline(end)) return sessionLimitMs_;
  const auto left = static_cast<int32_t>(end - platform::tickCount());
  return left > 0 ? static_cast<uint32_t>(left) : 0;
}

int CPOP3::ReceiveBefore(uint32_t deadline) {
  uint32_t sessionEnd = 0;
  const bool limited = sessionDeadline(sessionEnd) && static_cast<int32_t>(sessionEnd - deadline) <= 0;
  if (limited) deadline = sessionEnd;
  waitEnd_ = WaitEnd::kData;
  std::fill(std::begin(buffer_), std::end(buffer_), 0);
  for (;;) {
    if (cancelled()) {
      waitEnd_ = WaitEnd::kCancelled;
      return 0;
    }
    if (!socket_) {
      waitEnd_ = WaitEnd::kClosed;
      return 0;
    }
    // Short slices, so that the time-out follows the tick source rather than one long wait, and
    // a cancel is seen at once.
    pollfd p{socket_.get(), POLLIN, 0};
    const int ready = ::poll(&p, 1, 10);
    if (ready == 0 || (ready < 0 && errno == EINTR)) {
      if (!passed(deadline)) continue;
      // A silent server, or a session out of time.
      waitEnd_ = limited ? WaitEnd::kSessionLimit : WaitEnd::kSilent;
      limitReached_ = limitReached_ || limited;
      return 0;
    }
    const ssize_t result = ::recv(socket_.get(), buffer_, sizeof buffer_ - 1, 0);
    if (result > 0) return static_cast<int>(result);
    if (result < 0 && errno == EINTR) continue;
    // A connection that has ended can never answer: every wait on it ends at once, rather than
    // each command behind it waiting out its time-out.
    waitErrno_ = result < 0 ? errno : 0;
    waitEnd_ = result < 0 ? WaitEnd::kFailed : WaitEnd::kClosed;
    return result < 0 ? -1 : 0;
  }
}

std::string CPOP3::waitReason(const char* silence) const {
  switch (waitEnd_) {
    case WaitEnd::kData: break;
    case WaitEnd::kSilent: return FormatString(silence, replyTimeoutMs_ / 1000);
    case WaitEnd::kClosed: return "the server closed the connection";
    case WaitEnd::kFailed: return std::strerror(waitErrno_);
    case WaitEnd::kSessionLimit: return FormatString("the session's time limit of %u s ran out", sessionLimitMs_ / 1000);
    case WaitEnd::kCancelled: return "the session was stopped";
  }
  return {};
}

bool CPOP3::CheckResponse(int step) {
  if (outOfStep_) {
    // The server is still sending a mail, or may still answer an earlier command: no reply could
    // be told from it.
    fail(step, "a reply is still outstanding");
    return false;
  }
  refused_ = false;
  std::string reply;
  int count = 0;
  // A status line may come in several pieces; judging its first piece alone could take "-E"
  // for success. However it is dripped, it must be whole within the time-out.
  const uint32_t deadline = platform::tickCount() + replyTimeoutMs_;
  while (reply.find("\r\n") == std::string::npos && reply.size() <= kMaxStatusLine) {
    count = ReceiveBefore(deadline);
    if (count <= 0) break;
    reply.append(buffer_, static_cast<size_t>(count));
  }
  if (reply.find("\r\n") == std::string::npos && !reply.empty()) {
    // Cut short: what came is no reply, and the connection is out of step.
    lastResponse_ = reply;
    trace("POP3 RX", reply.c_str(), static_cast<int>(reply.size()));
    fail(step, reply.size() > kMaxStatusLine ? "no line end in its reply" : waitReason("no whole reply within %u s"));
    outOfStep_ = true;
    return false;
  }
  if (count < 0 && reply.empty()) {
    lastError_ = "Socket Error";
    lastReason_ = waitReason(kNoReply);
    return false;
  }
  lastResponse_ = reply;
  trace("POP3 RX", reply.c_str(), static_cast<int>(reply.size()));
  if (reply.empty()) {
    fail(step, waitReason(kNoReply));
    // A reply that comes after its wait was given up would be taken for the next command's.
    outOfStep_ = waitEnd_ == WaitEnd::kSilent || waitEnd_ == WaitEnd::kSessionLimit;
    return false;
  }
  if (::strncasecmp(reply.c_str(), "-ERR", 4) == 0) {
    fail(step, quotedAnswer(reply));
    refused_ = true;
    return false;
  }
  return true;
}

void CPOP3::sendCommand(const std::string& command, const std::string& traced) {
  // Out of step, a command would be answered, if ever, after the rest of a mail; cancelled, a
  // QUIT would confirm deletions that nobody takes any more.
  if (outOfStep_ || cancelled()) return;
  const std::string& shown = traced.empty() ? command : traced;
  trace("POP3 TX", shown.c_str(), static_cast<int>(shown.size()));
  if (socket_) ::send(socket_.get(), command.data(), command.size(), MSG_NOSIGNAL);
}

bool CPOP3::connectSocket() {
  closeSocket();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(port_);
  if (const int resolved = ::getaddrinfo(server_.c_str(), port.c_str(), &hints, &found); resolved != 0 || found == nullptr) {
    lastError_ = "Unable to connect to server";
    lastReason_ = resolved == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(resolved);
    if (found != nullptr) ::freeaddrinfo(found);
    return false;
  }
  bool created = false;
  int error = 0;
  uint32_t deadline = platform::tickCount() + replyTimeoutMs_;
  uint32_t sessionEnd = 0;
  if (sessionDeadline(sessionEnd) && static_cast<int32_t>(sessionEnd - deadline) < 0) deadline = sessionEnd;
  for (const addrinfo* a = found; a != nullptr && !socket_; a = a->ai_next) {
    platform::UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd) {
      error = errno;
      continue;
    }
    created = true;
    if (connectBefore(fd.get(), *a, deadline, [this] { return cancelled(); }, error)) socket_ = std::move(fd);
  }
  ::freeaddrinfo(found);
  if (!socket_) {
    lastError_ = created ? "Unable to connect to server" : "Unable to create the socket";
    lastReason_ = error != 0         ? std::strerror(error)
                  : cancelled()      ? "the session was stopped"
                                     : FormatString("no connection within %u s", replyTimeoutMs_ / 1000);
  }
  return socket_.valid();
}

void CPOP3::closeSocket() { socket_.reset(); }

void CPOP3::trace(const char* prefix, const char* text, int length) {
  if (TraceGetMask() & kMailTrace) TracePrintfLevel(kMailTrace, "%s(%d): %.2000s\n", prefix, length, text);
}
