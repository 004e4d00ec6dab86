#include "core/paging_sender.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/unique_fd.h"

namespace core {

struct PagingSender::Shared {
  struct Command {
    std::string text;
    Done done;
    platform::HRESULT hr = platform::S_OK;
    std::string reply;
  };

  explicit Shared(SorvaneFactory f) : factory(std::move(f)), wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

  // The thread's loop: one command at a time, its result queued for the window thread.
  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      changed.wait(lock, [&] { return stopping || !queued.empty(); });
      if (stopping) return;
      Command command = std::move(queued.front());
      queued.pop_front();
      busy = true;
      lock.unlock();
      try {
        command.reply = ExecuteSorvaneCommand(factory, command.text);
      } catch (const platform::ComError& error) {
        command.hr = error.Error();
      } catch (const std::exception&) {
        command.hr = platform::E_FAIL;  // an in-process server that threw: a failed call
      }
      lock.lock();
      busy = false;
      finished.push_back(std::move(command));
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake.get(), &one, sizeof one);
      changed.notify_all();
    }
  }

  SorvaneFactory factory;
  platform::UniqueFd wake;  // eventfd: readable while finished holds results
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::deque<Command> queued;
  std::deque<Command> finished;
  bool busy = false;
  bool stopping = false;
};

PagingSender::PagingSender(SorvaneFactory factory) : shared_(std::make_shared<Shared>(std::move(factory))) {
  // The thread holds the shared state too: should it still wait for a hung server when the
  // sender goes, it finishes on what it owns.
  std::thread([shared = shared_] { shared->run(); }).detach();
}

PagingSender::~PagingSender() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->queued.clear();
  shared_->changed.notify_all();
}

void PagingSender::post(std::string command, Done done) {
  std::lock_guard lock(shared_->mutex);
  Shared::Command queued;
  queued.text = std::move(command);
  queued.done = std::move(done);
  shared_->queued.push_back(std::move(queued));
  shared_->changed.notify_all();
}

size_t PagingSender::deliver() {
  std::deque<Shared::Command> results;
  {
    std::lock_guard lock(shared_->mutex);
    uint64_t count;
    [[maybe_unused]] const ssize_t n = ::read(shared_->wake.get(), &count, sizeof count);
    results.swap(shared_->finished);
  }
  // Outside the lock: a completion may post the next command.
  for (auto& result : results) {
    if (result.done) result.done(result.hr, result.reply);
  }
  return results.size();
}

int PagingSender::notifyFd() const { return shared_->wake.get(); }

bool PagingSender::idle() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->queued.empty() && !shared_->busy && shared_->finished.empty();
}

bool PagingSender::waitForResult(uint32_t timeoutMs) const {
  std::unique_lock lock(shared_->mutex);
  return shared_->changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                   [&] { return !shared_->finished.empty(); });
}

}  // namespace core
