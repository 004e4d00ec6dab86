// Connection points: how an object raises events to sinks that its clients hand it, as the
// original platform's IConnectionPointContainer and IConnectionPoint do. A source keeps one
// ConnectionPoint for each event interface it raises; a client advises a sink object that
// implements that interface and keeps the cookie to unadvise it again.
//
// A source may raise events on any thread, also while other threads advise and unadvise: it
// takes a snapshot of the sinks (which keeps each sink object alive) and calls them outside
// every lock. So a sink may still be called once by a raise that began before its Unadvise;
// whatever a sink points at must outlive that call (give the sink shared ownership of it).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/com.h"

namespace platform {

inline constexpr HRESULT CONNECT_E_NOCONNECTION = hresult(0x80040200);
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = hresult(0x80040202);

// The sinks of one event interface of one source object. Any thread.
class ConnectionPoint {
 public:
  explicit ConnectionPoint(const Guid& iid) : iid_(iid) {}
  ConnectionPoint(const ConnectionPoint&) = delete;
  ConnectionPoint& operator=(const ConnectionPoint&) = delete;

  const Guid& iid() const { return iid_; }
  // Adds a sink; CONNECT_E_CANNOTCONNECT when it is null or does not implement the interface
  // (QueryInterface and customInterface).
  HRESULT Advise(std::shared_ptr<ComObject> sink, uint32_t& cookie);
  // CONNECT_E_NOCONNECTION for a cookie that is not advised.
  HRESULT Unadvise(uint32_t cookie);
  // The sinks advised now.
  std::vector<std::shared_ptr<ComObject>> sinks() const;
  size_t count() const;

  // Calls call(Interface&) for each sink advised now, outside the lock.
  template <class Interface, class Call>
  void fire(Call&& call) const {
    for (const auto& sink : sinks()) {
      if (auto* target = static_cast<Interface*>(sink->customInterface(iid_))) call(*target);
    }
  }

 private:
  const Guid iid_;
  mutable std::mutex mutex_;
  std::vector<std::pair<uint32_t, std::shared_ptr<ComObject>>> sinks_;
  uint32_t nextCookie_ = 1;
};

// What a source object offers to find its connection points.
class ConnectionPointContainer {
 public:
  // CONNECT_E_NOCONNECTION when the object raises no such events.
  virtual HRESULT FindConnectionPoint(const Guid& iid, ConnectionPoint*& point) = 0;

 protected:
  ~ConnectionPointContainer() = default;
};

// Finds source's connection point for iid and advises the sink there, or unadvises the cookie.
HRESULT connectionAdvise(ConnectionPointContainer& source, const Guid& iid, std::shared_ptr<ComObject> sink,
                         uint32_t& cookie);
HRESULT connectionUnadvise(ConnectionPointContainer& source, const Guid& iid, uint32_t cookie);

}  // namespace platform
