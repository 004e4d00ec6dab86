// A scripted POP3 server on a loopback port for the POP3 tests, and a tick source that runs on
// by itself while a blocking call waits.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "mail_test_support.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace pop3_script {

using namespace std::chrono_literals;

// One step of the server's side: send a reply (in pieces that arrive apart), wait for a command
// line, or close the connection. A script that ends without closing keeps the connection open
// and silent until the server is destroyed.
struct Action {
  enum Kind { kSend, kExpect, kClose, kStream } kind;
  std::vector<std::string> pieces;  // kSend; kStream: the one piece sent again and again
};

inline Action send(std::vector<std::string> pieces) { return {Action::kSend, std::move(pieces)}; }
inline Action send(std::string reply) { return {Action::kSend, {std::move(reply)}}; }
inline Action expect() { return {Action::kExpect, {}}; }
inline Action hangUp() { return {Action::kClose, {}}; }
// Sends piece without end, as fast as the client reads, until the client closes.
inline Action stream(std::string piece) { return {Action::kStream, {std::move(piece)}}; }

// Serves one connection on a free loopback port by its script and records each command line.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::vector<Action> script) : script_(std::move(script)) {
    listener_ = mail_test::bindLoopback(port_);
    ::pipe2(stop_, O_CLOEXEC);
    thread_ = std::thread([this] { serve(); });
  }
  ~ScriptedServer() {
    [[maybe_unused]] ssize_t n = ::write(stop_[1], "x", 1);
    thread_.join();
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  int port() const { return port_; }
  std::vector<std::string> commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }

 private:
  // Waits for fd or for the stop signal; false on stop.
  bool wait(int fd) {
    pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    return ::poll(p, 2, 20000) > 0 && p[1].revents == 0;
  }
  void serve() {
    if (!wait(listener_.get())) return;
    platform::UniqueFd connection(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    std::string pending;
    for (const auto& action : script_) {
      if (action.kind == Action::kClose) return;
      if (action.kind == Action::kStream) {
        const std::string& piece = action.pieces[0];
        for (;;) {
          pollfd p[2] = {{connection.get(), POLLOUT, 0}, {stop_[0], POLLIN, 0}};
          if (::poll(p, 2, 20000) <= 0 || p[1].revents != 0) return;
          if (::send(connection.get(), piece.data(), piece.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 &&
              errno != EAGAIN)
            return;
        }
      }
      if (action.kind == Action::kSend) {
        for (size_t i = 0; i < action.pieces.size(); ++i) {
          // Apart, so that the client sees each piece in a receive of its own.
          if (i > 0) std::this_thread::sleep_for(30ms);
          ::send(connection.get(), action.pieces[i].data(), action.pieces[i].size(), MSG_NOSIGNAL);
        }
        continue;
      }
      size_t end;
      while ((end = pending.find("\r\n")) == std::string::npos) {
        if (!wait(connection.get())) return;
        char buffer[1024];
        const ssize_t n = ::recv(connection.get(), buffer, sizeof buffer, 0);
        if (n <= 0) return;
        pending.append(buffer, static_cast<size_t>(n));
      }
      std::lock_guard lock(mutex_);
      commands_.push_back(pending.substr(0, end));
      pending.erase(0, end + 2);
    }
    wait(stop_[0]);  // silent until the test ends
  }

  std::vector<Action> script_;
  platform::UniqueFd listener_;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::mutex mutex_;
  std::vector<std::string> commands_;
  std::thread thread_;
};

inline std::vector<Action> loggedIn(std::vector<Action> then) {
  std::vector<Action> script = {send("+OK ready\r\n"), expect(), send("+OK\r\n"), expect(), send("+OK Logged in.\r\n")};
  script.insert(script.end(), then.begin(), then.end());
  return script;
}

// Moves the injected tick source on while a blocking call waits, and tells how far it moved.
class RunningClock {
 public:
  // stepMs of the clock pass with each real millisecond.
  explicit RunningClock(uint32_t stepMs = 250) : ticks_(1000), thread_([this, stepMs] {
    while (!stop_) {
      ticks_.advance(stepMs);
      std::this_thread::sleep_for(1ms);
    }
  }) {}
  ~RunningClock() {
    stop_ = true;
    thread_.join();
  }
  uint32_t now() const { return ticks_.ticks(); }

 private:
  platform::FakeTickSource ticks_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace pop3_script
