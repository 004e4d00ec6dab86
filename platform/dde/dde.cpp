/*
 * Implements DDE-style instances, service names, conversations and transactions over abstract Unix
 * sockets. Each instance owns an epoll descriptor that watches its wake and timer descriptors and
 * its registrations' listening sockets. The process table, under one mutex, maps instance,
 * conversation and list ids to their owners. A server registers a service by listening on a socket
 * named per registration. A client finds the registrations of a service, connects, admits the peer
 * by its credentials and trades Frames through exchange. After each wait or callback, the code
 * looks up conversations and instances again by id, since they may be gone by then.
 */
#include "platform/dde.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dde_instance.h"
#include "dde_names.h"
#include "platform/named_object.h"
#include "platform/peer_credentials.h"
#include "platform/text.h"

namespace platform::dde {

using namespace detail;

namespace {

// How long a partner may take to accept or refuse a connection. A hung partner delays a
// connect by at most this much for each registration of the service.
constexpr int kConnectReplyMs = 1000;

// Sends a request on a client conversation and waits for its reply. nullopt when the
// conversation ended or the time ran out (*ended tells which).
std::optional<Frame> exchange(DWORD instId, uint32_t conv, Frame request, int timeoutMs, bool* ended,
                              bool* tooLarge = nullptr) {
  *ended = false;
  // A conversation that is missing or already terminated counts as ended, and nothing is sent.
  Conversation* c = findConv(ownInstance(instId), conv);
  if (c == nullptr || c->terminated) {
    *ended = true;
    return std::nullopt;
  }
  request.seq = c->nextSeq++;
  request.pid = static_cast<uint32_t>(::getpid());
  request.inst = instId;
  // A nonzero awaiting marks a request in flight, which makes DdeClientTransaction refuse another
  // with DMLERR_REENTRANCY. Clearing reply keeps an older reply from passing for this one.
  c->awaiting = request.seq;
  c->reply.reset();
  const Sent sent = sendFrame(c->fd.get(), request);
  // A frame that is too large is reported as such only when the caller asks for it. connectTo and
  // queryTopics pass no flag, so for them it ends the conversation like any other send failure.
  if (sent == Sent::TooLarge && tooLarge != nullptr) {
    c->awaiting = 0;
    *tooLarge = true;
    return std::nullopt;
  }
  if (sent != Sent::Ok) {
    c->awaiting = 0;
    terminate(ownInstance(instId), c);
    *ended = true;
    return std::nullopt;
  }
  // The predicate looks up the conversation by id on each check, because it may be removed while
  // waiting.
  waitFor(
      [&] {
        Conversation* w = findConv(ownInstance(instId), conv);
        return w == nullptr || w->terminated || w->reply.has_value();
      },
      timeoutMs);
  // c may be stale after the wait, so it is looked up again.
  c = findConv(ownInstance(instId), conv);
  if (c == nullptr) {
    *ended = true;
    return std::nullopt;
  }
  // awaiting is cleared on a reply and on a timeout alike, so a timed-out conversation can take
  // the next request.
  c->awaiting = 0;
  std::optional<Frame> reply = std::move(c->reply);
  c->reply.reset();
  // A partner that answered and then closed still yields its reply with *ended false; *ended is
  // set only when no reply came.
  if (c->terminated) {
    if (!reply) *ended = true;
    updateWake(instId);  // its disconnect notice may be delivered now
  }
  return reply;
}

// A socket connected to a registration whose owner we admit (the same user or root: an abstract
// name belongs to whoever binds it first); -1 otherwise. *server receives the owner.
UniqueFd connectToAdmitted(const std::string& socketName, PeerProcess* server) {
  UniqueFd fd = connectAbstract(socketName);
  if (!fd) return {};
  // The peer must pass admission in the server role; otherwise an empty UniqueFd is returned and
  // the caller treats the registration as unreachable.
  const auto peer = admitPeer(fd.get(), PeerRole::kServer, "DDE", socketName);
  if (!peer) return {};
  if (server) *server = *peer;
  return fd;
}

// Opens one socket connection to a registration and asks for a conversation on topic.
uint32_t connectTo(DWORD instId, const std::string& socketName, const std::string& service,
                   const std::string& topic, bool wild) {
  PeerProcess server{};
  UniqueFd fd = connectToAdmitted(socketName, &server);
  if (!fd) return 0;
  Instance* in = ownInstance(instId);
  auto conv = std::make_unique<Conversation>();
  conv->fd = std::move(fd);
  conv->client = true;
  conv->topic = topic;
  // The conversation is added before the exchange so that exchange can find it by id.
  Conversation* c = addConv(in, std::move(conv));
  const uint32_t id = c->id;
  Frame request;
  request.kind = Kind::Connect;
  request.flags = wild ? kFlagWild : 0;
  request.name = topic;
  request.data.assign(service.begin(), service.end());
  bool ended;
  const auto reply = exchange(instId, id, request, kConnectReplyMs, &ended);
  in = ownInstance(instId);
  c = findConv(in, id);
  if (c == nullptr) return 0;
  // Only status 1 accepts; a refusal, a timeout or an ended conversation removes it, and 0 means
  // failure to DdeConnect and DdeConnectList.
  if (!reply || reply->status != 1) {
    removeConv(in, id);
    return 0;
  }
  // service keeps the name the partner replied with, and hszServiceReq keeps the name that was
  // asked for.
  c->service = reply->name;
  // Whether the partner is this process is the kernel's word; inside it, the instance number
  // comes from our own code.
  c->local = server.pid == ::getpid();
  // self also needs the partner instance to match this one; a different instance in the same
  // process is local but not self.
  c->self = c->local && reply->inst == instId;
  c->hszService = makeString(reply->name);
  c->hszServiceReq = makeString(service);
  c->hszTopic = makeString(topic);
  return id;
}

// Asks a registration which topics it offers (a wild connect).
std::vector<std::string> queryTopics(DWORD instId, const std::string& socketName, const std::string& service,
                                     const std::string& topic) {
  std::vector<std::string> topics;
  UniqueFd fd = connectToAdmitted(socketName, nullptr);
  if (!fd) return topics;
  auto conv = std::make_unique<Conversation>();
  conv->fd = std::move(fd);
  conv->client = true;
  // The probe conversation serves a single WildConnect exchange and is removed right after it,
  // whatever the outcome.
  conv->probe = true;
  const uint32_t id = addConv(ownInstance(instId), std::move(conv))->id;
  Frame request;
  request.kind = Kind::WildConnect;
  request.name = topic;
  request.data.assign(service.begin(), service.end());
  bool ended;
  const auto reply = exchange(instId, id, request, kConnectReplyMs, &ended);
  if (Instance* in = ownInstance(instId)) removeConv(in, id);
  if (!reply) return topics;
  std::string current;
  // Each topic ends with a zero byte, and empty names are skipped: "A\0\0B\0" gives {"A", "B"}.
  for (uint8_t b : reply->data) {
    if (b == 0) {
      if (!current.empty()) topics.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(b);
    }
  }
  return topics;
}

// Takes a type without its flag bits; any type other than the four listed, XTYP_ADVSTOP included,
// maps to DMLERR_UNADVACKTIMEOUT.
UINT timeoutError(UINT type) {
  switch (type) {
    case XTYP_REQUEST: return DMLERR_DATAACKTIMEOUT;
    case XTYP_POKE: return DMLERR_POKEACKTIMEOUT;
    case XTYP_EXECUTE: return DMLERR_EXECACKTIMEOUT;
    case XTYP_ADVSTART: return DMLERR_ADVACKTIMEOUT;
    default: return DMLERR_UNADVACKTIMEOUT;
  }
}

}  // namespace

// ---- Instances ----

UINT DdeInitializeA(DWORD* pidInst, PFNCALLBACK callback, DWORD afCmd, DWORD) {
  // *pidInst must be 0 here, so a nonzero value is refused rather than reused.
  if (pidInst == nullptr || *pidInst != 0) return DMLERR_INVALIDPARAMETER;
  auto in = std::make_unique<Instance>();
  // Records the creating thread.
  in->thread = std::this_thread::get_id();
  in->callback = callback;
  in->afCmd = afCmd;
  in->epfd.reset(::epoll_create1(EPOLL_CLOEXEC));
  in->wakeFd.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  in->timerFd.reset(::timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK));
  // On failure the partly built instance is released by its unique_ptr and never enters the
  // process table.
  if (!in->epfd || !in->wakeFd || !in->timerFd) return DMLERR_SYS_ERROR;
  // The wake and timer descriptors are watched on the epoll descriptor, so a pump wakes for them
  // as well as for sockets.
  watch(in.get(), in->wakeFd.get());
  watch(in.get(), in->timerFd.get());
  Process& p = process();
  std::lock_guard lock(p.mutex);
  // Ids are handed out under the process mutex, so concurrent calls on different threads get
  // distinct ids.
  in->id = p.nextId++;
  *pidInst = in->id;
  threadInstances().push_back(in->id);
  p.instances.emplace(in->id, std::move(in));
  return DMLERR_NO_ERROR;
}

bool DdeUninitialize(DWORD idInst) {
  Instance* in = ownInstance(idInst);
  if (in == nullptr) return false;
  std::unique_ptr<Instance> owned;
  {
    Process& p = process();
    std::lock_guard lock(p.mutex);
    // Dropping the owner entries stops ownerOfConv and ownerOfList from finding this instance's
    // conversations and lists.
    for (const auto& [id, conv] : in->convs) p.convOwner.erase(id);
    for (const auto& [id, list] : in->lists) p.listOwner.erase(id);
    auto found = p.instances.find(idInst);
    // The instance moves into owned, so it is destroyed when the function returns, after the lock
    // is released.
    owned = std::move(found->second);
    p.instances.erase(found);
  }
  std::erase(threadInstances(), idInst);
  // Frees every data handle made for this instance, app-owned ones included.
  detail::freeInstanceData(idInst);
  return true;  // closing the sockets in the destructor ends every conversation for the partners
}

UINT DdeGetLastError(DWORD idInst) {
  Instance* in = ownInstance(idInst);
  if (in == nullptr) return DMLERR_DLL_NOT_INITIALIZED;
  // Reading the error also resets it to DMLERR_NO_ERROR.
  const UINT code = in->lastError;
  in->lastError = DMLERR_NO_ERROR;
  return code;
}

int DdeGetPumpFd(DWORD idInst) {
  Instance* in = ownInstance(idInst);
  // Returns the epoll descriptor for the caller's own event loop, or -1 when ownInstance does not
  // find the instance.
  return in ? in->epfd.get() : -1;
}

int DdePump(DWORD idInst, int timeoutMs) { return pumpInstance(idInst, timeoutMs); }

// ---- Names ----

HDDEDATA DdeNameService(DWORD idInst, HSZ hsz1, HSZ, UINT afCmd) {
  Instance* in = ownInstance(idInst);
  if (in == nullptr) return nullptr;
  if (afCmd & DNS_REGISTER) {
    const std::string service = textOf(hsz1);
    // Client-only instances may not register; that is a usage error.
    if (in->clientOnly()) {
      in->lastError = DMLERR_DLL_USAGE;
      return nullptr;
    }
    if (service.empty()) {
      in->lastError = DMLERR_INVALIDPARAMETER;
      return nullptr;
    }
    // A service this instance already registered (compared without case, code page 1252) succeeds
    // again with no second socket.
    for (const auto& r : in->registrations)
      if (platform::equalsNoCase1252(r.service, service)) return flagResult(1);
    Registration reg;
    reg.service = service;
    // The socket name is built from the service, the instance id and a counter that only rises, so
    // each registration gets a name of its own.
    reg.name = detail::registrationName(service, idInst, in->nextRegistration++);
    reg.fd = listenAbstract(reg.name, 64);
    if (!reg.fd) {
      in->lastError = DMLERR_SYS_ERROR;
      return nullptr;
    }
    reg.hsz = makeString(service);
    // The socket joins the epoll set now only if the instance is already listening.
    if (in->listening) watch(in, reg.fd.get());
    in->registrations.push_back(std::move(reg));
    return flagResult(1);
  }
  if (afCmd & DNS_UNREGISTER) {
    const std::string service = textOf(hsz1);
    // A null hsz1 matches every registration, so the call unregisters them all.
    std::erase_if(in->registrations, [&](Registration& r) {
      if (hsz1 != nullptr && !platform::equalsNoCase1252(r.service, service)) return false;
      unwatch(in, r.fd.get());  // closed as the registration goes
      if (r.hsz) freeString(r.hsz);
      return true;
    });
    return flagResult(1);
  }
  // Filtering of connects to unregistered names: every connect names a registration here.
  return flagResult(1);
}

// ---- Conversations ----

HCONV DdeConnect(DWORD idInst, HSZ hszService, HSZ hszTopic, const CONVCONTEXT*) {
  Instance* in = ownInstance(idInst);
  if (in == nullptr) return nullptr;
  in->lastError = DMLERR_NO_ERROR;
  const std::string service = textOf(hszService);
  const std::string topic = textOf(hszTopic);
  // Registrations are tried in order and the first to accept wins; each unresponsive one can add
  // up to kConnectReplyMs.
  for (const auto& name : detail::listRegistrations(service)) {
    if (const uint32_t id = connectTo(idInst, name, service, topic, false)) return convHandle(id);
  }
  // The instance is looked up again because connectTo waited.
  if ((in = ownInstance(idInst)) != nullptr) in->lastError = DMLERR_NO_CONV_ESTABLISHED;
  return nullptr;
}

bool DdeDisconnect(HCONV conv) {
  // The owner is found through the process table, so the handle alone is enough.
  Instance* in = ownerOfConv(convId(conv));
  Conversation* c = findConv(in, convId(conv));
  if (c == nullptr) return false;
  // Inside the conversation's own disconnect notice the callback may still read its string
  // handles; the conversation goes when the notice returns.
  if (c->notifying) return true;
  removeConv(in, c->id);  // closing the socket tells the partner
  return true;
}

HCONVLIST DdeConnectList(DWORD idInst, HSZ hszService, HSZ hszTopic, HCONVLIST previous, const CONVCONTEXT*) {
  Instance* in = ownInstance(idInst);
  if (in == nullptr) return nullptr;
  in->lastError = DMLERR_NO_ERROR;
  // The previous list and all its conversations are removed before the new list is built.
  if (previous != nullptr) DdeDisconnectList(previous);
  const std::string service = textOf(hszService);
  const std::string topic = textOf(hszTopic);
  std::vector<uint32_t> convs;
  for (const auto& name : detail::listRegistrations(service)) {
    // Each registration is asked for its topics, then connected once per offered topic with the
    // wild flag. Two registrations that offer two topics each give up to four conversations.
    for (const auto& offered : queryTopics(idInst, name, service, topic)) {
      if (const uint32_t id = connectTo(idInst, name, service, offered, true)) convs.push_back(id);
    }
  }
  in = ownInstance(idInst);
  if (in == nullptr) return nullptr;
  if (convs.empty()) {
    in->lastError = DMLERR_NO_CONV_ESTABLISHED;
    return nullptr;
  }
  const uint32_t listId = newId();
  for (uint32_t id : convs)
    if (Conversation* c = findConv(in, id)) c->list = listId;
  in->lists[listId] = convs;
  Process& p = process();
  std::lock_guard lock(p.mutex);
  // Recording the owner lets ownerOfList find the list from its handle.
  p.listOwner[listId] = idInst;
  return reinterpret_cast<HCONVLIST>(static_cast<uintptr_t>(listId));
}

namespace {
Instance* ownerOfList(HCONVLIST list, uint32_t* id) {
  *id = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(list));
  DWORD inst;
  {
    Process& p = process();
    std::lock_guard lock(p.mutex);
    auto found = p.listOwner.find(*id);
    if (found == p.listOwner.end()) return nullptr;
    inst = found->second;
  }
  // The process mutex is released before ownInstance is called.
  return ownInstance(inst);
}
}  // namespace

HCONV DdeQueryNextServer(HCONVLIST list, HCONV previous) {
  uint32_t listId;
  Instance* in = ownerOfList(list, &listId);
  if (in == nullptr) return nullptr;
  const auto& convs = in->lists[listId];
  auto at = convs.begin();
  // A null previous starts at the first conversation; one not in the list ends the walk. For list
  // {5, 9}: null gives 5, 5 gives 9, and 9 gives null.
  if (previous != nullptr) {
    at = std::find(convs.begin(), convs.end(), convId(previous));
    if (at == convs.end()) return nullptr;
    ++at;
  }
  return at == convs.end() ? nullptr : convHandle(*at);
}

bool DdeDisconnectList(HCONVLIST list) {
  uint32_t listId;
  Instance* in = ownerOfList(list, &listId);
  if (in == nullptr) return false;
  // The ids are copied first so the list entry can be erased after the conversations are removed.
  const std::vector<uint32_t> convs = in->lists[listId];
  for (uint32_t id : convs) removeConv(in, id);
  in->lists.erase(listId);
  Process& p = process();
  std::lock_guard lock(p.mutex);
  p.listOwner.erase(listId);
  return true;
}

UINT DdeQueryConvInfo(HCONV conv, DWORD, CONVINFO* info) {
  Instance* in = ownerOfConv(convId(conv));
  const Conversation* c = findConv(in, convId(conv));
  // A null info or a cb of 0 copies nothing and returns 0.
  if (c == nullptr || info == nullptr || info->cb == 0) return 0;
  CONVINFO full{};
  full.cb = sizeof full;
  full.hszSvcPartner = c->hszService;
  full.hszServiceReq = c->hszServiceReq;
  full.hszTopic = c->hszTopic;
  // Only the first advise's format is reported.
  full.wFmt = c->advises.empty() ? 0 : c->advises.front().fmt;
  full.wStatus = (c->terminated ? ST_TERMINATED : ST_CONNECTED) | (c->client ? ST_CLIENT : 0) |
                 (c->advises.empty() ? 0 : ST_ADVISE) | (c->local ? ST_ISLOCAL : 0) | (c->self ? ST_ISSELF : 0) |
                 (c->list != 0 ? ST_INLIST : 0);
  full.wLastError = in->lastError;
  full.hConvList = reinterpret_cast<HCONVLIST>(static_cast<uintptr_t>(c->list));
  // At most cb bytes are copied and cb is rewritten to that count; a caller passing cb = 8 gets
  // the first 8 bytes and a return of 8.
  const size_t n = std::min<size_t>(info->cb, sizeof full);
  std::memcpy(info, &full, n);
  info->cb = static_cast<DWORD>(n);
  return static_cast<UINT>(n);
}

HDDEDATA DdeClientTransaction(const uint8_t* data, DWORD cbData, HCONV conv, HSZ hszItem, UINT fmt, UINT type,
                              DWORD timeoutMs, DWORD* result) {
  if (result != nullptr) *result = 0;
  const uint32_t id = convId(conv);
  Instance* in = ownerOfConv(id);
  Conversation* c = findConv(in, id);
  if (c == nullptr) return nullptr;
  // The id is kept because in may not survive the wait; fail looks the instance up again before
  // storing the error.
  const DWORD instId = in->id;
  in->lastError = DMLERR_NO_ERROR;
  auto fail = [&](UINT code) -> HDDEDATA {
    if (Instance* i = ownInstance(instId)) i->lastError = code;
    return nullptr;
  };
  // A data handle passed in place of bytes belongs to the layer from here on.
  std::vector<uint8_t> bytes;
  // A handle passed for the data is read and freed, unless it is app-owned, before any check
  // below, so it is consumed even when the call then fails.
  if (cbData == 0xFFFFFFFF) {
    const auto handle = reinterpret_cast<HDDEDATA>(const_cast<uint8_t*>(data));
    bytes = detail::dataBytes(handle).value_or(std::vector<uint8_t>());
    if (!detail::isAppOwned(handle)) detail::freeData(handle);
  } else if (data != nullptr) {
    bytes.assign(data, data + cbData);
  }
  // Asynchronous transactions are refused, and so are transactions on server-side conversations.
  if (timeoutMs == TIMEOUT_ASYNC || !c->client) return fail(DMLERR_INVALIDPARAMETER);
  if (c->terminated) return fail(DMLERR_NO_CONV_ESTABLISHED);
  if (c->awaiting != 0) return fail(DMLERR_REENTRANCY);
  Frame request;
  request.fmt = fmt;
  request.name = textOf(hszItem);
  switch (type) {
    case XTYP_REQUEST: request.kind = Kind::Request; break;
    case XTYP_POKE: request.kind = Kind::Poke; break;
    case XTYP_EXECUTE: request.kind = Kind::Execute; break;
    // XTYP_ADVSTART is accepted with any mix of the two flags; the flags travel to the partner in
    // status.
    case XTYP_ADVSTART:
    case XTYP_ADVSTART | XTYPF_NODATA:
    case XTYP_ADVSTART | XTYPF_ACKREQ:
    case XTYP_ADVSTART | XTYPF_NODATA | XTYPF_ACKREQ:
      request.kind = Kind::AdvStart;
      request.status = type & (XTYPF_NODATA | XTYPF_ACKREQ);
      break;
    case XTYP_ADVSTOP: request.kind = Kind::AdvStop; break;
    default: return fail(DMLERR_INVALIDPARAMETER);
  }
  // Every kind except execute needs an item name.
  if (request.kind != Kind::Execute && request.name.empty()) return fail(DMLERR_INVALIDPARAMETER);
  // Only poke and execute carry the bytes; the other kinds drop them.
  if (request.kind == Kind::Poke || request.kind == Kind::Execute) request.data = std::move(bytes);
  bool ended, tooLarge = false;
  auto reply =
      exchange(instId, id, request, static_cast<int>(std::min<DWORD>(timeoutMs, 0x7FFFFFFF)), &ended, &tooLarge);
  if (tooLarge) return fail(DMLERR_MEMORY_ERROR);
  // The flag bits are stripped before mapping, so an ADVSTART with XTYPF_NODATA that times out
  // gives DMLERR_ADVACKTIMEOUT.
  if (!reply) return fail(ended ? DMLERR_NO_CONV_ESTABLISHED : timeoutError(type & ~(XTYPF_NODATA | XTYPF_ACKREQ)));
  // *result gets the partner's status even when the checks below then fail.
  if (result != nullptr) *result = reply->status;
  // Busy is checked before the ack bit, so a busy reply reports DMLERR_BUSY even without an ack.
  if (reply->status & DDE_FBUSY) return fail(DMLERR_BUSY);
  if (!(reply->status & DDE_FACK)) return fail(DMLERR_NOTPROCESSED);
  if (request.kind == Kind::Request)
    return detail::makeData(instId, std::move(reply->data), reply->fmt, request.name, false);
  // Advise bookkeeping changes only after an acked reply, on the conversation looked up again by
  // id.
  if (Conversation* done = findConv(ownInstance(instId), id)) {
    if (request.kind == Kind::AdvStart) done->advises.push_back({request.name, fmt, request.status});
    if (request.kind == Kind::AdvStop)
      std::erase_if(done->advises, [&](const Advise& a) { return platform::equalsNoCase1252(a.item, request.name); });
  }
  return flagResult(1);
}

bool DdePostAdvise(DWORD idInst, HSZ hszTopic, HSZ hszItem) {
  Instance* in = ownInstance(idInst);
  if (in == nullptr) return false;
  const std::string topic = textOf(hszTopic);
  const std::string item = textOf(hszItem);
  // Due advises are collected first, because the callbacks below may change the instance's
  // conversations.
  struct Due {
    uint32_t conv;
    Advise advise;
  };
  std::vector<Due> due;
  for (const auto& [id, c] : in->convs) {
    // Only live server-side conversations get updates; a null topic or item matches all.
    if (c->client || c->terminated) continue;
    if (hszTopic != nullptr && !platform::equalsNoCase1252(c->topic, topic)) continue;
    for (const auto& a : c->advises)
      if (hszItem == nullptr || platform::equalsNoCase1252(a.item, item)) due.push_back({id, a});
  }
  for (size_t i = 0; i < due.size(); ++i) {
    in = ownInstance(idInst);
    Conversation* c = findConv(in, due[i].conv);
    if (c == nullptr || c->terminated) continue;
    TempString itemHandle(due[i].advise.item);
    // The count of advises still due after this one is passed along with the callback.
    HDDEDATA h = callBack(in, XTYP_ADVREQ, due[i].advise.fmt, c->id, c->hszTopic, itemHandle.h, nullptr,
                          due.size() - i - 1, 0);
    // A null handle from the callback means nothing is sent for this advise.
    if (h == nullptr) continue;
    Frame f;
    f.kind = Kind::AdvData;
    f.fmt = due[i].advise.fmt;
    f.name = due[i].advise.item;
    f.data = takeData(h);
    // An advise started with XTYPF_NODATA still sends a frame, but with empty data.
    if (due[i].advise.flags & XTYPF_NODATA) f.data.clear();
    in = ownInstance(idInst);
    c = findConv(in, due[i].conv);
    // A failed send terminates that conversation; the others are still served, and the call
    // returns true.
    if (c != nullptr && !c->terminated && sendFrame(c->fd.get(), f) == Sent::Failed) terminate(in, c);
  }
  return true;
}

}  // namespace platform::dde
