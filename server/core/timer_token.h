// Timer tokens as the sources keep them: 0 stands for "no timer", so a deadline that happens to
// fall on tick 0 moves by one millisecond rather than never ending.
#pragma once

#include <cstdint>

#include "commlib/timer.h"

namespace core {

inline uint32_t startTimer(uint32_t ms) {
  const uint32_t token = TimerStart(ms);
  return token != 0 ? token : 1;
}

}  // namespace core
