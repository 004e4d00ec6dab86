// The server side of the layer: accepting partners, answering connects and wild connects, and
// serving the transactions of conversations partners opened to this instance.
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

#include "dde_instance.h"
#include "platform/text.h"

namespace platform::dde::detail {
namespace {

uint32_t serveTransaction(Instance* in, Conversation* c, const Frame& f, Frame& reply) {
  const uint32_t id = c->id;
  TempString item(f.name);
  switch (f.kind) {
    case Kind::Request: {
      if (in->afCmd & CBF_FAIL_REQUESTS) return DDE_FNOTPROCESSED;
      HDDEDATA h = callBack(in, XTYP_REQUEST, f.fmt, id, c->hszTopic, item.h, nullptr, 0, 0);
      if (h == nullptr) return DDE_FNOTPROCESSED;
      auto bytes = detail::dataBytes(h);
      if (!bytes) return DDE_FNOTPROCESSED;
      reply.data = takeData(h);
      return DDE_FACK;
    }
    case Kind::Poke:
    case Kind::Execute: {
      const bool poke = f.kind == Kind::Poke;
      if (in->afCmd & (poke ? CBF_FAIL_POKES : CBF_FAIL_EXECUTES)) return DDE_FNOTPROCESSED;
      HDDEDATA data = detail::makeData(in->id, f.data, f.fmt, f.name, false);
      const HDDEDATA r = callBack(in, poke ? XTYP_POKE : XTYP_EXECUTE, f.fmt, id, c->hszTopic,
                                  poke ? item.h : nullptr, data, 0, 0);
      detail::freeData(data);
      return static_cast<uint32_t>(resultValue(r) & (DDE_FACK | DDE_FBUSY));
    }
    case Kind::AdvStart: {
      if (in->afCmd & CBF_FAIL_ADVISES) return DDE_FNOTPROCESSED;
      const DWORD instId = in->id;
      if (callBack(in, XTYP_ADVSTART, f.fmt, id, c->hszTopic, item.h, nullptr, 0, 0) == nullptr)
        return DDE_FNOTPROCESSED;
      c = findConv(ownInstance(instId), id);
      if (c == nullptr) return DDE_FNOTPROCESSED;
      std::erase_if(c->advises, [&](const Advise& a) {
        return platform::equalsNoCase1252(a.item, f.name) && a.fmt == f.fmt;
      });
      c->advises.push_back({f.name, f.fmt, f.status});
      return DDE_FACK;
    }
    case Kind::AdvStop: {
      const auto before = c->advises.size();
      std::erase_if(c->advises, [&](const Advise& a) { return platform::equalsNoCase1252(a.item, f.name); });
      if (c->advises.size() == before) return DDE_FNOTPROCESSED;
      callBack(in, XTYP_ADVSTOP, f.fmt, id, c->hszTopic, item.h, nullptr, 0, 0);
      return DDE_FACK;
    }
    default:
      return DDE_FNOTPROCESSED;
  }
}

void handleConvFrame(Instance* in, Conversation* c, Frame& f) {
  if (c->client) {
    if (f.kind == Kind::Reply) {
      if (c->awaiting != 0 && f.seq == c->awaiting) c->reply = std::move(f);
      return;
    }
    if (f.kind == Kind::AdvData) {
      TempString item(f.name);
      HDDEDATA data = detail::makeData(in->id, std::move(f.data), f.fmt, f.name, false);
      callBack(in, XTYP_ADVDATA, f.fmt, c->id, c->hszTopic, item.h, data, 0, 0);
      detail::freeData(data);
    }
    return;
  }
  const uint32_t id = c->id;
  const DWORD instId = in->id;
  Frame reply = replyTo(f, 0);
  reply.status = serveTransaction(in, c, f, reply);
  // The callback may have ended the conversation or the instance.
  in = ownInstance(instId);
  c = findConv(in, id);
  if (c == nullptr || c->terminated) return;
  Sent sent = sendFrame(c->fd.get(), reply);
  if (sent == Sent::TooLarge) {
    // Data too large to carry: the client hears "not processed" rather than nothing.
    reply.data.clear();
    reply.status = DDE_FNOTPROCESSED;
    sent = sendFrame(c->fd.get(), reply);
  }
  if (sent != Sent::Ok) terminate(in, c);
}

// A peer that reached one of our registrations and asks for a conversation.
void handleConnect(Instance* in, const PendingPeer& peer, const Frame& f) {
  const bool self = f.pid == static_cast<uint32_t>(::getpid()) && f.inst == in->id;
  auto conv = std::make_unique<Conversation>();
  conv->fd.reset(peer.fd);
  conv->self = self;
  conv->local = f.pid == static_cast<uint32_t>(::getpid());
  conv->topic = f.name;
  conv->service = peer.service;
  conv->hszTopic = makeString(f.name);
  conv->hszService = makeString(peer.service);
  conv->hszServiceReq = makeString(std::string(f.data.begin(), f.data.end()));
  bool accept = false;
  if (f.flags & kFlagWild) {
    accept = true;
  } else if (!(in->afCmd & CBF_FAIL_CONNECTIONS) && !(self && (in->afCmd & CBF_FAIL_SELFCONNECTIONS))) {
    const DWORD instId = in->id;
    accept = callBack(in, XTYP_CONNECT, 0, 0, conv->hszTopic, conv->hszService, nullptr, 0, self) != nullptr;
    in = ownInstance(instId);
    if (in == nullptr) return;
  }
  Frame reply;
  reply.kind = Kind::Reply;
  reply.seq = f.seq;
  reply.status = accept ? 1 : 0;
  reply.pid = static_cast<uint32_t>(::getpid());
  reply.inst = in->id;
  reply.name = peer.service;
  if (!accept) {
    sendFrame(peer.fd, reply);
    return;  // the conversation's destructor closes the socket
  }
  Conversation* c = addConv(in, std::move(conv));
  if (sendFrame(c->fd.get(), reply) != Sent::Ok) {
    removeConv(in, c->id);
    return;
  }
  if (!(in->afCmd & CBF_SKIP_CONNECT_CONFIRMS))
    callBack(in, XTYP_CONNECT_CONFIRM, 0, c->id, c->hszTopic, c->hszService, nullptr, 0, self);
}

// A wild connect: the peer asks which topics we offer; the answer lists them, NUL-separated.
void handleWildConnect(Instance* in, const PendingPeer& peer, const Frame& f) {
  const bool self = f.pid == static_cast<uint32_t>(::getpid()) && f.inst == in->id;
  Frame reply;
  reply.kind = Kind::Reply;
  reply.seq = f.seq;
  reply.status = 1;
  reply.name = peer.service;
  if (!(in->afCmd & CBF_FAIL_CONNECTIONS) && !(self && (in->afCmd & CBF_FAIL_SELFCONNECTIONS))) {
    TempString topic(f.name);
    TempString service(std::string(f.data.begin(), f.data.end()));
    HDDEDATA h = callBack(in, XTYP_WILDCONNECT, 0, 0, topic.h, service.h, nullptr, 0, self);
    if (h != nullptr) {
      const auto bytes = takeData(h);
      for (size_t at = 0; at + sizeof(HSZPAIR) <= bytes.size(); at += sizeof(HSZPAIR)) {
        HSZPAIR pair;
        std::memcpy(&pair, bytes.data() + at, sizeof pair);
        if (pair.hszSvc == nullptr && pair.hszTopic == nullptr) break;
        const std::string name = textOf(pair.hszTopic);
        if (name.empty()) continue;
        reply.data.insert(reply.data.end(), name.begin(), name.end());
        reply.data.push_back(0);
      }
    }
  }
  sendFrame(peer.fd, reply);
  ::close(peer.fd);
}

void handlePending(Instance* in, int fd) {
  Frame f;
  const Received r = receiveFrame(fd, f);
  if (r == Received::Nothing) return;
  const PendingPeer peer = in->pending[fd];
  unwatch(in, fd);
  in->pending.erase(fd);
  if (r == Received::Closed || (f.kind != Kind::Connect && f.kind != Kind::WildConnect)) {
    ::close(fd);
    return;
  }
  if (f.kind == Kind::Connect)
    handleConnect(in, peer, f);
  else
    handleWildConnect(in, peer, f);
}

}  // namespace

void handleFd(DWORD instId, int fd) {
  Instance* in = ownInstance(instId);
  if (in == nullptr) return;
  for (const auto& reg : in->registrations) {
    if (reg.fd.get() != fd) continue;
    const int peer = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer >= 0) {
      in->pending[peer] = PendingPeer{peer, reg.service};
      watch(in, peer);
    }
    return;
  }
  if (in->pending.count(fd)) {
    handlePending(in, fd);
    return;
  }
  auto byFd = in->convByFd.find(fd);
  if (byFd == in->convByFd.end()) return;
  Conversation* c = findConv(in, byFd->second);
  if (c == nullptr) return;
  Frame f;
  const Received r = receiveFrame(fd, f);
  if (r == Received::Closed) terminate(in, c);
  if (r == Received::Ok) handleConvFrame(in, c, f);
}

}  // namespace platform::dde::detail
