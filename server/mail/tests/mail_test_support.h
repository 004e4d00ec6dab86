// Loopback peers for the mail tests: an SMTP receiver that collects what it delivers, a raw line
// client, and a listening socket on a free port for scripted servers.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "mail/smtp_svr_socket_server.h"
#include "platform/unique_fd.h"

namespace mail_test {

inline sockaddr_in loopbackAddress(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  return address;
}

// A TCP socket bound to a free loopback port (port set to it); listening unless told not to.
inline platform::UniqueFd bindLoopback(int& port, bool listening = true) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address = loopbackAddress(0);
  socklen_t length = sizeof address;
  ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (listening) ::listen(fd.get(), 4);
  ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return fd;
}

// What the receiver delivered, in the order it did; filled on the connection threads.
class Mailbox {
 public:
  void put(const CMailMessage& mail) {
    {
      std::lock_guard lock(mutex_);
      mails_.push_back(mail);
    }
    changed_.notify_all();
  }
  // Waits (at most 10 s) until count mails are there; returns what is there.
  std::vector<CMailMessage> waitFor(size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(10), [&] { return mails_.size() >= count; });
    return mails_;
  }
  size_t size() {
    std::lock_guard lock(mutex_);
    return mails_.size();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<CMailMessage> mails_;
};

class CollectingServer;

class CollectingHandler : public CSmtpSvrSocketHandler {
 protected:
  void OnMailReceived(CMailMessage& mail) override;
};

// An SMTP receiver on a free loopback port that puts every delivered mail into its mailbox.
class CollectingServer : public CSmtpSvrSocketServer {
 public:
  CollectingServer() { SetHandlerClass(HandlerClassOf<CollectingHandler>()); }
  ~CollectingServer() override { Stop(); }
  bool start() { return Create(0); }
  int port() const { return GetLocalPort(); }
  Mailbox mailbox;
};

inline void CollectingHandler::OnMailReceived(CMailMessage& mail) {
  static_cast<CollectingServer*>(GetUserData())->mailbox.put(mail);
}

// A raw TCP client that reads the server's replies line by line; it connects from the loopback
// address 127.0.0.<host>, so that tests can stand for several peers.
class LineClient {
 public:
  explicit LineClient(int port, int host = 1) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in from = loopbackAddress(0);
    from.sin_addr.s_addr = htonl(0x7F000000u | static_cast<uint32_t>(host));
    const sockaddr_in address = loopbackAddress(port);
    if (::bind(fd_.get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0 ||
        ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
      fd_.reset();
  }
  bool connected() const { return fd_.valid(); }
  // False when the server has closed or reset the connection.
  bool send(const std::string& text) {
    size_t sent = 0;
    while (sent < text.size()) {
      const ssize_t n = ::send(fd_.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  // The next reply line without its CR LF; "<closed>" or "<timeout>" (5 s) when none comes.
  std::string reply() {
    for (;;) {
      const size_t end = pending_.find("\r\n");
      if (end != std::string::npos) {
        std::string line = pending_.substr(0, end);
        pending_.erase(0, end + 2);
        return line;
      }
      const int n = receive();
      if (n == 0) return "<closed>";
      if (n < 0) return "<timeout>";
    }
  }
  // Sends text and returns the reply it gets.
  std::string ask(const std::string& text) {
    send(text);
    return reply();
  }
  // Whether the server closes the connection (within 5 s) with nothing more to say.
  bool closedByServer() {
    for (;;) {
      if (!pending_.empty()) return false;
      const int n = receive();
      if (n == 0) return true;
      if (n < 0) return false;
    }
  }
  void close() { fd_.reset(); }
  // Wakes a thread blocked sending on this connection. A server that closed while our data
  // filled its window is seen only at the next window probe, which TCP backs off to minutes.
  void hangUp() { ::shutdown(fd_.get(), SHUT_RDWR); }

 private:
  int receive() {
    pollfd p{fd_.get(), POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return -1;
    char buffer[4096];
    const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
    if (n <= 0) return 0;  // closed, or reset
    pending_.append(buffer, static_cast<size_t>(n));
    return static_cast<int>(n);
  }

  platform::UniqueFd fd_;
  std::string pending_;
};

}  // namespace mail_test
