// Signals that end or steer a program (SIGTERM, SIGINT, SIGHUP, ...) handled on the window thread:
// the signal handler only writes the signal's number into a pipe, and the window thread reads it
// and calls the program's handler, where it may close windows and write files. SIGPIPE is ignored
// process-wide (every socket send uses MSG_NOSIGNAL; a write to a pipe whose reader left fails
// with EPIPE instead). One relay per process, made on the window thread after the application shell.
#pragma once

#include <functional>
#include <initializer_list>
#include <memory>

class QSocketNotifier;

namespace platform::ui {

class SignalRelay {
 public:
  SignalRelay(std::initializer_list<int> numbers, std::function<void(int signal)> handler);
  ~SignalRelay();
  SignalRelay(const SignalRelay&) = delete;
  SignalRelay& operator=(const SignalRelay&) = delete;

 private:
  std::function<void(int)> handler_;
  std::unique_ptr<QSocketNotifier> notifier_;
};

}  // namespace platform::ui
