#include "mail/pop3.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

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
};

// Connects fd to address, waiting at most timeoutMs; the socket blocks again afterwards.
bool connectWithin(int fd, const addrinfo& address, int timeoutMs) {
  const int flags = ::fcntl(fd, F_GETFL);
  ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  bool connected = ::connect(fd, address.ai_addr, address.ai_addrlen) == 0;
  if (!connected && errno == EINPROGRESS) {
    pollfd p{fd, POLLOUT, 0};
    int error = 0;
    socklen_t length = sizeof error;
    connected = ::poll(&p, 1, timeoutMs) == 1 && ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 &&
                error == 0;
  }
  ::fcntl(fd, F_SETFL, flags);
  return connected;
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

bool CPOP3::Connect() {
  if (connected_) return true;
  if (!connectSocket()) return false;
  bool ok = CheckResponse(kGreeting);
  if (ok) {
    sendCommand(FormatString("USER %s\r\n", user_.c_str()));
    ok = CheckResponse(kUser);
  }
  if (ok) {
    sendCommand(FormatString("PASS %s\r\n", password_.c_str()));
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
  sendCommand(FormatString("RETR %d\r\n", number));
  if (!CheckResponse(kRetr)) return false;
  // "+OK <octets>": the size, read in base 10 so that a leading zero is not taken as octal.
  int64_t expected = lastResponse_.size() > 3 ? StrToLong(lastResponse_.c_str() + 3, 10) : 0;
  if (expected == 0) expected = 1000000;
  std::string text = lastResponse_;
  // Only the new piece and the four bytes before it can complete the terminator: looking at the
  // whole text again after every piece would cost time quadratic in the mail's size.
  size_t searched = 0;
  while (text.find("\r\n.\r\n", searched) == std::string::npos && expected > 0) {
    searched = text.size() < 4 ? 0 : text.size() - 4;
    const int count = ReceiveWithTimeout();
    if (count <= 0) {
      lastError_ = count < 0 ? "Socket Error" : kStepTexts[kRetr];
      return false;
    }
    expected -= count;
    trace("POP3 RX", buffer_, count);
    text.append(buffer_, static_cast<size_t>(count));
  }
  const size_t firstLineEnd = text.find("\r\n");
  text.erase(0, firstLineEnd == std::string::npos ? text.size() : firstLineEnd + 2);
  text.erase(text.size() - std::min<size_t>(3, text.size()));
  RemoveDotStuffing(text);  // the server doubled every leading dot (RFC 1939)
  const size_t headerEnd = text.find("\r\n\r\n");
  mail.header = text.substr(0, headerEnd);
  mail.body = headerEnd == std::string::npos ? std::string() : text.substr(headerEnd + 4);
  mail.ParseHeader();
  mail.ParseReceivedMessage();
  return true;
}

bool CPOP3::DeleteMessage(int number) {
  sendCommand(FormatString("DELE %d\r\n", number));
  return CheckResponse(kDele);
}

bool CPOP3::Disconnect() {
  if (!connected_) return true;
  sendCommand("QUIT\r\n");
  const bool ok = CheckResponse(kQuit);
  closeSocket();
  connected_ = false;
  return ok;
}

int CPOP3::ReceiveWithTimeout() {
  const uint32_t start = platform::tickCount();
  for (;;) {
    std::fill(std::begin(buffer_), std::end(buffer_), 0);
    int result = -1;
    if (socket_) {
      // Short slices, so that the time-out follows the tick source rather than one long wait.
      pollfd p{socket_.get(), POLLIN, 0};
      const int ready = ::poll(&p, 1, 10);
      if (ready == 0 || (ready < 0 && errno == EINTR)) {
        if (platform::tickCount() - start > replyTimeoutMs_) return 0;  // a silent server
        continue;
      }
      result = static_cast<int>(::recv(socket_.get(), buffer_, sizeof buffer_ - 1, 0));
      if (result > 0) return result;
    }
    // Closed or failed: waited out, while the owner handles its other work.
    if (platform::tickCount() - start > replyTimeoutMs_) return result < 0 ? -1 : 0;
    PumpWaitingMessage();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

bool CPOP3::CheckResponse(int step) {
  std::string reply;
  int count = 0;
  // A status line may come in several pieces; judging its first piece alone could take "-E"
  // for success.
  while (reply.find("\r\n") == std::string::npos) {
    count = ReceiveWithTimeout();
    if (count <= 0) break;
    reply.append(buffer_, static_cast<size_t>(count));
  }
  if (count < 0 && reply.empty()) {
    lastError_ = "Socket Error";
    return false;
  }
  lastResponse_ = reply;
  trace("POP3 RX", reply.c_str(), static_cast<int>(reply.size()));
  if (reply.empty() || ::strncasecmp(reply.c_str(), "-ERR", 4) == 0) {
    lastError_ = kStepTexts[step];
    return false;
  }
  return true;
}

void CPOP3::sendCommand(const std::string& command) {
  trace("POP3 TX", command.c_str(), static_cast<int>(command.size()));
  if (socket_) ::send(socket_.get(), command.data(), command.size(), MSG_NOSIGNAL);
}

bool CPOP3::connectSocket() {
  closeSocket();
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(port_);
  if (::getaddrinfo(server_.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr) {
    lastError_ = "Unable to connect to server";
    return false;
  }
  bool created = false;
  for (const addrinfo* a = found; a != nullptr && !socket_; a = a->ai_next) {
    platform::UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol));
    if (!fd) continue;
    created = true;
    if (connectWithin(fd.get(), *a, static_cast<int>(replyTimeoutMs_))) socket_ = std::move(fd);
  }
  ::freeaddrinfo(found);
  if (!socket_) lastError_ = created ? "Unable to connect to server" : "Unable to create the socket";
  return socket_.valid();
}

void CPOP3::closeSocket() { socket_.reset(); }

void CPOP3::trace(const char* prefix, const char* text, int length) {
  if (TraceGetMask() & kMailTrace) TracePrintfLevel(kMailTrace, "%s(%d): %.2000s\n", prefix, length, text);
}
