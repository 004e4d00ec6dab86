// Timer tokens: the cheap way every deliverable waits for a number of milliseconds without a
// window timer or a thread. A caller asks for a deadline, keeps it as a plain 32-bit number (the
// token: the tick at which the period ends) and polls whether it has passed. Tokens need no
// release and may be copied freely; all arithmetic on them is modulo 2^32, so the wrap of the
// tick counter after about 49.7 days is harmless.
//
// Each shared object that links this library carries its own copy of the functions and of the
// frozen-time state (the libraries are linked with -Bsymbolic), and exports the six names.
//
// Thread safety: every function may be called on any thread. Freezing is module-wide: a
// TimerLock on one thread affects TimerTimeout on every thread of the same module.
#pragma once

#include <stdint.h>

// Marks a function that a shared object linking this library exports under its plain C name.
#define COMMLIB_TIMER_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Returns the token for a period of periodMs milliseconds from now (the live tick, even while
// time is frozen). The timer's resolution of 55 ms is added to every period and the result lasts
// at least 110 ms: TimerStart(0) and TimerStart(55) give now + 110, TimerStart(1000) now + 1055.
// Periods whose lengthened value reaches 2^31 give now + 0x7FFFFFFF, the longest deadline the
// expiry test can still tell apart; the sum is taken modulo 2^32, so 0xFFFFFFFF gives now + 110.
COMMLIB_TIMER_API uint32_t TimerStart(uint32_t periodMs);

// Returns token + periodMs (modulo 2^32) with nothing added and no minimum: the next period of a
// cyclic timer, without drift.
COMMLIB_TIMER_API uint32_t TimerStartInterval(uint32_t token, uint32_t periodMs);

// Returns 1 when the deadline has been reached, else 0. "Now" is the frozen tick while time is
// frozen, else the live tick. A deadline counts as reached from the tick it names until 2^31 ms
// (about 24.8 days) later, across the wrap of the counter. Token 0 is judged like any other;
// callers that keep 0 to mean "no timer runs" test for it themselves.
COMMLIB_TIMER_API int32_t TimerTimeout(uint32_t token);

// Freezes the time that TimerTimeout sees at the current tick, so that a group of tests all
// judge against one instant. Returns the frozen tick.
COMMLIB_TIMER_API uint32_t TimerLock(void);

// Returns TimerTimeout to live time.
COMMLIB_TIMER_API void TimerUnlock(void);

// Returns the resolution in milliseconds: 55.
COMMLIB_TIMER_API uint32_t TimerGetResolution(void);

#ifdef __cplusplus
}
#endif
