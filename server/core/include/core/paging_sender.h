// The sending thread of the paging server: commands run one after another, in the order they
// were posted, on a thread of their own, so that a paging server that hangs (a call may take up
// to the COM call time-out) never stops the window thread from reading sources, acknowledging
// intercom frames or drawing. Each command's result comes back to the window thread, in the
// same order, when it runs deliver(); notifyFd() becomes readable while results wait.
//
// Once a connection to the paging server's local server is kept, the thread sends each command
// on it as one request (the object's creation with the interface, the call and its release:
// platform::CallPipe) and waits for that reply; the first connection, a server that has to be
// started, a command the server never read before it ended, and in-process or test servers go
// through the factory. Either way every command gets an object of its own.
//
// A burst posts a command as soon as the answer to the one before has been delivered, so the
// thread looks for the server's answer, and after posting a result for the next command, up to
// 100 us before it sleeps: waking a sleeping thread costs tens of microseconds on both sides.
// The window thread never looks: it sleeps until the notification or its own time-out.
//
// A server that has not answered a command for silenceMs (10 s) is said once, when the window
// thread next delivers (notifyFd() becomes readable for it too), and once more when it answers
// again: the silence notice, which the owner turns into log lines.
//
// Owned by the document on the window thread; post(), deliver() and the waits are called there
// and never wait on the server. The thread owns the factory's copy and the call pipe; the queue
// and the results are shared under Shared's mutex.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "core/sorvane.h"

namespace core {

// The result of a command that never went to the server because the program ended first.
inline constexpr platform::HRESULT kPagingNotSent = platform::hresult(0x80004004);  // E_ABORT
inline constexpr int kPagingSilenceMs = 10000;

// Whether a command's result came from the server: not a time-out (RPC_E_TIMEOUT: the server
// has the command and may still run it), nor a server that could not be reached or started.
bool PagingServerAnswered(platform::HRESULT hr);

class PagingSender {
 public:
  // hr is S_OK when the server answered; reply is its answer then.
  using Done = std::function<void(platform::HRESULT hr, const std::string& reply)>;
  // silent: the server has not answered for silenceMs; false: it answers again.
  using SilenceNotice = std::function<void(bool silent)>;

  // Starts the thread; every command makes its object with factory. callTimeoutMs: how long a
  // command sent on the kept connection may go unanswered before it fails with RPC_E_TIMEOUT
  // (the factory's calls have the COM call time-out).
  explicit PagingSender(SorvaneFactory factory, int callTimeoutMs = platform::kCallTimeoutMs,
                        int silenceMs = kPagingSilenceMs);
  // Stops the thread. A command still under way (a hung server) is left to finish on its own
  // and its result is dropped: the program is ending, and it must not wait for the time-out.
  ~PagingSender();
  PagingSender(const PagingSender&) = delete;
  PagingSender& operator=(const PagingSender&) = delete;

  // Queues a command; done runs on the window thread, from deliver(), after the results of
  // every command posted before.
  void post(std::string command, Done done);
  // Runs on the window thread, from deliver(), when the server has been silent for silenceMs
  // and when it answers again after that (before the completion of that answer).
  void setSilenceNotice(SilenceNotice notice) { silenceNotice_ = std::move(notice); }
  // Runs the completions of the commands that have finished, oldest first, and the silence
  // notice when it is due. The number of completions.
  size_t deliver();
  // The program ends without waiting any longer: runs the completions of what has finished,
  // then of the command under way (RPC_E_TIMEOUT: the server has it and may still run it), then
  // of every command not begun (kPagingNotSent); nothing more goes to the server.
  void abandon();
  // Readable while results or a silence notice wait for deliver().
  int notifyFd() const;
  // Nothing queued, under way or waiting for deliver().
  bool idle() const;
  // Waits until a result is ready or timeoutMs has passed; true when one is ready.
  bool waitForResult(uint32_t timeoutMs) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::deque<Done> dones_;  // of the commands posted and not yet delivered, in post order
  SilenceNotice silenceNotice_;
  bool silent_ = false;  // the notice of a silent server was given, its end not yet
};

}  // namespace core
