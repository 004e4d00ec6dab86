/*
 * Keeps the process-wide tables of instances and conversations, the calling thread's list of
 * instances, and the pump that serves an instance's descriptors. A conversation is recorded both
 * in its instance (by id and by socket) and in the process table's convOwner, so calls that carry
 * only a conversation handle can find its instance. ownInstance hands out only instances owned by
 * the calling thread. Because any callback may end conversations or the instance itself, the pump
 * looks the instance up again after each callback. waitFor pumps every instance of the thread
 * until a condition holds or time runs out.
 */
#include "dde_instance.h"

#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

namespace platform::dde::detail {

Process& process() {
  static Process p;
  return p;
}

std::vector<DWORD>& threadInstances() {
  thread_local std::vector<DWORD> ids;
  return ids;
}

// Ids come from one counter under the process lock, so two threads never receive the same id.
uint32_t newId() {
  Process& p = process();
  std::lock_guard lock(p.mutex);
  return p.nextId++;
}

Instance* ownInstance(DWORD id) {
  Process& p = process();
  std::lock_guard lock(p.mutex);
  auto found = p.instances.find(id);
  if (found == p.instances.end() || found->second->thread != std::this_thread::get_id()) return nullptr;
  return found->second.get();
}

// The owner is read under the lock, which is released before ownInstance takes the same
// non-recursive mutex; holding it across that call would deadlock.
Instance* ownerOfConv(uint32_t conv) {
  DWORD inst;
  {
    Process& p = process();
    std::lock_guard lock(p.mutex);
    auto found = p.convOwner.find(conv);
    if (found == p.convOwner.end()) return nullptr;
    inst = found->second;
  }
  return ownInstance(inst);
}

Conversation* findConv(Instance* in, uint32_t conv) {
  if (in == nullptr) return nullptr;
  auto found = in->convs.find(conv);
  return found == in->convs.end() ? nullptr : found->second.get();
}


void watch(Instance* in, int fd) {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.fd = fd;
  ::epoll_ctl(in->epfd.get(), EPOLL_CTL_ADD, fd, &ev);
}

void unwatch(Instance* in, int fd) { ::epoll_ctl(in->epfd.get(), EPOLL_CTL_DEL, fd, nullptr); }

// Ownership of conv moves into in->convs. The returned pointer stays valid until removeConv erases
// it.
Conversation* addConv(Instance* in, std::unique_ptr<Conversation> conv) {
  conv->id = newId();
  Conversation* c = conv.get();
  in->convByFd[c->fd.get()] = c->id;
  watch(in, c->fd.get());
  in->convs.emplace(c->id, std::move(conv));
  Process& p = process();
  std::lock_guard lock(p.mutex);
  p.convOwner[c->id] = in->id;
  return c;
}

// Unknown ids are ignored. The id also leaves its list and the queue of disconnect notices, so
// neither keeps a stale id. Erasing from convs runs the destructor, which frees the conversation's
// string handles.
void removeConv(Instance* in, uint32_t id) {
  auto found = in->convs.find(id);
  if (found == in->convs.end()) return;
  Conversation* c = found->second.get();
  if (c->fd) {
    unwatch(in, c->fd.get());
    in->convByFd.erase(c->fd.get());
  }
  if (c->list != 0) {
    auto list = in->lists.find(c->list);
    if (list != in->lists.end()) std::erase(list->second, id);
  }
  std::erase(in->disconnects, id);
  in->convs.erase(found);
  Process& p = process();
  std::lock_guard lock(p.mutex);
  p.convOwner.erase(id);
}

// A second call does nothing. The socket closes at once, but the Conversation stays in convs until
// its notice is delivered; a probe is never announced.
void terminate(Instance* in, Conversation* c) {
  if (c->terminated) return;
  c->terminated = true;
  if (c->fd) {
    unwatch(in, c->fd.get());
    in->convByFd.erase(c->fd.get());
    c->fd.reset();
  }
  if (!c->probe) {
    in->disconnects.push_back(c->id);
    updateWake(in->id);
  }
}

// The eventfd is drained first. It is then written once only if some queued notice is deliverable:
// its conversation is gone or awaits no reply. A notice held back by a client wait therefore
// leaves the descriptor quiet.
void updateWake(DWORD instId) {
  Instance* in = ownInstance(instId);
  if (in == nullptr || !in->wakeFd) return;
  uint64_t count;
  while (::read(in->wakeFd.get(), &count, sizeof count) > 0) {
  }
  const bool due = std::any_of(in->disconnects.begin(), in->disconnects.end(), [in](uint32_t id) {
    const Conversation* c = findConv(in, id);
    return c == nullptr || c->awaiting == 0;
  });
  if (due) {
    const uint64_t one = 1;
    if (::write(in->wakeFd.get(), &one, sizeof one) < 0) {
      // Only a counter overflow fails, and then the descriptor is readable anyway.
    }
  }
}

HDDEDATA callBack(Instance* in, UINT type, UINT fmt, uint32_t conv, HSZ hsz1, HSZ hsz2, HDDEDATA data,
                  ULONG_PTR data1, ULONG_PTR data2) {
  if (in->callback == nullptr) return nullptr;
  return in->callback(type, fmt, convHandle(conv), hsz1, hsz2, data, data1, data2);
}

// The bytes are read before the handle is freed. An unknown handle yields an empty vector.
std::vector<uint8_t> takeData(HDDEDATA h) {
  auto bytes = detail::dataBytes(h);
  if (!detail::isAppOwned(h)) detail::freeData(h);
  return bytes.value_or(std::vector<uint8_t>());
}

Frame replyTo(const Frame& request, uint32_t status) {
  Frame r;
  r.kind = Kind::Reply;
  r.seq = request.seq;
  r.fmt = request.fmt;
  r.status = status;
  return r;
}

// Tells the instance of conversations its partners ended. A conversation that a client
// transaction of this thread still waits on is told later, once that wait is over.
int deliverDisconnects(DWORD instId) {
  int count = 0;
  for (;;) {
    Instance* in = ownInstance(instId);
    if (in == nullptr) return count;
    // Each pass scans the queue again, since the callback may have changed it. removeConv runs
    // only after the callback returns, so the conversation's handles stay valid while notifying.
    auto next = std::find_if(in->disconnects.begin(), in->disconnects.end(), [in](uint32_t id) {
      const Conversation* c = findConv(in, id);
      return c == nullptr || c->awaiting == 0;
    });
    if (next == in->disconnects.end()) return count;
    const uint32_t id = *next;
    in->disconnects.erase(next);
    Conversation* c = findConv(in, id);
    if (c == nullptr) continue;
    ++count;
    c->notifying = true;
    if (!(in->afCmd & CBF_SKIP_DISCONNECTS))
      callBack(in, XTYP_DISCONNECT, 0, id, nullptr, nullptr, nullptr, 0, c->self);
    in = ownInstance(instId);
    if (in != nullptr) removeConv(in, id);
  }
}

int pumpInstance(DWORD instId, int timeoutMs) {
  Instance* in = ownInstance(instId);
  if (in == nullptr) return -1;
  int count = deliverDisconnects(instId);
  // Once notices have been delivered, the wait becomes a poll so the caller hears of them
  // promptly.
  if (count > 0) timeoutMs = 0;
  in = ownInstance(instId);
  if (in == nullptr) return count;
  serveTimers(in);
  epoll_event events[32];
  int n;
  do {
    n = ::epoll_wait(in->epfd.get(), events, 32, timeoutMs);
  } while (n < 0 && errno == EINTR);
  for (int i = 0; i < n; ++i) {
    if (events[i].data.fd == in->wakeFd.get()) continue;  // the notices follow below
    handleFd(instId, events[i].data.fd);
    ++count;
    in = ownInstance(instId);
    if (in == nullptr) return count;
  }
  count += deliverDisconnects(instId);
  if ((in = ownInstance(instId)) != nullptr) serveTimers(in);
  // Re-arms the wake descriptor after both delivery passes.
  updateWake(instId);
  return count;
}

namespace {

int64_t nowMs() {
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  // For example, tv_sec 2 and tv_nsec 345678901 give 2345 ms.
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

}  // namespace

bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  const int64_t deadline = nowMs() + timeoutMs;
  for (;;) {
    if (done()) return true;
    const int64_t left = deadline - nowMs();
    if (left <= 0) return false;
    std::vector<pollfd> fds;
    // The list is copied because callbacks run by the pump may add or drop instances of this
    // thread. Each poll lasts at most 100 ms, so done() is checked again at least that often.
    const std::vector<DWORD> ids = threadInstances();
    for (DWORD id : ids)
      if (Instance* in = ownInstance(id)) fds.push_back({in->epfd.get(), POLLIN, 0});
    int ready;
    do {
      ready = ::poll(fds.data(), fds.size(), static_cast<int>(std::min<int64_t>(left, 100)));
    } while (ready < 0 && errno == EINTR);
    for (size_t i = 0; i < fds.size(); ++i)
      if (fds[i].revents) pumpInstance(ids[i], 0);
  }
}


}  // namespace platform::dde::detail
