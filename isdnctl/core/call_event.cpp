/*
 * Holds pending call events in a FIFO of at most kLimit entries. push refuses once full, take
 * returns the oldest or nothing, dropCall removes one PLCI's pending events, and kinds lists their
 * letters in order.
 */
#include "isdnctl/call_event.h"

#include <algorithm>

namespace quandel {

bool CallEventQueue::push(CallEvent event) {
  if (events_.size() >= kLimit) return false;
  events_.push_back(std::move(event));
  return true;
}

std::optional<CallEvent> CallEventQueue::take() {
  if (events_.empty()) return std::nullopt;
  CallEvent event = std::move(events_.front());
  events_.pop_front();
  return event;
}

void CallEventQueue::dropCall(int32_t plci) {
  // Only kinds R, M and F are removed; other kinds for that PLCI stay queued.
  std::erase_if(events_, [plci](const CallEvent& e) {
    return e.plci == plci && (e.kind == 'R' || e.kind == 'M' || e.kind == 'F');
  });
}

std::string CallEventQueue::kinds() const {
  std::string text;
  for (const CallEvent& e : events_) text.push_back(e.kind);
  return text;
}

}  // namespace quandel
