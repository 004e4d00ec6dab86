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

class PagingSender {
 public:
  // hr is S_OK when the server answered; reply is its answer then.
  using Done = std::function<void(platform::HRESULT hr, const std::string& reply)>;

  // Starts the thread; every command makes its object with factory. callTimeoutMs: how long a
  // command sent on the kept connection may go unanswered before it fails with RPC_E_TIMEOUT
  // (the factory's calls have the COM call time-out).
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
  // Readable while results wait for deliver().
  int notifyFd() const;
  // Nothing queued, under way or waiting for deliver().
  bool idle() const;
  // Waits until a result is ready or timeoutMs has passed; true when one is ready.
  bool waitForResult(uint32_t timeoutMs) const;

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  std::deque<Done> dones_;  // of the commands posted and not yet delivered, in post order
};

}  // namespace core
