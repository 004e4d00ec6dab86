/* Pendra32: numbered digital inputs and outputs over up to twenty I/O-service drivers.
 *
 * Drivers (".IOS" shared objects, see io_service.h) lie in the folder of libpendra32.so, or in
 * $PENDRA32_DIR when that is set; so does the configuration file MIRK.CFG:
 *   [Pendra]   Service1 .. Service20   driver names in load order (the first empty one ends the list)
 *   [Settings] InputDelayTime, InputMonoTime   input switch-on delay and hold time, ms (0 = off)
 * Inputs and outputs are numbered separately from 0 across the loaded drivers in that order.
 *
 * Contract of every export: no export fails loudly. A call on a point that no loaded driver
 * carries, or on an invalid service handle, returns the neutral value named in its comment and
 * never reaches a driver.
 *
 * The dialogs (PendraConfig) live in a second library, libpendra32ui.so beside this one, loaded
 * by name at the first dialog; a parent window is the caller's QWidget*, or null.
 *
 * Threads: the library has no lock and no thread of its own. All exports, and the library's
 * 20 ms timer (ImpulseTimerProc), belong to the thread that loaded the library.
 *
 * A plain C header: C and C++ programs include it alike. */
#ifndef IOLIB_PENDRA32_H
#define IOLIB_PENDRA32_H

#include <stdint.h>

#include "iolib/io_service.h"

#define PENDRA32_API __attribute__((visibility("default")))

/* Results of PendraOpen (any other non-zero value is the first failing driver's own error code)
 * and the manager states that PendraState reports before it asks the drivers. */
enum {
  PendraOk = 0,
  PendraDriverNotLoaded = 2, /* a driver file is missing, is no driver, or its slot was in use */
  PendraNothingConfigured = 3
};
enum { PendraStateOpen = 0, PendraStateInactive = 2, PendraStateError = 3 };

/* Service handles: the driver's slot (0..19) in bits 24..31, a local point number in bits 0..23. */
#define PendraMaxServices 20u
#define PendraSlotShift 24u
#define PendraLocalMask 0x00FFFFFFu
#define PendraInvalidHandle (PendraMaxServices << PendraSlotShift) /* and above */

/* How often the thread that loaded the library calls ImpulseTimerProc, in ms. */
#define PENDRA_TIMER_PERIOD_MS 20u

#ifdef __cplusplus
extern "C" {
#endif

/* Loads and opens every configured driver in order. Returns PendraOk; PendraNothingConfigured
 * (state inactive); or, state error with every driver closed and freed again,
 * PendraDriverNotLoaded or the first non-zero IoServiceOpen result. */
PENDRA32_API int PendraOpen(void);
/* Ends every running impulse's bookkeeping, closes and frees every loaded driver; state inactive. */
PENDRA32_API void PendraClose(void);
/* The manager state when it is not open; else the highest IoServiceState of the loaded drivers. */
PENDRA32_API int PendraState(void);

/* The I/O-services dialog ("Einstellungen I/O-Services"), modal over parent. An open manager is
 * closed first and opened again after. "Schließen" writes the service list to MIRK.CFG; closing
 * the dialog otherwise reads the list from MIRK.CFG again. Without a display the dialog is
 * written to stderr and closed without keeping changes. */
PENDRA32_API void PendraConfig(HWND__* parent);

/* Copies a driver into the folder of Pendra32 as its file name with the extension ".IOS".
 * Returns 0 copied (or source already is that file), 1 source unreadable, 2 no driver (no library
 * or no IoServiceGetName), 3 target exists (replace 0), 4 target cannot be created, 5 replace:
 * the target is missing or cannot be replaced, 6 read error, 7 write error, 8 no memory.
 * The copy takes the target's name only when it is whole: a failed copy leaves the folder as
 * it was. */
PENDRA32_API int PendraInstall(const char* source, int replace);
/* Deletes a service's driver file (its name with the extension ".IOS") from the folder of
 * Pendra32; errors are ignored. */
PENDRA32_API void PendraUninstall(const char* serviceName);
/* 1 when the folder of Pendra32 holds the driver file for path (its file name after the last
 * '/', '\\' or ':', with the extension ".IOS"), else 0. */
PENDRA32_API int PendraServiceInstalled(const char* path);

/* Service cursor: PendraGetFirstService returns the handle of slot 0 (also when nothing is
 * loaded); PendraGetNextService the next loaded slot's handle, or 0 at the end. */
PENDRA32_API uint32_t PendraGetFirstService(void);
PENDRA32_API uint32_t PendraGetNextService(void);

/* Per-service calls: only bits 24..31 of the handle count. They reach the driver whenever its
 * slot is loaded, whatever the manager state. Neutral results: 0, 0, 0, 0, nothing, 2, nothing, 3. */
PENDRA32_API int PendraServiceGetName(uint32_t handle, char* buf, int len);
PENDRA32_API int PendraServiceGetNumberInputs(uint32_t handle);
PENDRA32_API int PendraServiceGetNumberOutputs(uint32_t handle);
PENDRA32_API int PendraServiceGetInfo(uint32_t handle);
PENDRA32_API void PendraServiceConfig(uint32_t handle, HWND__* parent);
PENDRA32_API int PendraServiceOpen(uint32_t handle);
PENDRA32_API void PendraServiceClose(uint32_t handle);
PENDRA32_API int PendraServiceState(uint32_t handle);
/* 1 when the handle's slot is loaded and its bits 0..23 are below the driver's current count. */
PENDRA32_API int PendraIsInputAvailable(uint32_t handle);
PENDRA32_API int PendraIsOutputAvailable(uint32_t handle);

/* Points by global number. Unmapped: reads give 0, writes do nothing.
 * PendraGetInput applies the input delay and hold times to inputs 0..1023. */
PENDRA32_API int PendraGetInput(int input);
PENDRA32_API int PendraGetOutput(int output);
PENDRA32_API void PendraSetOutput(int output, int state);
/* Sets the output at once and back to the opposite state when ms (lengthened by the timer
 * resolution of 55 ms, at least 110 ms) have passed. A second impulse with the same output and
 * state only moves the deadline. With all 128 impulses running, the end is not recorded. */
PENDRA32_API void PendraSetOutputImpulse(int output, int state, int ms);

/* Input switch-on delay and hold time in ms. The setters limit the value, taken as unsigned, to
 * 60000 (so a negative value gives 60000) and write it to MIRK.CFG. */
PENDRA32_API int PendraGetInputDelayTime(void);
PENDRA32_API int PendraGetInputMonoTime(void);
PENDRA32_API void PendraSetInputDelayTime(int ms);
PENDRA32_API void PendraSetInputMonoTime(int ms);

/* The library's timer: ends impulses and runs the input filters, once per tick, with the
 * parameters of a system timer procedure (the last, the system time, a 32-bit millisecond
 * value); it ignores its arguments. The library starts no timer itself: the thread that loaded
 * it calls this every PENDRA_TIMER_PERIOD_MS from its event loop. Does nothing before library
 * start and after library end. */
PENDRA32_API void ImpulseTimerProc(HWND__* window, unsigned int message, unsigned int timerId, uint32_t time);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* IOLIB_PENDRA32_H */
