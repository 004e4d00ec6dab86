/*
 * Tests that a connection point delivers events to advised sinks, refuses unknown interfaces and
 * null or mismatched sinks, and keeps a sink alive through a raise during which it is unadvised.
 * Source acts as the container: FindConnectionPoint maps only kEvents to its single
 * ConnectionPoint. Its raise fans an event out through fire, which hands each advised sink to the
 * lambda as an Events reference. Sink records every Changed call, so each test compares the
 * sequence a sink saw.
 */
#include "platform/connection_point.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace platform;

const Guid kEvents = guidFromString("{6F1C2A10-0000-4000-8000-00000000C001}");
const Guid kOtherEvents = guidFromString("{6F1C2A10-0000-4000-8000-00000000C002}");

class Events {
 public:
  virtual void Changed(const std::string& what) = 0;

 protected:
  ~Events() = default;
};

class Sink : public ComObject, public Events {
 public:
  HRESULT QueryInterface(const Guid& iid) override { return iid == kEvents ? S_OK : E_NOINTERFACE; }
  HRESULT Invoke(int32_t, std::span<const Variant>, Variant&) override { return DISP_E_MEMBERNOTFOUND; }
  // Returns the Events base only for kEvents and null otherwise, so the sink can be reached as
  // Events only under that interface id.
  void* customInterface(const Guid& iid) override { return iid == kEvents ? static_cast<Events*>(this) : nullptr; }
  void Changed(const std::string& what) override { seen.push_back(what); }
  std::vector<std::string> seen;
};

class Source : public ConnectionPointContainer {
 public:
  HRESULT FindConnectionPoint(const Guid& iid, ConnectionPoint*& point) override {
    // Any other id gives a null point and CONNECT_E_NOCONNECTION, which RefusesWhatCannotConnect
    // expects for kOtherEvents.
    point = iid == kEvents ? &events : nullptr;
    return point ? S_OK : CONNECT_E_NOCONNECTION;
  }
  void raise(const std::string& what) {
    events.fire<Events>([&](Events& sink) { sink.Changed(what); });
  }
  ConnectionPoint events{kEvents};
};

TEST(ConnectionPoint, AdvisedSinksReceiveEventsUntilUnadvised) {
  Source source;
  auto first = std::make_shared<Sink>();
  auto second = std::make_shared<Sink>();
  uint32_t firstCookie = 0, secondCookie = 0;
  ASSERT_EQ(S_OK, connectionAdvise(source, kEvents, first, firstCookie));
  ASSERT_EQ(S_OK, connectionAdvise(source, kEvents, second, secondCookie));
  EXPECT_NE(firstCookie, secondCookie);
  source.raise("a");
  // Once first is unadvised only second receives "b". Unadvising the same cookie again fails with
  // CONNECT_E_NOCONNECTION, so a removed cookie is no longer known.
  EXPECT_EQ(S_OK, connectionUnadvise(source, kEvents, firstCookie));
  source.raise("b");
  EXPECT_EQ(std::vector<std::string>{"a"}, first->seen);
  EXPECT_EQ((std::vector<std::string>{"a", "b"}), second->seen);
  EXPECT_EQ(CONNECT_E_NOCONNECTION, connectionUnadvise(source, kEvents, firstCookie));
}

TEST(ConnectionPoint, RefusesWhatCannotConnect) {
  Source source;
  uint32_t cookie = 0;
  EXPECT_EQ(CONNECT_E_NOCONNECTION, connectionAdvise(source, kOtherEvents, std::make_shared<Sink>(), cookie));
  // A null sink is refused with CONNECT_E_CANNOTCONNECT rather than stored.
  EXPECT_EQ(CONNECT_E_CANNOTCONNECT, connectionAdvise(source, kEvents, nullptr, cookie));
  ConnectionPoint other(kOtherEvents);
  // A point for kOtherEvents refuses a Sink, whose QueryInterface answers only kEvents, and count
  // stays 0, so nothing was kept.
  EXPECT_EQ(CONNECT_E_CANNOTCONNECT, other.Advise(std::make_shared<Sink>(), cookie));
  EXPECT_EQ(0u, other.count());
}

TEST(ConnectionPoint, ASinkUnadvisedDuringARaiseStaysAliveForThatCall) {
  Source source;
  auto sink = std::make_shared<Sink>();
  std::weak_ptr<Sink> watch = sink;
  uint32_t cookie = 0;
  ASSERT_EQ(S_OK, source.events.Advise(sink, cookie));
  // After reset the connection point holds the only reference, so watch tracks exactly when the
  // point lets the sink go.
  sink.reset();
  source.events.fire<Events>([&](Events& target) {
    // Unadvising inside the callback must not free the sink yet: watch is still live and Changed
    // on target runs on a valid object, and the sink expires only after fire returns.
    EXPECT_EQ(S_OK, source.events.Unadvise(cookie));
    EXPECT_FALSE(watch.expired());
    target.Changed("late");
  });
  EXPECT_TRUE(watch.expired());
}

}  // namespace
