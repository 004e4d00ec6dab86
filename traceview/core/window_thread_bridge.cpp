/*
 * Hands calls from other threads to the window thread. A caller wraps its work in a Call on its
 * own stack, queues a pointer to it, wakes the window thread and blocks until the work has run or
 * the bridge is closed. dispatchPending runs queued calls in order outside the lock, and close
 * releases every waiter.
 */
#include "traceview/trace_window.h"

WindowThreadBridge::WindowThreadBridge(TraceWindow& target, std::function<void()> wake)
    : target_(target), wake_(std::move(wake)) {}

// Returns true only if the window thread ran the call.
bool WindowThreadBridge::hand(Call& call) {
  std::unique_lock lock(mutex_);
  if (closed_) return false;
  pending_.push_back(&call);
  lock.unlock();
  if (wake_) wake_();
  lock.lock();
  doneChanged_.wait(lock, [&] { return call.done || closed_; });
  if (call.done) return true;
  // Closed before the window thread took it: withdraw it, since it lives on our stack.
  std::erase(pending_, &call);
  return false;
}

uint32_t WindowThreadBridge::traceCommand(uint32_t command, uint32_t value) {
  uint32_t result = 0;
  Call call{[&] { result = target_.traceCommand(command, value); }};
  // A closed bridge yields 0 here and false from copyData.
  return hand(call) ? result : 0;
}

bool WindowThreadBridge::copyData(uint32_t kind, std::span<const uint8_t> data) {
  bool result = false;
  Call call{[&] { result = target_.copyData(kind, data); }};
  return hand(call) && result;
}

void WindowThreadBridge::batch(const std::function<void(TraceWindow&)>& work) {
  Call call{[&] { work(target_); }};
  hand(call);
}

void WindowThreadBridge::dispatchPending() {
  std::unique_lock lock(mutex_);
  // Calls still queued after close are not run; their callers withdraw them.
  while (!pending_.empty() && !closed_) {
    Call* call = pending_.front();
    pending_.pop_front();
    lock.unlock();
    call->run();
    lock.lock();
    // Set under the lock after run, so a waiter woken by done sees the result written.
    call->done = true;
    doneChanged_.notify_all();
  }
}

void WindowThreadBridge::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  doneChanged_.notify_all();
}
