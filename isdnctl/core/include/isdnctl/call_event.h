// The event queue of a connection: single characters that tell the owner what happened ('R'
// incoming call, 'M' data call, 'F' fax call, 'H' released, DTMF digits), oldest first. An
// incoming call's event carries the numbers and the CIP value of that call, taken when the call
// arrived: calls close together are taken one by one later, each with its own numbers, however
// many others came meanwhile.
//
// Owned by its connection on the control's window thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace quandel {

struct CallEvent {
  char kind = '\0';
  int32_t plci = -1;  // the call it belongs to, -1 for none
  std::string callingNumber{};
  std::string calledNumber{};
  uint16_t cip = 0;
};

class CallEventQueue {
 public:
  // The owner takes one call per 250 ms tick; this many events (calls and their releases) make
  // half a minute of reports and more. A flood beyond it loses its newest events.
  static constexpr size_t kLimit = 256;

  // Queues the event; false, and the event is dropped, when the queue is full.
  bool push(CallEvent event);
  // The oldest event, taken off the queue.
  std::optional<CallEvent> take();
  // Takes the calls' own events (their 'R', 'M' and 'F') of that call off the queue, so that a
  // call that ends before it was taken is not reported while the others keep theirs.
  void dropCall(int32_t plci);
  void clear() { events_.clear(); }

  bool empty() const { return events_.empty(); }
  size_t size() const { return events_.size(); }
  // The oldest and the newest event character, 0 when there is none.
  char first() const { return events_.empty() ? '\0' : events_.front().kind; }
  char last() const { return events_.empty() ? '\0' : events_.back().kind; }
  // The event characters, oldest first.
  std::string kinds() const;

 private:
  std::deque<CallEvent> events_;
};

}  // namespace quandel
