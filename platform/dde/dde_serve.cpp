// The server side of the layer: accepting partners, answering connects and wild connects, and
// serving the transactions of conversations partners opened to this instance.
#include <errno.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

#include "dde_instance.h"
#include "dde_names.h"
#include "platform/clock.h"
#include "platform/peer_credentials.h"
#include "platform/text.h"

namespace platform::dde::detail {
namespace {

// Whether tick now has reached deadline; ticks wrap at 2^32.
bool reached(uint32_t now, uint32_t deadline) { return static_cast<int32_t>(now - deadline) >= 0; }

// Takes the offer of topic that this instance made to process pid on service, when it is still
// open; each offer admits one connect.
bool takeWildOffer(Instance* in, pid_t pid, const std::string& service, const std::string& topic) {
  const uint32_t now = platform::tickCount();
  const auto offer = std::find_if(in->wildOffers.begin(), in->wildOffers.end(), [&](const WildOffer& o) {
    return o.pid == pid && !reached(now, o.deadline) && platform::equalsNoCase1252(o.service, service) &&
           platform::equalsNoCase1252(o.topic, topic);
  });
  if (offer == in->wildOffers.end()) return false;
  in->wildOffers.erase(offer);
  return true;
}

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

// A peer that reached one of our registrations and asks for a conversation. Whether it is this
// instance itself and whether it may skip the application's consent (a connect to a topic we
// offered it in a wild connect) are decided here, from what the kernel says about the peer and
// what this instance offered, never from the flags the peer sends.
void handleConnect(Instance* in, const PendingPeer& peer, const Frame& f) {
  const bool local = peer.pid == ::getpid();
  // Inside this process the instance number comes from our own code.
  const bool self = local && f.inst == in->id;
  const bool offered = (f.flags & kFlagWild) && takeWildOffer(in, peer.pid, peer.service, f.name);
  auto conv = std::make_unique<Conversation>();
  conv->fd.reset(peer.fd);
  conv->self = self;
  conv->local = local;
  conv->topic = f.name;
  conv->service = peer.service;
  conv->hszTopic = makeString(f.name);
  conv->hszService = makeString(peer.service);
  conv->hszServiceReq = makeString(std::string(f.data.begin(), f.data.end()));
  bool accept = false;
  if (offered) {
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
  const bool self = peer.pid == ::getpid() && f.inst == in->id;
  const DWORD instId = in->id;
  Frame reply;
  reply.kind = Kind::Reply;
  reply.seq = f.seq;
  reply.status = 1;
  reply.name = peer.service;
  if (!(in->afCmd & CBF_FAIL_CONNECTIONS) && !(self && (in->afCmd & CBF_FAIL_SELFCONNECTIONS))) {
    TempString topic(f.name);
    TempString service(std::string(f.data.begin(), f.data.end()));
    HDDEDATA h = callBack(in, XTYP_WILDCONNECT, 0, 0, topic.h, service.h, nullptr, 0, self);
    in = ownInstance(instId);
    if (in == nullptr) {
      if (h != nullptr) takeData(h);
      ::close(peer.fd);
      return;
    }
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
        if (in->wildOffers.size() >= kMaxWildOffers) in->wildOffers.erase(in->wildOffers.begin());
        in->wildOffers.push_back({peer.pid, peer.service, name, platform::tickCount() + kWildOfferMs});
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
  const PendingPeer peer = in->pending.at(fd);
  unwatch(in, fd);
  in->pending.erase(fd);
  serveTimers(in);  // a slot is free again
  if (r == Received::Closed || (f.kind != Kind::Connect && f.kind != Kind::WildConnect)) {
    ::close(fd);
    return;
  }
  if (f.kind == Kind::Connect)
    handleConnect(in, peer, f);
  else
    handleWildConnect(in, peer, f);
}

// Takes one partner from a registration's backlog.
void acceptPeer(Instance* in, const Registration& reg) {
  const int fd = ::accept4(reg.fd.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (fd < 0) {
    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
      // The partner stays in the backlog; until descriptors are free again the listening
      // socket stays readable, so stop watching it for a moment instead of spinning.
      in->acceptPaused = true;
      in->acceptResumeAt = platform::tickCount() + kAcceptPauseMs;
      serveTimers(in);
    }
    return;
  }
  const auto peer = admitPeer(fd, PeerRole::kClient, "DDE", reg.name);
  if (!peer) {
    ::close(fd);
    return;
  }
  in->pending[fd] = PendingPeer{fd, reg.service, platform::tickCount() + kPendingConnectMs, peer->pid};
  watch(in, fd);
  if (in->pending.size() >= kMaxPendingPeers) serveTimers(in);
}

}  // namespace

void setListening(Instance* in, bool on) {
  if (in->listening == on) return;
  in->listening = on;
  for (const auto& reg : in->registrations) {
    if (on)
      watch(in, reg.fd.get());
    else
      unwatch(in, reg.fd.get());
  }
}

void serveTimers(Instance* in) {
  const uint32_t now = platform::tickCount();
  for (auto it = in->pending.begin(); it != in->pending.end();) {
    if (reached(now, it->second.deadline)) {
      unwatch(in, it->first);
      ::close(it->first);
      it = in->pending.erase(it);
    } else {
      ++it;
    }
  }
  std::erase_if(in->wildOffers, [now](const WildOffer& o) { return reached(now, o.deadline); });
  if (in->acceptPaused && reached(now, in->acceptResumeAt)) in->acceptPaused = false;
  setListening(in, !in->acceptPaused && in->pending.size() < kMaxPendingPeers);

  if (!in->timerFd) return;
  std::optional<uint32_t> next;
  auto consider = [&](uint32_t deadline) {
    const uint32_t left = reached(now, deadline) ? 0 : deadline - now;
    if (!next || left < *next) next = left;
  };
  for (const auto& [fd, peer] : in->pending) consider(peer.deadline);
  if (in->acceptPaused) consider(in->acceptResumeAt);
  itimerspec when{};  // all zero disarms
  if (next) {
    const uint32_t ms = std::max<uint32_t>(*next, 1);
    when.it_value.tv_sec = ms / 1000;
    when.it_value.tv_nsec = static_cast<long>(ms % 1000) * 1000000;
  }
  ::timerfd_settime(in->timerFd.get(), 0, &when, nullptr);
}

void handleFd(DWORD instId, int fd) {
  Instance* in = ownInstance(instId);
  if (in == nullptr) return;
  if (fd == in->timerFd.get()) {
    uint64_t expirations;
    while (::read(fd, &expirations, sizeof expirations) > 0) {
    }
    serveTimers(in);
    return;
  }
  for (const auto& reg : in->registrations) {
    if (reg.fd.get() != fd) continue;
    // An event reported in the same batch as the one that stopped the listening still waits.
    if (in->listening) acceptPeer(in, reg);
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
