#include "core/paging_sender.h"

#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace core {

struct PagingSender::Entry {
  enum class State { Waiting, WithThread, Direct, Done };
  std::string text;
  Done done;
  State state = State::Waiting;
  Clock::time_point begun;  // Direct: when the window thread sent it
  platform::HRESULT hr = platform::S_OK;
  std::string reply;
};

// The sending thread and what it shares with the window thread.
struct PagingSender::Shared {
  struct Result {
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
      const std::string command = std::move(queued.front());
      queued.pop_front();
      lock.unlock();
      Result result;
      try {
        result.reply = ExecuteSorvaneCommand(factory, command);
      } catch (const platform::ComError& error) {
        result.hr = error.Error();
      } catch (const std::exception&) {
        result.hr = platform::E_FAIL;  // an in-process server that threw: a failed call
      }
      lock.lock();
      finished.push_back(std::move(result));
      const uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(wake.get(), &one, sizeof one);
    }
  }

  SorvaneFactory factory;
  platform::UniqueFd wake;  // eventfd: readable while finished holds results
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> queued;
  std::deque<Result> finished;
  bool stopping = false;
};

PagingSender::PagingSender(SorvaneFactory factory, int callTimeoutMs)
    : pipe_(SorvaneCallPipe(factory)),
      callTimeout_(callTimeoutMs),
      epoll_(::epoll_create1(EPOLL_CLOEXEC)),
      timer_(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK)) {
  shared_ = std::make_shared<Shared>(std::move(factory));
  for (const int fd : {shared_->wake.get(), timer_.get()}) {
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.fd = fd;
    ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event);
  }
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
  Entry& entry = entries_.emplace_back();
  entry.text = std::move(command);
  entry.done = std::move(done);
  start();
}

size_t PagingSender::deliver() {
  collect(true);
  size_t delivered = 0;
  // A completion may post the next command: it joins the end, and is begun at once.
  while (!entries_.empty() && entries_.front().state == Entry::State::Done) {
    Entry entry = std::move(entries_.front());
    entries_.pop_front();
    if (entry.done) entry.done(entry.hr, entry.reply);
    ++delivered;
  }
  return delivered;
}

int PagingSender::notifyFd() const { return epoll_.get(); }

bool PagingSender::idle() const { return entries_.empty(); }

bool PagingSender::waitForResult(uint32_t timeoutMs) {
  const Clock::time_point until = Clock::now() + std::chrono::milliseconds(timeoutMs);
  bool spun = false;
  for (;;) {
    collect(false);
    if (resultReady()) return true;
    const Clock::time_point now = Clock::now();
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
    if (left <= 0) return false;
    if (!spun) {
      spun = true;
      if (spinForAnswer(std::min(now + kAnswerSpin, until))) continue;
    }
    epoll_event events[4];
    const int ready = ::epoll_wait(epoll_.get(), events, 4, static_cast<int>(std::min<int64_t>(left, INT32_MAX)));
    if (ready < 0 && errno != EINTR) return false;
  }
}

// While a burst is worked off, the paging server answers a command the window thread began
// within some ten microseconds of being woken. Going to sleep for that time costs more than
// looking again meanwhile: on a virtual machine, waking a thread that sleeps costs tens of
// microseconds on both sides, and the server's answer wakes nobody while this thread looks.
// The window thread looks only this long, once per wait, and only for its own command.
bool PagingSender::spinForAnswer(Clock::time_point until) {
  if (!pipe_ || pipe_->pending() == 0 || pipe_->fd() < 0) return false;
  pollfd pfd{pipe_->fd(), POLLIN, 0};
  while (::poll(&pfd, 1, 0) == 0 && Clock::now() < until) {
  }
  return pfd.revents != 0;
}

bool PagingSender::resultReady() const {
  return !entries_.empty() && entries_.front().state == Entry::State::Done;
}

// Begins the waiting commands in order, each the way it can go: the window thread sends it on
// the kept connection while nothing is with the thread; the thread gets it once nothing the
// window thread began is still under way.
void PagingSender::start() {
  beginWaiting();
  if (timeOutDirect()) beginWaiting();
  watch();
}

void PagingSender::beginWaiting() {
  std::vector<std::string> toThread;
  for (Entry& entry : entries_) {
    if (entry.state != Entry::State::Waiting) continue;
    if (pipe_ && withThread_ == 0) {
      const platform::Variant args[] = {platform::Variant(entry.text)};
      if (pipe_->begin(ISorvane::kExecuteDispid, args)) {
        entry.state = Entry::State::Direct;
        entry.begun = Clock::now();
        continue;
      }
      if (pipe_->pending() > 0) break;
    }
    entry.state = Entry::State::WithThread;
    ++withThread_;
    toThread.push_back(entry.text);
  }
  if (!toThread.empty()) {
    std::lock_guard lock(shared_->mutex);
    for (auto& text : toThread) shared_->queued.push_back(std::move(text));
    shared_->changed.notify_all();
  }
}

void PagingSender::collect(bool checkIdleConnection) {
  if (withThread_ > 0) collectFromThread();
  if (pipe_) collectDirect(checkIdleConnection);
  start();  // commands that wait for the others to be answered, or to go again
}

void PagingSender::collectFromThread() {
  std::deque<Shared::Result> results;
  {
    std::lock_guard lock(shared_->mutex);
    uint64_t count;
    [[maybe_unused]] const ssize_t n = ::read(shared_->wake.get(), &count, sizeof count);
    results.swap(shared_->finished);
  }
  // The thread answers in order, and its commands follow each other in entries_.
  auto entry = entries_.begin();
  for (auto& result : results) {
    while (entry != entries_.end() && entry->state != Entry::State::WithThread) ++entry;
    if (entry == entries_.end()) break;
    entry->state = Entry::State::Done;
    entry->hr = result.hr;
    entry->reply = std::move(result.reply);
    --withThread_;
  }
}

void PagingSender::collectDirect(bool checkIdleConnection) {
  if (pipe_->pending() > 0 || checkIdleConnection) {
    auto entry = entries_.begin();
    while (auto result = pipe_->take()) {
      while (entry != entries_.end() && entry->state != Entry::State::Direct) ++entry;
      if (entry == entries_.end()) break;
      if (result->notRun) {
        // The server ended before it read the command: it goes again, to the thread, which
        // makes a new connection (and starts the server when it has to).
        entry->state = Entry::State::Waiting;
        continue;
      }
      entry->state = Entry::State::Done;
      entry->hr = result->hr;
      if (platform::succeeded(result->hr)) entry->reply = result->value.toText();
      if (pipe_->pending() == 0 && !checkIdleConnection) break;
    }
  }
}

// A command the window thread began that the server has not answered within the call time-out
// fails, as a call of the thread would; so do those sent behind it, which that server would
// answer after it. The connection is not used again. Else the timer is set for the oldest, so
// that the notification wakes the window thread when it is due, wherever it waits. True when
// commands failed.
bool PagingSender::timeOutDirect() {
  if (!pipe_) return false;
  const Clock::time_point now = Clock::now();
  if (timerArmed_ && now >= timerDue_) {
    uint64_t expirations;
    [[maybe_unused]] const ssize_t n = ::read(timer_.get(), &expirations, sizeof expirations);
    timerArmed_ = false;
  }
  const Entry* oldest = nullptr;
  for (const Entry& entry : entries_) {
    if (entry.state == Entry::State::Direct) {
      oldest = &entry;
      break;
    }
  }
  if (oldest == nullptr) return false;
  if (now - oldest->begun >= callTimeout_) {
    pipe_->abandon();
    for (Entry& entry : entries_) {
      if (entry.state != Entry::State::Direct) continue;
      entry.state = Entry::State::Done;
      entry.hr = platform::RPC_E_TIMEOUT;
    }
    return true;
  }
  if (timerArmed_) return false;
  timerDue_ = oldest->begun + callTimeout_;
  const auto left = std::chrono::duration_cast<std::chrono::nanoseconds>(timerDue_ - now).count();
  itimerspec due{};
  due.it_value.tv_sec = static_cast<time_t>(left / 1000000000);
  due.it_value.tv_nsec = static_cast<long>(left % 1000000000);
  if (due.it_value.tv_sec == 0 && due.it_value.tv_nsec == 0) due.it_value.tv_nsec = 1;
  timerArmed_ = ::timerfd_settime(timer_.get(), 0, &due, nullptr) == 0;
  return false;
}

// epoll_ watches the pipe's connection of the moment.
void PagingSender::watch() {
  if (!pipe_ || pipe_->connection() == watchedConnection_) return;
  watchedConnection_ = pipe_->connection();
  // A closed connection has left the set by itself; the number may belong to another by now.
  if (watchedFd_ >= 0) ::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, watchedFd_, nullptr);
  watchedFd_ = pipe_->fd();
  if (watchedFd_ < 0) return;
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.fd = watchedFd_;
  ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, watchedFd_, &event);
}

}  // namespace core
