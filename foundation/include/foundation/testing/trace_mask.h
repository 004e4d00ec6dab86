// Test support: the trace client never waits for the viewer's reply to its mask query; a later
// call takes it. A test that needs the mask before it goes on asks until it has come.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace foundation::testing {

// Calls mask() (GetMask of a client, or TraceGetMask) until it returns want, a millisecond
// apart and at most 5 s; returns what it got last. advance (may be empty) runs before each
// repeat, for tests whose fake tick source must move for the client to ask again.
template <typename Mask, typename Advance>
uint32_t awaitTraceMask(Mask mask, uint32_t want, Advance advance) {
  uint32_t got = mask();
  for (int i = 0; i < 5000 && got != want; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    advance();
    got = mask();
  }
  return got;
}

template <typename Mask>
uint32_t awaitTraceMask(Mask mask, uint32_t want) {
  return awaitTraceMask(mask, want, [] {});
}

}  // namespace foundation::testing
