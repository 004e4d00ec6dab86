// Test support: peers of another local user on a named-object socket. Each runs in a forked child
// that drops to an unprivileged user (root is needed for that: tests skip without it) and then
// makes only plain system calls, so that forking a test process with threads is safe. Owned by
// the test that makes it.
//
//   ForeignClient  connects to a name, sends one message and reports what came back.
//   ForeignServer  takes a name first, as a squatter would, and counts what its clients send.
//   RefusalRecorder keeps the refusals the platform reports while it lives.
#pragma once

#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/named_object.h"
#include "platform/peer_credentials.h"

namespace platform::peer_testing {

inline constexpr uid_t kForeignUid = 65534;  // "nobody"

// Whether this process may start peers of another user.
inline bool canActAsAnotherUser() { return ::geteuid() == 0; }

namespace detail {

// A safety net only: every peer ends on an event (hang-up, answer, stop) long before this.
inline constexpr int kSafetyMs = 10000;

// In the child: becomes uid, or ends with status 99.
inline void becomeUser(uid_t uid) {
  if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 || ::setresuid(uid, uid, uid) != 0) ::_exit(99);
}

inline void writeAll(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n <= 0) return;
    data += n;
    size -= static_cast<size_t>(n);
  }
}

inline std::string readAll(int fd) {
  std::string bytes;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(fd, buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  return bytes;
}

}  // namespace detail

class ForeignClient {
 public:
  enum class Outcome { kNotConnected, kHungUp, kAnswered, kNoAnswer, kCannotChangeUser };

  // Starts the client: it connects to the abstract socket name, sends request (when not empty)
  // and waits for an answer or a hang-up.
  ForeignClient(std::string_view socketName, std::string request, uid_t uid = kForeignUid) {
    int result[2];
    if (::pipe(result) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(result[0]);
      detail::becomeUser(uid);
      const int fd = connectAbstract(socketName, SocketMode::kBlocking).release();
      if (fd < 0) report(result[1], '0');
      if (!request.empty() && ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) < 0) report(result[1], 'h');
      pollfd entry{fd, POLLIN, 0};
      if (::poll(&entry, 1, detail::kSafetyMs) != 1) report(result[1], 'n');
      static char answer[65536];
      const ssize_t n = ::recv(fd, answer, sizeof answer, 0);
      if (n <= 0) report(result[1], 'h');
      detail::writeAll(result[1], "a", 1);
      detail::writeAll(result[1], answer, static_cast<size_t>(n));
      ::_exit(0);
    }
    ::close(result[1]);
    resultFd_ = result[0];
  }
  ~ForeignClient() {
    if (!finished()) ::kill(pid_, SIGKILL);
    wait();
  }
  ForeignClient(const ForeignClient&) = delete;
  ForeignClient& operator=(const ForeignClient&) = delete;

  pid_t pid() const { return pid_; }
  // True once the client has ended (the test pumps its server until then).
  bool finished() {
    if (pid_ <= 0 || status_ >= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) != pid_) return false;
    status_ = status;
    return true;
  }
  // Waits for the client's end; what it saw, and the answer when it got one.
  Outcome wait() {
    if (pid_ > 0 && status_ < 0) ::waitpid(pid_, &status_, 0);
    if (resultFd_ >= 0) {
      const std::string bytes = detail::readAll(resultFd_);
      ::close(resultFd_);
      resultFd_ = -1;
      outcome_ = outcomeOf(bytes);
    }
    return outcome_;
  }
  const std::string& answer() const { return answer_; }

 private:
  [[noreturn]] static void report(int fd, char code) {
    detail::writeAll(fd, &code, 1);
    ::_exit(0);
  }
  Outcome outcomeOf(const std::string& bytes) {
    if (bytes.empty()) return Outcome::kCannotChangeUser;
    switch (bytes[0]) {
      case '0': return Outcome::kNotConnected;
      case 'h': return Outcome::kHungUp;
      case 'a': answer_ = bytes.substr(1); return Outcome::kAnswered;
      default: return Outcome::kNoAnswer;
    }
  }

  pid_t pid_ = -1;
  int status_ = -1;
  int resultFd_ = -1;
  Outcome outcome_ = Outcome::kCannotChangeUser;
  std::string answer_;
};

class ForeignServer {
 public:
  // Takes the abstract socket name and serves until stop(); valid() tells whether it got it.
  explicit ForeignServer(std::string_view socketName, uid_t uid = kForeignUid) {
    int ready[2], stop[2], result[2];
    if (::pipe(ready) != 0 || ::pipe(stop) != 0 || ::pipe(result) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(stop[1]);
      ::close(result[0]);
      detail::becomeUser(uid);
      const int fd = listenAbstract(socketName, 16, SocketMode::kBlocking).release();
      const bool listening = fd >= 0;
      detail::writeAll(ready[1], listening ? "1" : "0", 1);
      if (!listening) ::_exit(1);
      serve(fd, stop[0], result[1]);
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(stop[0]);
    ::close(result[1]);
    stopFd_ = stop[1];
    resultFd_ = result[0];
    char ok = 0;
    valid_ = ::read(ready[0], &ok, 1) == 1 && ok == '1';
    ::close(ready[0]);
  }
  ~ForeignServer() { stop(); }
  ForeignServer(const ForeignServer&) = delete;
  ForeignServer& operator=(const ForeignServer&) = delete;

  bool valid() const { return valid_; }
  pid_t pid() const { return pid_; }

  // Stops the server; how many connections it took and how many bytes its clients sent.
  std::array<size_t, 2> stop() {
    if (stopFd_ >= 0) {
      ::close(stopFd_);
      stopFd_ = -1;
      const std::string counts = detail::readAll(resultFd_);
      ::close(resultFd_);
      resultFd_ = -1;
      if (counts.size() == sizeof counts_) counts.copy(reinterpret_cast<char*>(counts_.data()), sizeof counts_);
      ::waitpid(pid_, nullptr, 0);
    }
    return counts_;
  }

 private:
  // Takes every connection and reads each to its end, answering "1" ("delivered") to whatever
  // it is sent. Once the test closes the stop pipe it takes what is still waiting, then reports.
  static void serve(int listenFd, int stopFd, int resultFd) {
    std::array<size_t, 2> counts{0, 0};
    static char buffer[65536];
    static pollfd entries[64];
    nfds_t count = 2;
    entries[0] = {stopFd, POLLIN, 0};
    entries[1] = {listenFd, POLLIN, 0};
    bool stopping = false;
    for (;;) {
      if (::poll(entries, count, stopping ? 0 : detail::kSafetyMs) <= 0) break;
      bool active = false;
      stopping = stopping || entries[0].revents != 0;
      for (nfds_t i = count; i-- > 2;) {
        if (!entries[i].revents) continue;
        active = true;
        const ssize_t n = ::recv(entries[i].fd, buffer, sizeof buffer, 0);
        if (n > 0) {
          counts[1] += static_cast<size_t>(n);
          ::send(entries[i].fd, "1", 1, MSG_NOSIGNAL);
        } else {
          ::close(entries[i].fd);
          entries[i] = entries[--count];
        }
      }
      if (entries[1].revents && count < 64) {
        active = true;
        const int connection = ::accept(listenFd, nullptr, nullptr);
        if (connection >= 0) {
          ++counts[0];
          entries[count++] = {connection, POLLIN, 0};
        }
      }
      if (stopping && !active) break;
    }
    detail::writeAll(resultFd, reinterpret_cast<const char*>(counts.data()), sizeof counts);
  }

  pid_t pid_ = -1;
  bool valid_ = false;
  int stopFd_ = -1;
  int resultFd_ = -1;
  std::array<size_t, 2> counts_{0, 0};
};

// Installs itself as the refusal reporter; the reporter is process-wide, so one at a time.
class RefusalRecorder {
 public:
  struct Refusal {
    std::string layer, name;
    PeerRole role;
    PeerProcess peer;
  };
  RefusalRecorder() {
    {
      std::lock_guard lock(mutex());
      refusals().clear();
    }
    setPeerRefusalReporter(&record);
  }
  ~RefusalRecorder() { setPeerRefusalReporter(nullptr); }
  RefusalRecorder(const RefusalRecorder&) = delete;
  RefusalRecorder& operator=(const RefusalRecorder&) = delete;

  std::vector<Refusal> taken() const {
    std::lock_guard lock(mutex());
    return refusals();
  }

 private:
  static void record(const PeerRefusal& refusal) {
    std::lock_guard lock(mutex());
    refusals().push_back({std::string(refusal.layer), std::string(refusal.name), refusal.role, refusal.peer});
  }
  static std::mutex& mutex() {
    static std::mutex m;
    return m;
  }
  static std::vector<Refusal>& refusals() {
    static std::vector<Refusal> all;
    return all;
  }
};

}  // namespace platform::peer_testing
