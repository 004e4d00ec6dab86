// Timer tokens as callers keep them who let 0 stand for "no timer runs": a deadline that happens
// to fall on tick 0 moves by one millisecond rather than never ending (or never being started).
// C++ only, beside the C timer family of timer.h.
#pragma once

#include <stdint.h>

#include "commlib/timer.h"

// TimerStart(periodMs), but never 0.
inline uint32_t TimerStartToken(uint32_t periodMs) {
  const uint32_t token = TimerStart(periodMs);
  return token != 0 ? token : 1;
}
