#include "core/paging_sender.h"

#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "platform/unique_fd.h"

namespace core {

namespace {

using Clock = std::chrono::steady_clock;

// How long the thread looks for the server's answer, and for the next command after posting a
// result, before it sleeps. In a burst the paging server answers within 10-30 us of the request,
// and the window thread posts the next command 15-25 us after the result; on a virtual machine
// a wake-up of a sleeping thread costs tens of microseconds on both sides. While it looks, the
// thread lets any other thread runnable on its processor go first (the window thread or the
// server may be waiting for just that processor).
constexpr std::chrono::microseconds kAnswerSpin{100};
constexpr std::chrono::microseconds kCommandSpin{100};

struct Result {
  platform::HRESULT hr = platform::S_OK;
  std::string reply;
};

void armTimer(int timer, int ms) {
  itimerspec spec{};
  spec.it_value.tv_sec = ms / 1000;
  spec.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  ::timerfd_settime(timer, 0, &spec, nullptr);  // an all-zero value disarms it (and forgets an expiry)
}

}  // namespace

bool PagingServerAnswered(platform::HRESULT hr) {
  using namespace platform;
  return hr != RPC_E_TIMEOUT && hr != RPC_E_DISCONNECTED && hr != CO_E_SERVER_EXEC_FAILURE &&
         hr != REGDB_E_CLASSNOTREG && hr != E_ACCESSDENIED && hr != kPagingNotSent;
}

// The sending thread and what it shares with the window thread.
struct PagingSender::Shared {
  Shared(SorvaneFactory f, int callTimeoutMs, int silenceMs)
      : factory(std::move(f)),
        pipe(SorvaneCallPipe(factory)),
        callTimeout(callTimeoutMs),
        silenceMs(silenceMs),
        wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
        silence(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)),
        ready(::epoll_create1(EPOLL_CLOEXEC)) {
    // One descriptor for the window thread to watch: readable while results wait or the
    // command under way has gone unanswered for silenceMs.
    for (const int fd : {wake.get(), silence.get()}) {
      epoll_event event{};
      event.events = EPOLLIN;
      event.data.fd = fd;
      ::epoll_ctl(ready.get(), EPOLL_CTL_ADD, fd, &event);
    }
  }

  // The thread's loop: one command at a time, its result queued for the window thread.
  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      if (!stopping && queued.empty()) {
        lock.unlock();
        spinForCommand();
        lock.lock();
        changed.wait(lock, [&] { return stopping || !queued.empty(); });
      }
      if (stopping) return;
      const std::string command = std::move(queued.front());
      queued.pop_front();
      waiting.store(queued.size(), std::memory_order_relaxed);
      underWay = true;
      lock.unlock();
      armTimer(silence.get(), silenceMs);
      Result result = execute(command);
      armTimer(silence.get(), 0);
      lock.lock();
      underWay = false;
      // The notification is readable while results wait: written when the first comes.
      if (finished.empty()) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wake.get(), &one, sizeof one);
      }
      finished.push_back(std::move(result));
    }
  }

  // A burst's next command comes within microseconds of the result before it.
  void spinForCommand() const {
    const Clock::time_point until = Clock::now() + kCommandSpin;
    while (waiting.load(std::memory_order_relaxed) == 0 && !stopRequested.load(std::memory_order_relaxed) &&
           Clock::now() < until) {
      ::sched_yield();
    }
  }

  Result execute(const std::string& command) {
    if (pipe) {
      if (std::optional<Result> result = callOnKeptConnection(command)) return std::move(*result);
    }
    Result result;
    try {
      result.reply = ExecuteSorvaneCommand(factory, command);
    } catch (const platform::ComError& error) {
      result.hr = error.Error();
    } catch (const std::exception&) {
      result.hr = platform::E_FAIL;  // an in-process server that threw: a failed call
    }
    return result;
  }

  // The command as one request on the connection kept to the local server, and its reply.
  // Nothing when it cannot go so (no connection kept yet, the class registered otherwise, a
  // connection that ended) or the server ended before it read it: the factory makes it then.
  std::optional<Result> callOnKeptConnection(const std::string& command) {
    const platform::Variant args[] = {platform::Variant(command)};
    if (!pipe->begin(ISorvane::kExecuteDispid, args)) return std::nullopt;
    const Clock::time_point begun = Clock::now();
    const Clock::time_point due = begun + callTimeout;
    for (;;) {
      if (std::optional<platform::CallPipe::Result> taken = pipe->take()) {
        if (taken->notRun) return std::nullopt;
        Result result;
        result.hr = taken->hr;
        if (platform::succeeded(taken->hr)) result.reply = taken->value.toText();
        return result;
      }
      const int fd = pipe->fd();
      if (fd < 0) return Result{platform::RPC_E_DISCONNECTED, {}};  // not expected: take() settles the call
      const Clock::time_point now = Clock::now();
      if (now >= due) {
        pipe->abandon();  // the server may still answer: the connection is not used again
        return Result{platform::RPC_E_TIMEOUT, {}};
      }
      if (now < begun + kAnswerSpin) {
        ::sched_yield();
        continue;  // take() looked without waiting
      }
      pollfd pfd{fd, POLLIN, 0};
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(due - now).count();
      if (::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left, INT32_MAX))) < 0 && errno != EINTR) {
        pipe->abandon();
        return Result{platform::RPC_E_DISCONNECTED, {}};
      }
    }
  }

  // Thread only.
  SorvaneFactory factory;
  std::unique_ptr<platform::CallPipe> pipe;  // null: every command goes through the factory
  std::chrono::milliseconds callTimeout;

  int silenceMs;
  platform::UniqueFd wake;     // eventfd: readable while finished holds results
  platform::UniqueFd silence;  // timerfd: expires when a command has gone unanswered for silenceMs
  platform::UniqueFd ready;    // epoll of both, for the window thread
  std::mutex mutex;
  bool underWay = false;  // the thread runs a command
  std::condition_variable changed;
  std::deque<std::string> queued;
  std::deque<Result> finished;
  bool stopping = false;
  // Mirrors of queued.size() and stopping for the thread's look without the lock.
  std::atomic<size_t> waiting{0};
  std::atomic<bool> stopRequested{false};
};

PagingSender::PagingSender(SorvaneFactory factory, int callTimeoutMs, int silenceMs)
    : shared_(std::make_shared<Shared>(std::move(factory), callTimeoutMs, silenceMs)) {
  // The thread holds the shared state too: should it still wait for a hung server when the
  // sender goes, it finishes on what it owns.
  std::thread([shared = shared_] { shared->run(); }).detach();
}

PagingSender::~PagingSender() {
  std::lock_guard lock(shared_->mutex);
  shared_->stopping = true;
  shared_->stopRequested.store(true, std::memory_order_relaxed);
  shared_->queued.clear();
  shared_->changed.notify_all();
}

void PagingSender::post(std::string command, Done done) {
  dones_.push_back(std::move(done));
  std::lock_guard lock(shared_->mutex);
  shared_->queued.push_back(std::move(command));
  shared_->waiting.store(shared_->queued.size(), std::memory_order_relaxed);
  shared_->changed.notify_one();
}

size_t PagingSender::deliver() {
  std::deque<Result> results;
  bool silence = false;
  {
    std::lock_guard lock(shared_->mutex);
    uint64_t count;
    silence = ::read(shared_->silence.get(), &count, sizeof count) == sizeof count && shared_->underWay;
    if (!shared_->finished.empty()) {
      [[maybe_unused]] const ssize_t n = ::read(shared_->wake.get(), &count, sizeof count);
      results.swap(shared_->finished);
    }
  }
  // Outside the lock: a completion may post the next command.
  size_t delivered = 0;
  for (auto& result : results) {
    if (dones_.empty()) break;  // not expected: every result belongs to a command posted here
    if (silent_ && PagingServerAnswered(result.hr)) {
      silent_ = false;
      if (silenceNotice_) silenceNotice_(false);
    }
    Done done = std::move(dones_.front());
    dones_.pop_front();
    if (done) done(result.hr, result.reply);
    ++delivered;
  }
  if (silence && !silent_) {
    silent_ = true;
    if (silenceNotice_) silenceNotice_(true);
  }
  return delivered;
}

void PagingSender::abandon() {
  std::deque<Result> results;
  bool underWay;
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->finished.empty()) {
      uint64_t count;
      [[maybe_unused]] const ssize_t n = ::read(shared_->wake.get(), &count, sizeof count);
      results.swap(shared_->finished);
    }
    underWay = shared_->underWay;
    shared_->stopping = true;
    shared_->stopRequested.store(true, std::memory_order_relaxed);
    shared_->queued.clear();
    shared_->changed.notify_all();
  }
  // A completion may post another command: it goes nowhere and ends as not sent.
  const auto next = [this](platform::HRESULT hr, const std::string& reply) {
    Done done = std::move(dones_.front());
    dones_.pop_front();
    if (done) done(hr, reply);
  };
  for (auto& result : results) {
    if (dones_.empty()) return;
    next(result.hr, result.reply);
  }
  if (underWay && !dones_.empty()) next(platform::RPC_E_TIMEOUT, {});
  while (!dones_.empty()) next(kPagingNotSent, {});
}

int PagingSender::notifyFd() const { return shared_->ready.get(); }

bool PagingSender::idle() const { return dones_.empty(); }

bool PagingSender::waitForResult(uint32_t timeoutMs) const {
  {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->finished.empty()) return true;
  }
  pollfd pfd{shared_->wake.get(), POLLIN, 0};
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    const int ready = ::poll(&pfd, 1, static_cast<int>(std::max<int64_t>(left, 0)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

}  // namespace core
