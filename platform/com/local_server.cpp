#include <errno.h>
#include <poll.h>
#include <sched.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include "com_wire.h"
#include "platform/com.h"
#include "platform/peer_credentials.h"

namespace platform {
namespace {

constexpr HRESULT kException = hresult(0x80020009);  // DISP_E_EXCEPTION: the method threw

// Tells the program that started us (createInstance) that we listen now.
void reportReady() {
  const char* variable = std::getenv("QUILLANE_COM_READY_FD");
  if (!variable) return;
  const int fd = std::atoi(variable);
  ::unsetenv("QUILLANE_COM_READY_FD");
  if (fd <= 2) return;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = ::write(fd, &byte, 1);
  ::close(fd);
}

}  // namespace

struct LocalServer::Client {
  UniqueFd fd;
  std::unique_ptr<ComObject> object;
};

struct LocalServer::Incoming {
  com_wire::Receiver receiver;
};

LocalServer::LocalServer(const Guid& clsid, Factory factory)
    : clsid_(clsid), factory_(std::move(factory)), incoming_(std::make_unique<Incoming>()) {}

LocalServer::~LocalServer() { clients_.clear(); }

bool LocalServer::listen() {
  if (listenFd_) return true;
  if (!wakeFd_) wakeFd_.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wakeFd_) return false;
  listenFd_ = listenAbstract(classSocketName(clsid_), 64, SocketMode::kBlocking);
  if (!listenFd_) return false;
  reportReady();
  return true;
}

void LocalServer::stop() {
  if (!wakeFd_) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(wakeFd_.get(), &one, sizeof one);
}

void LocalServer::run(int idleExitMs) {
  if (!listenFd_) return;
  serveUntilStopped(idleExitMs);
  // A server that no longer serves must not let clients connect and wait for answers.
  listenFd_.reset();
  clients_.clear();
}

void LocalServer::serveUntilStopped(int idleExitMs) {
  using Clock = std::chrono::steady_clock;
  auto idleSince = Clock::now();
  // Idle: no client holds an object. A connection kept for a client's next object does not
  // keep a server that was started on demand running.
  const auto idle = [this] {
    for (const auto& client : clients_)
      if (client->object) return false;
    return true;
  };
  std::vector<pollfd> fds;
  Clock::time_point lookUntil{};
  for (;;) {
    fds.assign({{listenFd_.get(), POLLIN, 0}, {wakeFd_.get(), POLLIN, 0}});
    for (const auto& client : clients_) fds.push_back({client->fd.get(), POLLIN, 0});
    int timeout = -1;
    if (idleExitMs >= 0 && idle()) {
      auto left = std::chrono::milliseconds(idleExitMs) -
                        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - idleSince);
      if (left.count() <= 0) left = std::chrono::milliseconds(0);
      timeout = static_cast<int>(left.count());
    }
    // Just after a request, the next one of a burst usually follows within microseconds: looking
    // for it a little while saves the client the wake-up of a server that went to sleep.
    int ready = 0;
    while (Clock::now() < lookUntil && (ready = ::poll(fds.data(), fds.size(), 0)) == 0) ::sched_yield();
    if (ready == 0) ready = ::poll(fds.data(), fds.size(), timeout);
    if (ready < 0 && errno != EINTR) return;
    // Ends only when nothing at all waits: no connection, no request of a kept connection.
    if (ready == 0 && timeout == 0) return;
    if (ready <= 0) continue;
    if (fds[1].revents) return;
    // Serve the clients polled above before accepting, so that indices still match.
    bool served = false;
    for (size_t i = fds.size(); i-- > 2;) {
      if (fds[i].revents == 0) continue;
      served = true;
      if (!serve(*clients_[i - 2])) clients_.erase(clients_.begin() + static_cast<std::ptrdiff_t>(i - 2));
    }
    if (fds[0].revents) accept();
    // An object made for one call ('X') lived until just now, as did one released just now.
    if (idleExitMs >= 0 && (served || !idle())) idleSince = Clock::now();
    if (served) lookUntil = Clock::now() + std::chrono::microseconds(100);
  }
}

void LocalServer::accept() {
  UniqueFd fd(::accept4(listenFd_.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!fd || !admitPeer(fd.get(), PeerRole::kClient, "COM", classSocketName(clsid_))) return;
  auto client = std::make_unique<Client>();
  client->fd = std::move(fd);
  clients_.push_back(std::move(client));
}

// One request of a client. False when the connection is to be dropped (closed, broken).
bool LocalServer::serve(Client& client) {
  std::string_view message;
  if (failed(incoming_->receiver.receive(client.fd.get(), message))) return false;
  com_wire::Reader in(message);
  com_wire::Writer reply;
  const auto kind = in.byte();
  if (kind == com_wire::kRelease) {
    client.object.reset();
    return true;  // no reply: the client goes on without waiting
  }
  HRESULT hr = E_INVALIDARG;
  Variant result;
  bool withResult = false;
  try {
    if (kind == com_wire::kCreate) {
      const auto clsid = in.guid();
      if (!clsid) {
        hr = E_INVALIDARG;
      } else if (*clsid != clsid_) {
        hr = REGDB_E_CLASSNOTREG;
      } else {
        client.object = factory_();
        hr = client.object ? S_OK : E_FAIL;
      }
    } else if (kind == com_wire::kCreateWith) {
      // Requests that follow without waiting for the reply find no object when this fails.
      const auto clsid = in.guid();
      const auto iid = in.guid();
      client.object.reset();
      if (!clsid || !iid) {
        hr = E_INVALIDARG;
      } else if (*clsid != clsid_) {
        hr = REGDB_E_CLASSNOTREG;
      } else {
        client.object = factory_();
        hr = client.object ? client.object->QueryInterface(*iid) : E_FAIL;
        if (failed(hr)) client.object.reset();
      }
    } else if (kind == com_wire::kCallOnce) {
      // An object of its own for the one call, released before the answer goes out.
      withResult = true;
      const auto clsid = in.guid();
      const auto iid = in.guid();
      const auto dispid = in.i32();
      const auto count = in.u32();
      std::vector<Variant> args;
      bool complete = clsid && iid && dispid && count && *count <= message.size();
      for (uint32_t i = 0; complete && i < *count; ++i) complete = in.variant(args.emplace_back());
      if (!complete) {
        hr = E_INVALIDARG;
      } else if (*clsid != clsid_) {
        hr = REGDB_E_CLASSNOTREG;
      } else {
        const std::unique_ptr<ComObject> object = factory_();
        hr = object ? object->QueryInterface(*iid) : E_FAIL;
        if (succeeded(hr)) hr = object->Invoke(*dispid, args, result);
      }
    } else if (kind == com_wire::kQuery) {
      const auto iid = in.guid();
      hr = !iid ? E_INVALIDARG : client.object ? client.object->QueryInterface(*iid) : E_UNEXPECTED;
    } else if (kind == com_wire::kInvoke) {
      withResult = true;
      const auto dispid = in.i32();
      const auto count = in.u32();
      std::vector<Variant> args;
      bool complete = dispid && count && *count <= message.size();
      for (uint32_t i = 0; complete && i < *count; ++i) {
        complete = in.variant(args.emplace_back());
      }
      hr = !complete ? E_INVALIDARG : client.object ? client.object->Invoke(*dispid, args, result) : E_UNEXPECTED;
    }
  } catch (const std::exception&) {
    hr = kException;
  }
  reply.i32(hr);
  if (withResult && succeeded(hr)) reply.variant(result);
  return com_wire::sendMessage(client.fd.get(), reply.bytes());
}

}  // namespace platform
