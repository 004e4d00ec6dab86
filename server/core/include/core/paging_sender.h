// The sending thread of the paging server: commands run one after another, in the order they
// were posted, on a thread of their own, so that a paging server that hangs (a call may take up
// to the COM call time-out) never stops the window thread from reading sources, acknowledging
// intercom frames or drawing. Each command's result comes back to the window thread, in the
// same order, when it runs deliver(); notifyFd() becomes readable while results wait.
//
// Owned by the document on the window thread; post(), deliver() and the waits are called there.
// The thread touches only the queue (under its mutex) and the factory, which it owns a copy of.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/sorvane.h"

namespace core {

class PagingSender {
 public:
  // hr is S_OK when the server answered; reply is its answer then.
  using Done = std::function<void(platform::HRESULT hr, const std::string& reply)>;

  // Starts the thread; every command makes its object with factory.
  explicit PagingSender(SorvaneFactory factory);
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
};

}  // namespace core
