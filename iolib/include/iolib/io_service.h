/* The entry points of an I/O-service driver: a shared object with the extension ".IOS" in the
 * folder of Pendra32 that carries a set of digital inputs and outputs. Pendra32 loads a driver
 * only when it exports all eleven functions below under these plain C names; it calls them on
 * the thread that loaded Pendra32 and never from two threads at once.
 *
 * Points are numbered locally from 0; a state is 0 for off and anything else for on.
 * A driver includes this header and defines every function; Pendra32 binds them by name.
 * A plain C header: drivers may be written in C or C++. */
#ifndef IOLIB_IO_SERVICE_H
#define IOLIB_IO_SERVICE_H

/* An opaque parent-window handle of the user interface (a QWidget*); may be null. */
typedef struct HWND__ HWND__;

#define IO_SERVICE_EXPORT __attribute__((visibility("default")))

/* What IoServiceState reports. Values above IoServiceError are errors as well. */
enum { IoServiceReady = 0, IoServiceInitialising = 1, IoServiceInactive = 2, IoServiceError = 3 };

/* Bit of IoServiceGetInfo: IoServiceConfig shows a dialog of its own. */
#define IoServiceInfoHasConfigDialog 0x1

#ifdef __cplusplus
extern "C" {
#endif

/* Writes the display name, NUL-terminated, into buf of len bytes; the result is passed
 * through to the caller of PendraServiceGetName. */
IO_SERVICE_EXPORT int IoServiceGetName(char* buf, int len);
/* The number of digital inputs (local numbers 0..n-1) and outputs. */
IO_SERVICE_EXPORT int IoServiceGetNumberInputs(void);
IO_SERVICE_EXPORT int IoServiceGetNumberOutputs(void);
/* A bit set; IoServiceInfoHasConfigDialog when IoServiceConfig shows a dialog. */
IO_SERVICE_EXPORT int IoServiceGetInfo(void);
/* Shows the driver's own configuration dialog modally over parent; the result is ignored. */
IO_SERVICE_EXPORT int IoServiceConfig(HWND__* parent);
/* 0 when the hardware is ready for use; any other value is an error code that PendraOpen returns. */
IO_SERVICE_EXPORT int IoServiceOpen(void);
/* Releases the hardware; the result is ignored. */
IO_SERVICE_EXPORT int IoServiceClose(void);
/* IoServiceReady, IoServiceInitialising, IoServiceInactive, IoServiceError or a higher error value. */
IO_SERVICE_EXPORT int IoServiceState(void);
/* Sets output local (state 0 off, anything else on); the result is ignored. */
IO_SERVICE_EXPORT int IoServiceSetOutput(int local, int state);
/* The current state of output local, 0 off. */
IO_SERVICE_EXPORT int IoServiceGetOutput(int local);
/* The raw state of input local, 0 off. */
IO_SERVICE_EXPORT int IoServiceGetInput(int local);

/* The same entry points as Pendra32 holds them after binding. */
typedef int (*IoServiceGetNameFn)(char*, int);
typedef int (*IoServiceCountFn)(void);
typedef int (*IoServiceGetInfoFn)(void);
typedef int (*IoServiceConfigFn)(HWND__*);
typedef int (*IoServiceOpenFn)(void);
typedef int (*IoServiceCloseFn)(void);
typedef int (*IoServiceStateFn)(void);
typedef int (*IoServiceSetOutputFn)(int, int);
typedef int (*IoServiceGetPointFn)(int);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* IOLIB_IO_SERVICE_H */
