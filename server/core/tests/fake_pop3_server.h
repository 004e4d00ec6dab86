// A POP3 server on a free loopback port for the mailbox tests: a maildrop whose deletions take
// effect only at QUIT (a connection that ends without QUIT deletes nothing), with UIDL offered or
// not, TOP, and faults on demand: it dies at a given RETR, leaves a mail's RETR unfinished, or
// lets the test's clock run on before each reply (a slow server).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace core_test {

class FakePop3Server {
 public:
  struct Mail {
    std::string uid;
    std::string text;  // lines end in CR LF
  };

  explicit FakePop3Server(std::vector<Mail> mails, bool offerUidl = true)
      : mails_(std::move(mails)), offerUidl_(offerUidl), listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_.get(), 8);
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~FakePop3Server() {
    stop_ = true;
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }
  int port() const { return port_; }
  // The RETR (counted over the server's life, from 1) at which it closes the connection instead.
  std::atomic<int> dieAtRetr{0};
  // The RETR of this mail number (0: none) is answered with its status line and half of the
  // mail, then nothing more until the client goes.
  std::atomic<int> stallMail{0};
  // Before each reply the clock runs on by this many ms, 100 ms at a time.
  platform::FakeTickSource* clock = nullptr;
  std::atomic<uint32_t> replyMs{0};
  // With a clock: a mail's text comes at this many bytes per second of it (0: at once), as
  // over a slow line.
  std::atomic<uint32_t> retrBytesPerSecond{0};
  // The RETR (counted as dieAtRetr) that is answered only once releaseRetr() was called.
  std::atomic<int> holdAtRetr{0};
  void releaseRetr() { retrReleased_ = true; }

  std::vector<std::string> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }
  size_t mailsLeft() {
    std::lock_guard lock(mutex_);
    return mails_.size();
  }
  void add(Mail mail) {
    std::lock_guard lock(mutex_);
    mails_.push_back(std::move(mail));
  }

 private:
  void serve() {
    while (!stop_) {
      platform::UniqueFd peer(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!peer) return;
      session(peer.get());
    }
  }
  bool say(int fd, const std::string& text) {
    // The clock runs on while the client waits, so that a wait that runs out ends first.
    for (uint32_t waited = 0; clock != nullptr && waited < replyMs; waited += 100) {
      clock->advance(std::min<uint32_t>(100, replyMs - waited));
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return ::send(fd, text.data(), text.size(), MSG_NOSIGNAL) >= 0;
  }
  // Sends text in pieces of 100 ms at retrBytesPerSecond, the clock running on with each.
  void trickle(int fd, const std::string& text) {
    const size_t piece = std::max<size_t>(1, retrBytesPerSecond / 10);
    for (size_t at = 0; at < text.size(); at += piece) {
      clock->advance(100);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      if (::send(fd, text.data() + at, std::min(piece, text.size() - at), MSG_NOSIGNAL) < 0) return;
    }
  }
  // Waits until the client goes (or the server stops).
  void waitForHangUp(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      char byte;
      if (::poll(&p, 1, 10) > 0 && ::recv(fd, &byte, 1, 0) <= 0) return;
    }
  }
  // The next command line; empty when the client has gone or the server stops.
  std::string command(int fd, std::string& pending) {
    for (;;) {
      const size_t end = pending.find("\r\n");
      if (end != std::string::npos) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 2);
        std::lock_guard lock(mutex_);
        commands_.push_back(line);
        return line;
      }
      pollfd p{fd, POLLIN, 0};
      if (stop_ || ::poll(&p, 1, 100) < 0) return {};
      if (p.revents == 0) continue;
      char buffer[512];
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return {};
      pending.append(buffer, static_cast<size_t>(n));
    }
  }
  void session(int fd) {
    std::vector<bool> deleted;
    {
      std::lock_guard lock(mutex_);
      deleted.assign(mails_.size(), false);
    }
    say(fd, "+OK ready\r\n");
    std::string pending;
    for (std::string line; !(line = command(fd, pending)).empty();) {
      const std::string verb = line.substr(0, 4);
      const size_t blank = line.find(' ');
      const int number = blank != std::string::npos ? std::atoi(line.c_str() + blank + 1) : 0;
      std::unique_lock lock(mutex_);
      // The session sees the maildrop as it was at its start.
      const bool valid = number >= 1 && number <= static_cast<int>(deleted.size()) && !deleted[number - 1];
      if (verb == "USER" || verb == "PASS") {
        say(fd, "+OK\r\n");
      } else if (verb == "STAT") {
        say(fd, "+OK " + std::to_string(deleted.size()) + " 0\r\n");
      } else if (verb == "UIDL" && offerUidl_ && valid) {
        say(fd, "+OK " + std::to_string(number) + " " + mails_[number - 1].uid + "\r\n");
      } else if (verb == "LIST" && valid) {
        say(fd, "+OK " + std::to_string(number) + " " + std::to_string(mails_[number - 1].text.size()) + "\r\n");
      } else if (verb == "RETR" && valid) {
        if (++retrievals_ == dieAtRetr) return;  // gone: nothing deleted
        if (retrievals_ == holdAtRetr) {
          lock.unlock();
          while (!retrReleased_ && !stop_) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          lock.lock();
        }
        const std::string& text = mails_[number - 1].text;
        if (stallMail == number) {
          say(fd, "+OK\r\n" + text.substr(0, text.size() / 2));
          lock.unlock();
          waitForHangUp(fd);
          return;
        }
        if (clock != nullptr && retrBytesPerSecond != 0) {
          say(fd, "+OK " + std::to_string(text.size()) + " octets\r\n");
          trickle(fd, text + ".\r\n");
        } else {
          say(fd, "+OK " + std::to_string(text.size()) + " octets\r\n" + text + ".\r\n");
        }
      } else if (verb == "TOP " && valid) {
        const std::string& text = mails_[number - 1].text;
        say(fd, "+OK\r\n" + text.substr(0, text.find("\r\n\r\n") + 4) + ".\r\n");
      } else if (verb == "DELE" && valid) {
        deleted[number - 1] = true;
        say(fd, "+OK\r\n");
      } else if (verb == "QUIT") {
        for (size_t i = deleted.size(); i-- > 0;) {
          if (deleted[i]) mails_.erase(mails_.begin() + static_cast<std::ptrdiff_t>(i));
        }
        say(fd, "+OK bye\r\n");
        return;
      } else {
        say(fd, "-ERR\r\n");
      }
    }
  }

  std::mutex mutex_;
  std::vector<Mail> mails_;
  std::vector<std::string> commands_;
  int retrievals_ = 0;
  std::atomic<bool> retrReleased_{false};
  bool offerUidl_;
  std::atomic<bool> stop_{false};
  platform::UniqueFd listener_;
  int port_ = 0;
  std::thread thread_;
};

}  // namespace core_test
