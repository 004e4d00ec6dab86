/*
 * Keeps the timer-driven state for output impulses and input filtering. ImpulseTable holds a fixed
 * array of entries, each with a deadline token. record either prolongs a running entry or fills
 * the first free one, and expire writes the opposite state through the ServiceTable mapping and
 * frees the entry. InputFilter keeps two millisecond counters per filtered input: tick runs the
 * delay pass before the hold pass, and read combines those counters with the raw driver input.
 */
#include "impulse_timer.h"

#include "commlib/timer.h"
#include "service_table.h"

namespace pendra {
namespace {

// Saturates at 0 instead of wrapping: counter 30, elapsed 40 gives 0, not a value near 2^32.
uint32_t countDown(uint32_t counter, uint32_t elapsed) { return counter > elapsed ? counter - elapsed : 0; }

}  // namespace

void ImpulseTable::clear() {
  for (auto& entry : entries_) entry.deadline = 0;
}

void ImpulseTable::record(uint32_t output, uint32_t state, uint32_t deadline) {
  // 0 marks a free entry, so a deadline that falls exactly on the wrap of the tick counter is
  // kept one millisecond later rather than lost (the output would never be switched back).
  if (deadline == 0) deadline = 1;
  // One scan both looks for a running entry with the same output and state and remembers the first
  // free entry, so prolonging takes priority over filling a free entry.
  Impulse* freeEntry = nullptr;
  for (auto& entry : entries_) {
    if (entry.deadline == 0) {
      if (!freeEntry) freeEntry = &entry;
    } else if (entry.output == output && entry.state == state) {
      entry.deadline = deadline;  // the same impulse again: prolonged
      return;
    }
  }
  if (freeEntry) *freeEntry = Impulse{deadline, output, state};
}

void ImpulseTable::expire(ServiceTable& services) {
  for (auto& entry : entries_) {
    // Free entries are skipped before TimerTimeout, so token 0 is never tested.
    if (entry.deadline == 0 || !TimerTimeout(entry.deadline)) continue;
    if (const auto point = services.mapOutput(entry.output)) {
      // State 0 ends as 1, and any non-zero state (say 5) ends as 0.
      point->entry->IoServiceSetOutput(point->local, entry.state == 0 ? 1 : 0);
    }
    // Freed even when the number is unmapped now, so an entry cannot outlive its deadline.
    entry.deadline = 0;
  }
}

std::size_t ImpulseTable::running() const {
  std::size_t count = 0;
  for (const auto& entry : entries_) count += entry.deadline != 0;
  return count;
}

void InputFilter::clear() {
  delay_.fill(0);
  hold_.fill(0);
}

void InputFilter::tick(ServiceTable& services, uint32_t elapsed) {
  // The delay pass must come first: with a delay time set, holdPass takes "on" from the delay_
  // counters updated in this same tick.
  if (delayTime_ != 0) delayPass(services, elapsed);
  if (holdTime_ != 0) holdPass(services, elapsed);
}

void InputFilter::delayPass(ServiceTable& services, uint32_t elapsed) {
  for (uint32_t i = 0; i < kFilteredInputs; ++i) {
    const auto point = services.mapInput(i);
    if (!point) return;
    // An off reading reloads the full delay, and every on tick counts down. With delay 100 and 20
    // ms ticks, the counter goes 80, 60, 40, 20, 0, so the input counts as on after five unbroken
    // on ticks.
    if (point->entry->IoServiceGetInput(point->local) == 0) {
      delay_[i] = delayTime_;
    } else {
      delay_[i] = countDown(delay_[i], elapsed);
    }
  }
}

void InputFilter::holdPass(ServiceTable& services, uint32_t elapsed) {
  for (uint32_t i = 0; i < kFilteredInputs; ++i) {
    const auto point = services.mapInput(i);
    if (!point) return;
    const bool on = delayTime_ != 0 ? delay_[i] == 0 : point->entry->IoServiceGetInput(point->local) != 0;
    // While on, the hold counter is reloaded. After that it runs out: with hold 60 and 20 ms ticks
    // it goes 40, 20, 0.
    hold_[i] = on ? holdTime_ : countDown(hold_[i], elapsed);
  }
}

int InputFilter::read(ServiceTable& services, uint32_t n) const {
  const auto point = services.mapInput(n);
  if (!point) return 0;
  const auto raw = [&] { return point->entry->IoServiceGetInput(point->local); };
  if (n < kFilteredInputs) {
    if (delayTime_ != 0) {
      if (holdTime_ == 0) return delay_[n] == 0 ? 1 : 0;
      // A raw-on input reads its delayed state, so it reads 0 until the delay has run out, even
      // while hold_ is still non-zero.
      if (raw() != 0) return delay_[n] == 0 ? 1 : 0;
      return hold_[n] != 0 ? 1 : 0;
    }
    if (holdTime_ != 0) return hold_[n] != 0 ? 1 : 0;
  }
  // Inputs from 1024 on, or both times 0, pass through raw.
  return raw();
}

}  // namespace pendra
