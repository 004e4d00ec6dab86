// The scriptable CAPI 2.0 test double. It exports the capi20_* entry points of libcapi20 and
// its converters, so that the ISDN control binds it like the real library (QUANDEL_CAPI_LIB
// names it), and these functions, through which a test scripts it:
// - an "installed" switch and a profile with one controller (or as many as set);
// - indications and confirmations to deliver, in order, one per capi20_get_message;
// - automatic confirmations (info 0 unless set) for LISTEN, ALERT, CONNECT, CONNECT_B3,
//   DISCONNECT_B3 and DISCONNECT requests, queued behind what waits already; a CONNECT_CONF
//   gives the PLCIs controller | 0x100, | 0x200, ... and a CONNECT_B3_CONF the NCCIs
//   PLCI | 0x10000, | 0x20000, ... in the order of the requests since the reset;
// - a log of every message put, decoded;
// - for tests that run a whole program: incoming calls (at their times, each released as the
//   script says) read from the file named by $CAPI_STANDIN_SCRIPT and a journal of the puts in
//   the file named by $CAPI_STANDIN_JOURNAL (see capi_standin.cpp).
// Delivered buffers are exactly as long as the message (a data block as long as its data), so
// that a reader who goes past an end is caught by the address sanitizer.
//
// Not synchronised: the test and the code under test call it from one thread.
#pragma once

#include <capi20.h>
#include <stdint.h>

#define CAPI_STANDIN_API __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

// Back to the start: installed, one controller, no global options, automatic confirmations
// with info 0, nothing queued, nothing logged, no application registered.
CAPI_STANDIN_API void capi_standin_reset(void);
// Not installed: the install check and registration answer 0x1009, the rest 0x1109.
CAPI_STANDIN_API void capi_standin_set_installed(int installed);
CAPI_STANDIN_API void capi_standin_set_controllers(unsigned count);
// The global options of every controller's profile (bit 3, 0x8, DTMF).
CAPI_STANDIN_API void capi_standin_set_global_options(uint32_t options);
CAPI_STANDIN_API void capi_standin_set_auto_confirm(int on);
// The info that automatic confirmations of that command carry from now on.
CAPI_STANDIN_API void capi_standin_set_confirm_info(uint8_t command, uint16_t info);
// The next count puts fail with info and are not logged.
CAPI_STANDIN_API void capi_standin_fail_puts(unsigned count, unsigned info);

// Queues a message to deliver, encoded from its structured form (application id 0 is replaced
// by the registered one). A DATA_B3_IND carries the data and length of its Data and DataLength.
CAPI_STANDIN_API void capi_standin_queue(const _cmsg* message);
// Queues bytes exactly as given (at least two bytes are delivered), for malformed messages.
CAPI_STANDIN_API void capi_standin_queue_bytes(const unsigned char* bytes, unsigned length);
// Messages waiting to be fetched.
CAPI_STANDIN_API unsigned capi_standin_pending(void);

// The log of puts: how many, and each decoded (valid until the next reset).
CAPI_STANDIN_API unsigned capi_standin_put_count(void);
CAPI_STANDIN_API const _cmsg* capi_standin_put(unsigned index);
// A put as the driver received it: its bytes and their number (valid until the next reset).
CAPI_STANDIN_API const unsigned char* capi_standin_put_bytes(unsigned index, unsigned* length);
// Applications registered and not released.
CAPI_STANDIN_API unsigned capi_standin_registered(void);

#ifdef __cplusplus
}
#endif
