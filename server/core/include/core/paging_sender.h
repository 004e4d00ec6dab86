// The paging server's commands, run in the order they were posted without the window thread ever
// waiting for the server (a call may take up to the COM call time-out), so that a paging server
// that hangs never stops it from reading sources, acknowledging intercom frames or drawing.
// Each command's result comes back to the window thread, in the same order, when it runs
// deliver(); notifyFd() becomes readable while results wait.
//
// Two ways a command goes: the window thread begins it itself on the connection kept to the
// paging server's local server (platform::CallPipe: a request with the object's creation, the
// call and its release, and the reply read once it has come; several may be under way), which
// saves a hand-over to a thread and back for every line of a burst; or the sending thread runs
// it through the factory (the first connection, a server that has to be started, an in-process
// or test server), one after another. The two never overlap, so that the server gets the
// commands in the order they were posted.
//
// Owned by the document on the window thread; post(), deliver() and the waits are called there.
// The thread touches only its queue and results (under Shared's mutex) and the factory, which
// it owns a copy of.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "core/sorvane.h"
#include "platform/unique_fd.h"

namespace core {

class PagingSender {
 public:
  // hr is S_OK when the server answered; reply is its answer then.
  using Done = std::function<void(platform::HRESULT hr, const std::string& reply)>;

  // Starts the thread; every command makes its object with factory. callTimeoutMs: how long a
  // command the window thread began may go unanswered before it fails with RPC_E_TIMEOUT (the
  // thread's calls have the COM call time-out).
  explicit PagingSender(SorvaneFactory factory, int callTimeoutMs = platform::kCallTimeoutMs);
  // Stops the thread. A command still under way (a hung server) is left to finish on its own
  // and its result is dropped: the program is ending, and it must not wait for the time-out.
  ~PagingSender();
  PagingSender(const PagingSender&) = delete;
  PagingSender& operator=(const PagingSender&) = delete;

  // Queues a command; done runs on the window thread, from deliver(), after the results of
  // every command posted before.
  void post(std::string command, Done done);
  // Runs the completions of the commands that have finished, oldest first. Their number.
  size_t deliver();
  // Readable while results wait for deliver() (or a command under way needs looking after).
  int notifyFd() const;
  // Nothing queued, under way or waiting for deliver().
  bool idle() const;
  // Waits until a result is ready or timeoutMs has passed; true when one is ready.
  bool waitForResult(uint32_t timeoutMs);

 private:
  struct Shared;
  struct Entry;
  using Clock = std::chrono::steady_clock;

  void start();
  void beginWaiting();
  void collect(bool checkIdleConnection);
  void collectFromThread();
  void collectDirect(bool checkIdleConnection);
  bool timeOutDirect();
  void watch();
  bool resultReady() const;
  bool spinForAnswer(Clock::time_point until);

  static constexpr std::chrono::microseconds kAnswerSpin{50};

  std::shared_ptr<Shared> shared_;
  std::unique_ptr<platform::CallPipe> pipe_;  // null: every command goes to the thread
  std::chrono::milliseconds callTimeout_;
  std::deque<Entry> entries_;  // posted and not yet delivered, in post order
  size_t withThread_ = 0;      // entries handed to the thread whose results were not collected
  platform::UniqueFd epoll_;   // the notification: the thread's results, the pipe, the timer
  platform::UniqueFd timer_;   // fires when the oldest command the window thread began is due
  bool timerArmed_ = false;
  Clock::time_point timerDue_;
  uint32_t watchedConnection_ = 0;  // the pipe's connection that epoll_ watches
  int watchedFd_ = -1;
};

}  // namespace core
