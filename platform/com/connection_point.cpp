/*
 * Keeps the sinks of one event interface as cookie and sink pairs behind a mutex. Advise checks a
 * sink and hands it a new cookie, Unadvise removes a sink by its cookie, and sinks() copies the
 * list so that fire can call each sink outside the lock. The free functions ask a container for
 * the point of an interface, then advise or unadvise there.
 */
#include "platform/connection_point.h"

#include <algorithm>

namespace platform {

HRESULT ConnectionPoint::Advise(std::shared_ptr<ComObject> sink, uint32_t& cookie) {
  // Both checks are needed because fire casts the customInterface pointer, so a sink that only
  // answers QueryInterface would never be called.
  if (!sink || sink->QueryInterface(iid_) != S_OK || sink->customInterface(iid_) == nullptr)
    return CONNECT_E_CANNOTCONNECT;
  std::lock_guard lock(mutex_);
  // Cookies start at 1 and grow by one on each Advise, so two sinks never share a cookie.
  cookie = nextCookie_++;
  sinks_.emplace_back(cookie, std::move(sink));
  return S_OK;
}

HRESULT ConnectionPoint::Unadvise(uint32_t cookie) {
  std::shared_ptr<ComObject> released;  // released after the lock: its destructor may unadvise too
  {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(sinks_.begin(), sinks_.end(), [&](const auto& s) { return s.first == cookie; });
    if (found == sinks_.end()) return CONNECT_E_NOCONNECTION;
    released = std::move(found->second);
    sinks_.erase(found);
  }
  return S_OK;
}

std::vector<std::shared_ptr<ComObject>> ConnectionPoint::sinks() const {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<ComObject>> out;
  out.reserve(sinks_.size());
  // Each shared_ptr copy keeps its sink alive while the caller walks the snapshot, even if
  // Unadvise runs meanwhile.
  for (const auto& s : sinks_) out.push_back(s.second);
  return out;
}

size_t ConnectionPoint::count() const {
  std::lock_guard lock(mutex_);
  return sinks_.size();
}

HRESULT connectionAdvise(ConnectionPointContainer& source, const Guid& iid, std::shared_ptr<ComObject> sink,
                         uint32_t& cookie) {
  ConnectionPoint* point = nullptr;
  const HRESULT hr = source.FindConnectionPoint(iid, point);
  // A container that succeeds but hands back no point is still reported as CONNECT_E_NOCONNECTION.
  if (failed(hr) || point == nullptr) return failed(hr) ? hr : CONNECT_E_NOCONNECTION;
  return point->Advise(std::move(sink), cookie);
}

HRESULT connectionUnadvise(ConnectionPointContainer& source, const Guid& iid, uint32_t cookie) {
  ConnectionPoint* point = nullptr;
  const HRESULT hr = source.FindConnectionPoint(iid, point);
  if (failed(hr) || point == nullptr) return failed(hr) ? hr : CONNECT_E_NOCONNECTION;
  return point->Unadvise(cookie);
}

}  // namespace platform
