// Calls begun without waiting, over the connection kept from an earlier object of a local server.
#include <errno.h>
#include <sys/inotify.h>
#include <sys/socket.h>
#include <unistd.h>

#include "com_wire.h"
#include "kept_connections.h"
#include "platform/com.h"
#include "platform/registry.h"

namespace platform {

CallPipe::CallPipe(const Guid& clsid, uint32_t context, const Guid& iid)
    : clsid_(clsid), context_(context), iid_(iid), name_(classSocketName(clsid)),
      receiver_(std::make_unique<com_wire::Receiver>()) {}

CallPipe::~CallPipe() {
  if (fd_ && pending_ == 0 && !reset_) IdleConnections::instance().put(name_, std::move(fd_));
}

bool CallPipe::begin(int32_t dispid, std::span<const Variant> args) {
  // The results of an ended connection come first; and the class may have been registered
  // otherwise since the last call: a creation by class id always asks the registry.
  if (!ended_.empty() || !servedLocally()) return false;
  if (!fd_) {
    fd_ = IdleConnections::instance().take(name_);
    reset_ = false;
    if (!fd_) return false;
    ++connection_;
  }
  const std::string request = com_wire::callOnceRequest(clsid_, iid_, dispid, args);
  ssize_t sent;
  do {
    sent = ::send(fd_.get(), request.data(), request.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  } while (sent < 0 && errno == EINTR);
  if (sent == static_cast<ssize_t>(request.size())) {
    ++pending_;
    return true;
  }
  // Full (a server that does not read): the calls under way are answered first. Anything
  // else is a connection that ended; take() settles the calls under way on it.
  if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return false;
  if (sent < 0 && errno == ECONNRESET) reset_ = true;
  if (pending_ == 0) {
    fd_.reset();
    ++connection_;
  }
  return false;
}

std::optional<CallPipe::Result> CallPipe::take() {
  for (;;) {
    if (!ended_.empty()) {
      Result result = std::move(ended_.back());
      ended_.pop_back();
      return result;
    }
    if (!fd_) return std::nullopt;
    std::string_view reply;
    const HRESULT received = receiver_->receive(fd_.get(), reply, &reset_);
    if (received == RPC_E_TIMEOUT) return std::nullopt;
    if (failed(received)) {
      end(true);
      continue;
    }
    com_wire::Reader in(reply);
    Result result;
    const auto hr = in.i32();
    if (pending_ == 0 || !hr || (succeeded(*hr) && !in.variant(result.value))) {
      end(false);  // a reply nobody asked for, or one that cannot be read: the connection is lost
      continue;
    }
    --pending_;
    result.hr = *hr;
    return result;
  }
}

// Whether the class is served by its local server, as a creation would find it: the registry is
// asked again whenever its file may have changed. Asking it costs a stat of the file and the key
// lookups on every call, which took a fifth of the time of a line in a burst; a watch on the file
// costs one read that finds nothing. The watch is set before the registry is read, so that no
// change slips between the two; a file replaced by another (written anew and renamed) loses a
// link, which the watch reports too. Without a watch the registry is asked every time.
bool CallPipe::servedLocally() {
  const std::string file = registryFile();
  if (registryWatch_ && file == registryFile_) {
    alignas(inotify_event) char events[4096];  // room for any event (a file's carry no name)
    ssize_t n;
    do {
      n = ::read(registryWatch_.get(), events, sizeof events);
    } while (n < 0 && errno == EINTR);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return local_;
  }
  registryFile_ = file;
  registryWatch_.reset(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (registryWatch_ && ::inotify_add_watch(registryWatch_.get(), file.c_str(),
                                            IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_DELETE_SELF | IN_MOVE_SELF) < 0)
    registryWatch_.reset();  // no file yet, or no watches left
  local_ = registeredServer(clsid_, context_).kind == ClassServer::Kind::Local;
  return local_;
}

void CallPipe::abandon() {
  if (fd_) ++connection_;
  fd_.reset();
  pending_ = 0;
  ended_.clear();
}

// The connection ended with pending_ calls unanswered. The server reads a request only after
// answering the one before, so at most the first of them was read; when it closed with requests
// unread (reset_), the others surely were, and so was the first when it was the only one.
// orderly: the server closed the connection; otherwise its reply could not be read, and any
// of the calls may have run.
void CallPipe::end(bool orderly) {
  for (size_t i = pending_; i-- > 0;) {
    Result result;
    result.hr = RPC_E_DISCONNECTED;
    result.notRun = orderly && reset_ && (i > 0 || pending_ == 1);
    ended_.push_back(std::move(result));  // oldest last
  }
  pending_ = 0;
  fd_.reset();
  ++connection_;
}

}  // namespace platform
