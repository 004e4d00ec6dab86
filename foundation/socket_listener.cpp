/*
 * Runs a listening TCP or UDP socket on a thread of its own, woken through an eventfd that Stop
 * and ending connections signal. Create binds to every IPv4 address and starts ThreadProc. For TCP
 * it accepts connections and hands each one to a CSocketServer made by the handler class; for UDP
 * it receives datagrams and passes them to OnReceiveFrom. Places are counted in total and per peer
 * address under placesMutex_, and a turned-away connection gets an optional reply and a write
 * shutdown. Ended connections are reaped and joined on the listener thread, and Stop joins that
 * thread before closing and joining every remaining connection.
 */
#include "foundation/socket_listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <system_error>
#include <vector>

namespace {

// Adds one to the eventfd counter, so a poll on it reports it readable.
void signalEvent(int event) {
  const uint64_t one = 1;
  [[maybe_unused]] ssize_t n = ::write(event, &one, sizeof one);
}

// Reading an eventfd resets its counter to zero; it is non-blocking, so an unsignalled one returns
// at once.
void clearEvent(int event) {
  uint64_t value = 0;
  [[maybe_unused]] ssize_t n = ::read(event, &value, sizeof value);
}

}  // namespace

// If eventfd fails, wake_ stays empty and every Create refuses.
CSocketListener::CSocketListener() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CSocketListener::~CSocketListener() { Stop(); }

bool CSocketListener::Create(int port, HandlerClass handlerClass, void* userData) {
  // Refuses while already listening or while a previous thread still exists.
  if (socket_.load() >= 0 || thread_.joinable() || !wake_) return false;
  handlerClass_ = std::move(handlerClass);
  userData_ = userData;
  const bool tcp = IsTcp();
  platform::UniqueFd fd(::socket(AF_INET, (tcp ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return false;
  const int on = 1;
  ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // The range test comes before bind, so a port such as 70000, truncated by the cast above, never
  // reaches it. Port 0 lets the kernel choose, and GetLocalPort reports its choice.
  if (port < 0 || port > 65535 || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    return false;
  }
  // Listening before the thread starts: a client that connects as soon as Create has returned
  // is queued rather than refused.
  if (tcp && ::listen(fd.get(), INT_MAX) != 0) return false;
  // stopping_ is reset before socket_ is published, so the new thread's first waitForEvent does
  // not end the loop.
  clearEvent(wake_.get());
  stopping_.store(false);
  socket_.store(fd.release());
  try {
    thread_ = std::thread([this] { ThreadProc(); });
  } catch (const std::system_error&) {
    // If thread creation throws, the socket is closed again and Create fails.
    closeListeningSocket();
    return false;
  }
  return true;
}

void CSocketListener::Stop() {
  // Serialises concurrent Stops, including the one from the destructor.
  std::lock_guard stopLock(stopMutex_);
  stopping_.store(true);
  signalEvent(wake_.get());
  if (thread_.joinable()) {
    // A Stop made on the listener thread itself cannot join that thread.
    if (thread_.get_id() == std::this_thread::get_id()) {
      thread_.detach();  // the listener thread ends right after its own Stop
    } else {
      thread_.join();
    }
  }
  closeListeningSocket();
  // The connections are taken out under the lock and joined outside it, so the lock is not held
  // while each thread ends.
  std::list<std::unique_ptr<CSocketServer>> open;
  {
    std::lock_guard lock(connectionsMutex_);
    open.swap(connections_);
  }
  for (auto& connection : open) connection->CloseAndJoin();
  open.clear();
  // Drops the wake-ups that this Stop and the ending connections signalled, so a later Create
  // starts with a quiet event.
  clearEvent(wake_.get());
}

bool CSocketListener::OnReceiveFrom(const std::string&, int, const char*, int) { return false; }

// activeCount_ rises in acceptOne and falls in connectionEnded or after a failed Attach, so this
// stays true until the last connection thread has ended.
bool CSocketListener::IsRunning() const { return socket_.load() >= 0 || activeCount_.load() > 0; }

int CSocketListener::GetLocalPort() const {
  const int fd = socket_.load();
  if (fd < 0) return 0;
  sockaddr_in address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
  return ntohs(address.sin_port);
}

void CSocketListener::ThreadProc() {
  if (IsTcp()) {
    AcceptLoop();
  } else {
    ReceiveFromLoop();
  }
  // The socket is closed whether the loop ended through Stop or through a socket error.
  closeListeningSocket();
}

void CSocketListener::AcceptLoop() {
  bool readable = false;
  // With no time-out the loop wakes only for the socket or the event; the wake-up from an ended
  // connection is what gets it reaped.
  while (waitForEvent(-1, readable)) {
    reapFinished();
    if (readable) acceptOne();
  }
}

void CSocketListener::ReceiveFromLoop() {
  bool readable = false;
  while (waitForEvent(-1, readable)) {
    if (readable) receiveOne();
  }
}

// A false return ends the loop: stopping, no socket, a socket error, or a poll failure other than
// EINTR. EINTR returns true with readable false, so the loop polls again.
bool CSocketListener::waitForEvent(int timeoutMs, bool& readable) {
  readable = false;
  if (stopping_.load()) return false;
  const int fd = socket_.load();
  if (fd < 0) return false;
  pollfd p[2] = {{fd, POLLIN, 0}, {wake_.get(), POLLIN, 0}};
  if (::poll(p, 2, timeoutMs) < 0) return errno == EINTR;
  if (p[1].revents != 0) clearEvent(wake_.get());
  // Stop sets stopping_ before signalling, so a wake-up from Stop is always seen here.
  if (stopping_.load()) return false;
  if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return false;
  readable = (p[0].revents & POLLIN) != 0;
  return true;
}

void CSocketListener::acceptOne() {
  sockaddr_in peer{};
  socklen_t length = sizeof peer;
  platform::UniqueFd connection(
      ::accept4(socket_.load(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC));
  if (!connection) {
    // Out of descriptors the connection stays queued and the socket readable: trying again at
    // once would spin. Otherwise the client gave up between the wake-up and the accept.
    if (errno == EMFILE || errno == ENFILE) {
      countRefusal(Refusal::kShortOfDescriptors);
      backOff();
    } else if (errno == ENOBUFS || errno == ENOMEM) {
      backOff();
    }
    return;
  }
  backOffMs_ = 0;
  // Every peer that is not IPv4 is counted under address 0.
  const uint32_t address = peer.sin_family == AF_INET ? peer.sin_addr.s_addr : 0;
  if (shortOfDescriptors(connection.get())) {
    turnAway(connection.get(), Refusal::kShortOfDescriptors, address);
    return;
  }
  Refusal why = Refusal::kRefusing;
  // takePlace overwrites why only for its own refusals; a refuse_ flag or a missing handler class
  // reports kRefusing.
  if (refuse_ != 0 || !handlerClass_ || !takePlace(address, why)) {
    turnAway(connection.get(), why, address);
    return;
  }
  keepAlive(connection.get());
  std::unique_ptr<CSocketServer> handler = handlerClass_();
  // A null handler means the descriptor simply closes, with no reply and no refusal counted.
  if (!handler) {
    releasePlace(address);
    return;
  }
  CSocketServer* raw = handler.get();
  raw->peerAddress_ = address;
  // Set before Attach, so the place is released once: by the connection's releasePlace, which
  // exchanges the flag, or by the failure path below.
  raw->holdsPlace_.store(true);
  activeCount_.fetch_add(1);
  {
    std::lock_guard lock(connectionsMutex_);
    // Listed before Attach starts the thread, so a connection that ends at once can still be
    // reaped.
    connections_.push_back(std::move(handler));
  }
  if (!raw->Attach(std::move(connection), this, userData_)) {
    raw->releasePlace();
    activeCount_.fetch_sub(1);
    std::lock_guard lock(connectionsMutex_);
    connections_.remove_if([raw](const auto& c) { return c.get() == raw; });
  }
  // Without refuseBeyondLimit_, the limit is kept by stalling the accept loop, which leaves
  // further clients in the backlog.
  if (limit_ != -1 && !refuseBeyondLimit_) waitBelowLimit();
}

void CSocketListener::waitBelowLimit() {
  // Waits in 100 ms slices; releasePlace signals the event, so a freed place ends a slice early.
  while (GetOpenCount() >= limit_ && !stopping_.load()) {
    pollfd p{wake_.get(), POLLIN, 0};
    if (::poll(&p, 1, 100) > 0) clearEvent(wake_.get());
    reapFinished();
  }
}

bool CSocketListener::shortOfDescriptors(int accepted) const {
  // A new descriptor takes the lowest free number: one this high means that nearly all below
  // the limit are taken.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return false;
  // For example, a soft limit of 1024, a reserve of 16 and accepted descriptor 1010 give 1026 >=
  // 1024, so the client is turned away.
  return static_cast<rlim_t>(accepted) + static_cast<rlim_t>(descriptorReserve_) >= limit.rlim_cur;
}

void CSocketListener::SetKeepAlive(int idleS, int intervalS, int count) {
  keepAliveIdleS_ = idleS;
  keepAliveIntervalS_ = intervalS;
  keepAliveCount_ = count;
}

void CSocketListener::keepAlive(int connection) const {
  // Keep-alive is switched on only with a positive idle time, and then all three values are
  // applied.
  if (keepAliveIdleS_ <= 0) return;
  const int on = 1;
  ::setsockopt(connection, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  ::setsockopt(connection, IPPROTO_TCP, TCP_KEEPIDLE, &keepAliveIdleS_, sizeof keepAliveIdleS_);
  ::setsockopt(connection, IPPROTO_TCP, TCP_KEEPINTVL, &keepAliveIntervalS_, sizeof keepAliveIntervalS_);
  ::setsockopt(connection, IPPROTO_TCP, TCP_KEEPCNT, &keepAliveCount_, sizeof keepAliveCount_);
}

void CSocketListener::countRefusal(Refusal why, uint32_t address) {
  if (why == Refusal::kTooManyFromPeer) lastRefusedPeer_.store(address);
  refused_[static_cast<size_t>(why)].fetch_add(1);
}

// Reading and resetting happen in one exchange, so each refusal is reported once.
uint32_t CSocketListener::TakeRefusals(Refusal why) { return refused_[static_cast<size_t>(why)].exchange(0); }

std::string CSocketListener::GetLastRefusedPeer() const {
  in_addr address{lastRefusedPeer_.load()};
  char text[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &address, text, sizeof text);
  return text;
}

void CSocketListener::backOff() {
  // The delay doubles (50, 100, 200 ms …) up to kMaxBackOffMs, and a successful accept resets it
  // to 0.
  backOffMs_ = std::min(backOffMs_ == 0 ? 50 : backOffMs_ * 2, kMaxBackOffMs);
  // A connection that ends wakes the wait: its descriptors are free once it has been reaped.
  pollfd p{wake_.get(), POLLIN, 0};
  if (::poll(&p, 1, backOffMs_) > 0) clearEvent(wake_.get());
  reapFinished();
}

bool CSocketListener::takePlace(uint32_t address, Refusal& why) {
  std::lock_guard lock(placesMutex_);
  // The total is checked here only when refusing beyond the limit; otherwise waitBelowLimit keeps
  // it.
  if (refuseBeyondLimit_ && limit_ != -1 && open_ >= limit_) {
    why = Refusal::kTooMany;
    return false;
  }
  // A new peer's entry starts at zero; releasePlace erases entries that fall to zero.
  int32_t& fromPeer = openByPeer_[address];
  if (peerLimit_ != -1 && fromPeer >= peerLimit_) {
    why = Refusal::kTooManyFromPeer;
    return false;
  }
  ++fromPeer;
  ++open_;
  return true;
}

void CSocketListener::releasePlace(uint32_t address) {
  {
    std::lock_guard lock(placesMutex_);
    --open_;
    auto it = openByPeer_.find(address);
    if (it != openByPeer_.end() && --it->second <= 0) openByPeer_.erase(it);
  }
  // Wakes waitBelowLimit or backOff so they see the freed place.
  signalEvent(wake_.get());
}

int32_t CSocketListener::GetOpenCount() const {
  std::lock_guard lock(placesMutex_);
  return open_;
}

// An empty reply makes turnAway only shut down the write side.
std::string CSocketListener::RefusalReply(Refusal) const { return {}; }

void CSocketListener::turnAway(int connection, Refusal why, uint32_t address) {
  countRefusal(why, address);
  const std::string reply = RefusalReply(why);
  // A fresh socket has room for a line; a peer that cannot take it at once does not get it.
  if (!reply.empty()) ::send(connection, reply.data(), reply.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(connection, SHUT_WR);
}

void CSocketListener::receiveOne() {
  // One byte more than recvfrom may fill, so a full 4096-byte datagram still gets its terminating
  // NUL; recvfrom truncates anything longer.
  std::vector<char> buffer(4097, 0);
  sockaddr_in sender{};
  socklen_t length = sizeof sender;
  const ssize_t received =
      ::recvfrom(socket_.load(), buffer.data(), 4096, 0, reinterpret_cast<sockaddr*>(&sender), &length);
  if (received < 0) return;
  buffer[static_cast<size_t>(received)] = 0;
  char address[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &sender.sin_addr, address, sizeof address);
  OnReceiveFrom(address, ntohs(sender.sin_port), buffer.data(), static_cast<int>(received));
}

// Called on the connection's thread as it ends; the wake-up makes the accept loop reap it.
void CSocketListener::connectionEnded() {
  activeCount_.fetch_sub(1);
  signalEvent(wake_.get());
}

void CSocketListener::reapFinished() {
  std::list<std::unique_ptr<CSocketServer>> ended;
  {
    std::lock_guard lock(connectionsMutex_);
    for (auto it = connections_.begin(); it != connections_.end();) {
      auto next = std::next(it);
      // The next iterator is taken first, because splice moves this node into ended; CloseAndJoin
      // then runs outside the lock.
      if ((*it)->IsFinished()) ended.splice(ended.end(), connections_, it);
      it = next;
    }
  }
  for (auto& connection : ended) connection->CloseAndJoin();
}

void CSocketListener::closeListeningSocket() {
  // The exchange means only one of ThreadProc, Create's failure path and Stop closes the
  // descriptor.
  const int fd = socket_.exchange(-1);
  if (fd >= 0) ::close(fd);
}
