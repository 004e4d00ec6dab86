// Object creation: in-process modules through dlopen, local servers over their class socket,
// started on demand.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

#include "com_wire.h"
#include "kept_connections.h"
#include "platform/com.h"
#include "platform/dynlib.h"
#include "platform/peer_credentials.h"
#include "platform/program_start.h"
#include "platform/registry.h"

namespace platform {
namespace {

constexpr HRESULT kModuleNotFound = hresult(0x8007007E);  // the module could not be loaded
constexpr HRESULT kErrorInModule = hresult(0x800401F9);   // CO_E_ERRORINDLL: no creation entry point
constexpr char kReadyFdVariable[] = "QUILLANE_COM_READY_FD";

// An object of an in-process module; the module stays loaded until the object is gone.
class InprocObject final : public ComObject {
 public:
  InprocObject(DynamicLibrary library, std::unique_ptr<ComObject> object)
      : library_(std::move(library)), object_(std::move(object)) {}
  HRESULT QueryInterface(const Guid& iid) override { return object_->QueryInterface(iid); }
  HRESULT Invoke(int32_t dispid, std::span<const Variant> args, Variant& result) override {
    return object_->Invoke(dispid, args, result);
  }
  void* customInterface(const Guid& iid) override { return object_->customInterface(iid); }

 private:
  DynamicLibrary library_;            // declared first: destroyed after the object
  std::unique_ptr<ComObject> object_;
};

// The proxy of an object in a local server over one connection. Releasing it tells the server,
// which destroys the object, and leaves the connection for the next object of that server.
class RemoteObject final : public ComObject {
 public:
  // Makes the object again over a new connection (see deferReplies).
  using Recreate = std::function<HRESULT(std::unique_ptr<ComObject>&)>;

  RemoteObject(UniqueFd fd, std::string name) : fd_(std::move(fd)), name_(std::move(name)) {}
  ~RemoteObject() override {
    if (!created_ || broken_ || pending_ > 0) return;
    com_wire::Writer request;
    request.byte(com_wire::kRelease);
    if (com_wire::sendMessage(fd_.get(), request.bytes())) IdleConnections::instance().put(name_, std::move(fd_));
  }
  void markCreated() { created_ = true; }
  // The replies to the creation and the query sent already are read with the first call's
  // reply, which saves a round trip. Should the connection turn out closed before the server
  // answered the creation (a server that ended as the requests went out), the server has run
  // nothing of them, and the object is made again with recreate over a new connection.
  void deferReplies(int count, Recreate recreate) {
    pending_ = count;
    createAnswered_ = false;
    recreate_ = std::move(recreate);
    created_ = true;
  }

  HRESULT QueryInterface(const Guid& iid) override {
    if (replacement_) return replacement_->QueryInterface(iid);
    com_wire::Writer request;
    request.byte(com_wire::kQuery);
    request.guid(iid);
    std::string reply;
    bool again = false;
    const HRESULT hr = callAfterPending(request.bytes(), reply, again);
    if (again) return failed(recreate_(replacement_)) ? RPC_E_DISCONNECTED : replacement_->QueryInterface(iid);
    return hr;
  }

  HRESULT Invoke(int32_t dispid, std::span<const Variant> args, Variant& result) override {
    if (replacement_) return replacement_->Invoke(dispid, args, result);
    com_wire::Writer request;
    request.byte(com_wire::kInvoke);
    request.i32(dispid);
    request.u32(static_cast<uint32_t>(args.size()));
    for (const auto& arg : args) request.variant(arg);
    std::string reply;
    bool again = false;
    const HRESULT hr = callAfterPending(request.bytes(), reply, again);
    if (again) {
      const HRESULT made = recreate_(replacement_);
      return failed(made) ? made : replacement_->Invoke(dispid, args, result);
    }
    if (failed(hr)) return hr;
    com_wire::Reader in(reply);
    if (!in.variant(result)) return RPC_E_DISCONNECTED;
    return hr;
  }

  // call() after the deferred replies: the first failure of the creation or the query, else
  // the request's reply. again: the connection closed before the creation was answered.
  HRESULT callAfterPending(const std::string& request, std::string& rest, bool& again) {
    if (pending_ == 0) return call(request, rest);
    const bool sent = post(request);
    while (pending_ > 0) {
      --pending_;
      const HRESULT hr = receive(rest);
      if (!createAnswered_ && broken_) {
        again = static_cast<bool>(recreate_);
        pending_ = 0;
        return hr;
      }
      createAnswered_ = true;
      if (failed(hr)) {
        broken_ = true;  // replies left unread: the connection is not used again
        pending_ = 0;
        return hr;
      }
    }
    if (!sent) return RPC_E_DISCONNECTED;
    return receive(rest);
  }

  // Sends a request and waits for its reply; the reply's HRESULT, with the rest of the reply
  // left in rest.
  HRESULT call(const std::string& request, std::string& rest) {
    if (!post(request)) return RPC_E_DISCONNECTED;
    return receive(rest);
  }
  // A request sent ahead of the reply to the one before (the server answers in order).
  bool post(const std::string& request) {
    // A connection whose call failed may hold a late reply: it is never used again.
    if (com_wire::sendMessage(fd_.get(), request)) return true;
    broken(RPC_E_DISCONNECTED);
    return false;
  }
  // The reply to the oldest request not yet answered.
  HRESULT receive(std::string& rest) {
    std::string reply;
    const HRESULT received = com_wire::receiveMessage(fd_.get(), kCallTimeoutMs, reply);
    if (failed(received)) return broken(received);
    com_wire::Reader in(reply);
    const auto hr = in.i32();
    if (!hr) return broken(RPC_E_DISCONNECTED);
    rest = reply.substr(sizeof(int32_t));
    return *hr;
  }

 private:
  HRESULT broken(HRESULT hr) {
    broken_ = true;
    return hr;
  }

  UniqueFd fd_;
  std::string name_;  // the server's socket name
  bool created_ = false;
  bool broken_ = false;
  int pending_ = 0;             // deferred replies not yet read
  bool createAnswered_ = true;  // the reply to the creation has been read
  Recreate recreate_;
  std::unique_ptr<ComObject> replacement_;  // the object made again, which serves from then on
};

HRESULT createInproc(const Guid& clsid, const std::string& modulePath, std::unique_ptr<ComObject>& object) {
  auto library = DynamicLibrary::open(modulePath);
  if (!library) return kModuleNotFound;
  const auto create = library.function<CreateObjectFunction>(kCreateObjectSymbol);
  if (!create) return kErrorInModule;
  std::unique_ptr<ComObject> inner;
  const HRESULT hr = create(clsid, inner);
  if (failed(hr)) return hr;
  if (!inner) return E_UNEXPECTED;
  object = std::make_unique<InprocObject>(std::move(library), std::move(inner));
  return hr;
}

// A connection to the class's socket when a server of ours holds it. *refused tells that a
// process of another user holds the name: an abstract name belongs to whoever binds it first,
// so anybody could stand in for a server that has not started yet.
UniqueFd connectClass(const Guid& clsid, bool* refused) {
  const std::string name = classSocketName(clsid);
  UniqueFd fd = connectAbstract(name, SocketMode::kBlocking);
  *refused = fd && !admitPeer(fd.get(), PeerRole::kServer, "COM", name);
  if (*refused) fd.reset();
  return fd;
}

// Starts the registered program detached from us and waits until it reports that it listens,
// or ends, or the start-up time has passed.
HRESULT startServer(const std::string& commandLine) {
  std::vector<std::string> args = splitCommandLine(commandLine);
  if (args.empty()) return CO_E_SERVER_EXEC_FAILURE;
  args.push_back("-Embedding");
  int ready[2];
  if (::pipe2(ready, O_CLOEXEC) < 0) return CO_E_SERVER_EXEC_FAILURE;
  const UniqueFd readEnd(ready[0]);
  UniqueFd writeEnd(ready[1]);
  StartOptions options;
  options.environment.push_back(std::string(kReadyFdVariable) + "=" + std::to_string(writeEnd.get()));
  options.inheritFd = writeEnd.get();
  if (startDetached(args, options) != 0) return CO_E_SERVER_EXEC_FAILURE;
  writeEnd.reset();  // the server holds the only write end now: its end reads as end of file
  pollfd pfd{readEnd.get(), POLLIN, 0};
  int polled;
  do {
    polled = ::poll(&pfd, 1, kServerStartTimeoutMs);
  } while (polled < 0 && errno == EINTR);
  char byte = 0;
  const bool started = polled > 0 && ::read(readEnd.get(), &byte, 1) == 1;
  return started ? S_OK : CO_E_SERVER_EXEC_FAILURE;
}

// Creates the object over fd; with an interface, asks for it in the same exchange: both
// requests go out before the first reply is read, which saves a round trip.
HRESULT createOn(UniqueFd fd, const Guid& clsid, const Guid* iid, std::unique_ptr<ComObject>& object,
                 RemoteObject::Recreate deferWith = {}) {
  auto remote = std::make_unique<RemoteObject>(std::move(fd), classSocketName(clsid));
  com_wire::Writer create;
  create.byte(com_wire::kCreate);
  create.guid(clsid);
  com_wire::Writer query;
  if (iid != nullptr) {
    query.byte(com_wire::kQuery);
    query.guid(*iid);
  }
  if (deferWith && iid != nullptr) {
    // One request, whose failure leaves no object for the call that follows it.
    com_wire::Writer createWith;
    createWith.byte(com_wire::kCreateWith);
    createWith.guid(clsid);
    createWith.guid(*iid);
    if (!remote->post(createWith.bytes())) return RPC_E_DISCONNECTED;
    remote->deferReplies(1, std::move(deferWith));
    object = std::move(remote);
    return S_OK;
  }
  if (!remote->post(create.bytes()) || (iid != nullptr && !remote->post(query.bytes()))) return RPC_E_DISCONNECTED;
  std::string rest;
  HRESULT hr = remote->receive(rest);
  if (failed(hr)) return hr;  // the connection closes, with the answer to the query unread
  remote->markCreated();
  if (iid != nullptr) {
    const HRESULT queried = remote->receive(rest);
    if (failed(queried)) return queried;
  }
  object = std::move(remote);
  return hr;
}

HRESULT connectLocal(const Guid& clsid, const std::string& commandLine, const Guid* iid,
                     std::unique_ptr<ComObject>& object) {
  bool refused = false;
  UniqueFd fd = connectClass(clsid, &refused);
  if (refused) return E_ACCESSDENIED;
  if (!fd) {
    const HRESULT started = startServer(commandLine);
    // Another client may have started the server at the same time; its instance serves us too.
    fd = connectClass(clsid, &refused);
    if (refused) return E_ACCESSDENIED;
    if (!fd) return failed(started) ? started : CO_E_SERVER_EXEC_FAILURE;
  }
  return createOn(std::move(fd), clsid, iid, object);
}

HRESULT createLocal(const Guid& clsid, const std::string& commandLine, const Guid* iid,
                    std::unique_ptr<ComObject>& object, bool deferReplies = false);

HRESULT createLocal(const Guid& clsid, const std::string& commandLine, const Guid* iid,
                    std::unique_ptr<ComObject>& object, bool deferReplies) {
  // The connection of a released object first; one whose server has ended since fails at once
  // and a new connection is made as without it.
  if (UniqueFd idle = IdleConnections::instance().take(classSocketName(clsid))) {
    RemoteObject::Recreate again;
    if (deferReplies) {
      const std::optional<Guid> wanted = iid != nullptr ? std::optional<Guid>(*iid) : std::nullopt;
      again = [clsid, commandLine, wanted](std::unique_ptr<ComObject>& made) {
        return createLocal(clsid, commandLine, wanted ? &*wanted : nullptr, made);
      };
    }
    const HRESULT hr = createOn(std::move(idle), clsid, iid, object, std::move(again));
    if (hr != RPC_E_DISCONNECTED) return hr;
  }
  const HRESULT hr = connectLocal(clsid, commandLine, iid, object);
  // A server that ended (idle) just as we connected: start it again once.
  if (hr == RPC_E_DISCONNECTED) return connectLocal(clsid, commandLine, iid, object);
  return hr;
}

HRESULT create(const Guid& clsid, uint32_t context, const Guid* iid, std::unique_ptr<ComObject>& object,
               bool deferReplies = false) {
  object.reset();
  const ClassServer server = registeredServer(clsid, context);
  switch (server.kind) {
    case ClassServer::Kind::InProcess: {
      HRESULT hr = createInproc(clsid, server.where, object);
      if (succeeded(hr) && iid != nullptr && failed(hr = object->QueryInterface(*iid))) object.reset();
      return hr;
    }
    case ClassServer::Kind::Local:
      return createLocal(clsid, server.where, iid, object, deferReplies);
    case ClassServer::Kind::None:
      break;
  }
  return REGDB_E_CLASSNOTREG;
}

}  // namespace

ClassServer registeredServer(const Guid& clsid, uint32_t context) {
  const std::string key = std::string(kClassesRoot) + "\\CLSID\\" + clsid.toString();
  if (context & CLSCTX_INPROC_SERVER) {
    if (auto path = registryGetValue(key + "\\InprocServer32"); path && !path->empty())
      return {ClassServer::Kind::InProcess, std::move(*path)};
  }
  if (context & CLSCTX_LOCAL_SERVER) {
    if (auto line = registryGetValue(key + "\\LocalServer32"); line && !line->empty())
      return {ClassServer::Kind::Local, std::move(*line)};
  }
  return {};
}

bool isClassRegistered(const Guid& clsid, uint32_t context) {
  return registeredServer(clsid, context).kind != ClassServer::Kind::None;
}

HRESULT createInstance(const Guid& clsid, uint32_t context, std::unique_ptr<ComObject>& object) {
  return create(clsid, context, nullptr, object);
}

HRESULT createInstance(const Guid& clsid, uint32_t context, const Guid& iid, std::unique_ptr<ComObject>& object) {
  return create(clsid, context, &iid, object);
}

HRESULT createInstanceForCall(const Guid& clsid, uint32_t context, const Guid& iid,
                              std::unique_ptr<ComObject>& object) {
  return create(clsid, context, &iid, object, true);
}

HRESULT createInstance(std::string_view clsidOrProgId, uint32_t context, std::unique_ptr<ComObject>& object) {
  object.reset();
  Guid clsid;
  if (const auto parsed = Guid::parse(clsidOrProgId)) {
    clsid = *parsed;
  } else if (const HRESULT hr = clsidFromProgId(clsidOrProgId, clsid); failed(hr)) {
    return hr;
  }
  return createInstance(clsid, context, object);
}

}  // namespace platform
