// Ways for a test to crash on purpose, as a faulty program would. For tests only.
#pragma once

#include <cstdint>

namespace platform::testing {

// Stores to an address the test chooses.
[[gnu::noinline]] inline void touch(uintptr_t address) {
  volatile uintptr_t where = address;
  *reinterpret_cast<volatile int*>(where) = 1;
}

// Never reached; keeps the compiler from proving the recursion endless.
inline volatile int recursionLimit = 1 << 30;

// Recurses until the stack runs out; the frame is used after the call, so it is no tail call.
[[gnu::noinline]] inline int overflowStack(int depth) {
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  if (depth >= recursionLimit) return 0;
  return overflowStack(depth + 1) + frame[0];
}

}  // namespace platform::testing
