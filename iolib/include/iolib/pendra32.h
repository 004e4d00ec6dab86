// Pendra32: numbered digital inputs and outputs over up to twenty I/O-service drivers.
//
// Drivers (".IOS" shared objects, see io_service.h) lie in the folder of libpendra32.so, or in
// $PENDRA32_DIR when that is set; so does the configuration file MIRK.CFG:
//   [Pendra]   Service1 .. Service20   driver names in load order (the first empty one ends the list)
//   [Settings] InputDelayTime, InputMonoTime   input switch-on delay and hold time, ms (0 = off)
// Inputs and outputs are numbered separately from 0 across the loaded drivers in that order.
//
// Contract of every export: no export fails loudly. A call on a point that no loaded driver
// carries, or on an invalid service handle, returns the neutral value named in its comment and
// never reaches a driver.
//
// Threads: the library has no lock and no thread of its own. All exports, and the library's
// 20 ms timer (ImpulseTimerProc), belong to the thread that loaded the library.
#pragma once

#include <stdint.h>

struct HWND__;  // an opaque parent-window handle of the user interface; may be null

#define PENDRA32_API __attribute__((visibility("default")))

// Results of PendraOpen (any other non-zero value is the first failing driver's own error code)
// and the manager states that PendraState reports before it asks the drivers.
enum PendraResult : int {
  PendraOk = 0,
  PendraDriverNotLoaded = 2,   // a driver file is missing, is no driver, or its slot was in use
  PendraNothingConfigured = 3,
};
enum PendraManagerState : int {
  PendraStateOpen = 0,
  PendraStateInactive = 2,
  PendraStateError = 3,
};

// Service handles: the driver's slot (0..19) in bits 24..31, a local point number in bits 0..23.
constexpr uint32_t PendraMaxServices = 20;
constexpr uint32_t PendraSlotShift = 24;
constexpr uint32_t PendraLocalMask = 0x00FFFFFF;
constexpr uint32_t PendraInvalidHandle = PendraMaxServices << PendraSlotShift;  // and above

extern "C" {

// Loads and opens every configured driver in order. Returns PendraOk; PendraNothingConfigured
// (state inactive); or, state error with every driver closed and freed again,
// PendraDriverNotLoaded or the first non-zero IoServiceOpen result.
PENDRA32_API int PendraOpen(void);
// Ends every running impulse's bookkeeping, closes and frees every loaded driver; state inactive.
PENDRA32_API void PendraClose(void);
// The manager state when it is not open; else the highest IoServiceState of the loaded drivers.
PENDRA32_API int PendraState(void);

// Service cursor: PendraGetFirstService returns the handle of slot 0 (also when nothing is
// loaded); PendraGetNextService the next loaded slot's handle, or 0 at the end.
PENDRA32_API uint32_t PendraGetFirstService(void);
PENDRA32_API uint32_t PendraGetNextService(void);

// Per-service calls: only bits 24..31 of the handle count. They reach the driver whenever its
// slot is loaded, whatever the manager state. Neutral results: 0, 0, 0, 0, 2, 3, nothing.
PENDRA32_API int PendraServiceGetName(uint32_t handle, char* buf, int len);
PENDRA32_API int PendraServiceGetNumberInputs(uint32_t handle);
PENDRA32_API int PendraServiceGetNumberOutputs(uint32_t handle);
PENDRA32_API int PendraServiceGetInfo(uint32_t handle);
PENDRA32_API void PendraServiceConfig(uint32_t handle, HWND__* parent);
PENDRA32_API int PendraServiceOpen(uint32_t handle);
PENDRA32_API void PendraServiceClose(uint32_t handle);
PENDRA32_API int PendraServiceState(uint32_t handle);
// 1 when the handle's slot is loaded and its bits 0..23 are below the driver's current count.
PENDRA32_API int PendraIsInputAvailable(uint32_t handle);
PENDRA32_API int PendraIsOutputAvailable(uint32_t handle);

// Points by global number. Unmapped: reads give 0, writes do nothing.
// PendraGetInput applies the input delay and hold times to inputs 0..1023.
PENDRA32_API int PendraGetInput(int input);
PENDRA32_API int PendraGetOutput(int output);
PENDRA32_API void PendraSetOutput(int output, int state);
// Sets the output at once and back to the opposite state when ms (lengthened by the timer
// resolution of 55 ms, at least 110 ms) have passed. A second impulse with the same output and
// state only moves the deadline. With all 128 impulses running, the end is not recorded.
PENDRA32_API void PendraSetOutputImpulse(int output, int state, int ms);

// Input switch-on delay and hold time in ms. The setters limit the value, taken as unsigned, to
// 60000 (so a negative value gives 60000) and write it to MIRK.CFG.
PENDRA32_API int PendraGetInputDelayTime(void);
PENDRA32_API int PendraGetInputMonoTime(void);
PENDRA32_API void PendraSetInputDelayTime(int ms);
PENDRA32_API void PendraSetInputMonoTime(int ms);

}  // extern "C"

// The library's timer: ends impulses and runs the input filters, once per tick. Exported under
// its C++ name with the parameter types of a system timer procedure (the last, the system time,
// is a 32-bit millisecond value like every tick here); it ignores its arguments.
// The library starts no timer itself: the thread that loaded it calls this every
// pendra::kTimerPeriodMs from its event loop (a thread timer in the programs, an explicit call
// in tests). Does nothing before library start and after library end.
PENDRA32_API void ImpulseTimerProc(HWND__* window, unsigned int message, unsigned int timerId,
                                   uint32_t time);

namespace pendra {

inline constexpr uint32_t kTimerPeriodMs = 20;

// Library start and end as the loader runs them: start clears every table, reads MIRK.CFG
// (taking the folder afresh, so $PENDRA32_DIR set since counts) and arms the timer; end closes
// every driver and disarms the timer. Exposed so a test can start over with another folder.
PENDRA32_API void libraryStart();
PENDRA32_API void libraryEnd();

}  // namespace pendra
