// The Par family of Vesk3260: the printer ports LPT1 to LPT4.
//
// As devices: ParOpen opens LPTn (mapped to a device through the ports file $QUILLANE_PORTS,
// section [Ports], key LPTn, default /dev/lp<n-1>) for writing and status. Sending offers each
// byte to the printer for a bounded time (kParSendTimeoutMs) and then gives up, so a printer that
// is off line or out of paper never holds the caller for good; ParState then reports a time-out.
//
// Directly: the three registers of a port (data at the base address, status at base + 1,
// control at base + 2) through the port driver (/dev/port, which needs the CAP_SYS_RAWIO
// privilege). The base address is read at ParOpen from key "LPTnBase" in section [386Enh] of the
// ports file, hexadecimal, default 378 for LPT1 and 278 for LPT2; without a base address, or
// without the driver, reads give 0 and writes do nothing and give 0.
//
// Every export checks its port number; one outside 1 to 4 does nothing and gives 0.
//
// Threads: any thread may call; the port table has one lock. A send that waits for the printer
// holds it, so other calls wait at most the bounded send time.
//
// A plain C header (C11 or later), usable from C++ as well.
#pragma once

#include <stdint.h>

#include "commlib/vesk_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// ParOpen error word.
#define kParBadPort ((uint32_t)0x01)
#define kParAlreadyOpen ((uint32_t)0x02)
#define kParOpenFailed ((uint32_t)0x04)

// ParState bits.
#define kParStateIoError ((int32_t)1)
#define kParStateTimeout ((int32_t)2)
#define kParStateNotSelected ((int32_t)4)
#define kParStatePaperOut ((int32_t)8)

// ParControl: flag 1 resets the printer; one query in flags & 0xF00 answers 0 or 1.
#define kParReset ((uint32_t)0x1)
#define kParQueryMask ((uint32_t)0xF00)
#define kParQueryNotSelected ((uint32_t)0x200)
#define kParQueryPaperOut ((uint32_t)0x300)
#define kParQueryIoError ((uint32_t)0x400)

// How long one byte is offered to a printer that does not take it.
#define kParSendTimeoutMs ((uint32_t)1000)

// Opens LPTn. Returns n, or 0 with *error set (it is always set, 0 on success; error may be
// null): 0x01 n outside 1 to 4, 0x02 already open, 0x04 the device could not be opened.
VESK_API int32_t ParOpen(int32_t port, uint32_t* error);

// Closes the device when open (the base address is kept for the direct operations).
VESK_API void ParClose(int32_t port);

// Writes one byte, offering it again while the printer does not take it, at most
// kParSendTimeoutMs. Returns 1 when it was written, 0 when not (device failure, time-out, port
// not open).
VESK_API int32_t ParSendChar(int32_t port, uint8_t byte);

// ParSendChar for each byte, stopping at the first byte that could not be written (the rest
// would only wait out the same time-out each).
VESK_API void ParSendBuffer(int32_t port, const void* bytes, int32_t count);

// The printer status as kParState* bits; reading it clears a time-out. 0 for a port not open or a
// device without printer status lines.
VESK_API int32_t ParState(int32_t port);

// Reads the status (clearing a time-out), resets the printer for kParReset, and answers the
// query in flags & 0xF00 with 0 or 1; another query answers 0.
VESK_API int32_t ParControl(int32_t port, uint32_t flags);

// The data register; 0 without a base address or driver.
VESK_API int32_t ParDirectIn(int32_t port);
VESK_API int32_t ParReadChar(int32_t port);
// The status register (base + 1).
VESK_API int32_t ParDirectState(int32_t port);
// Writes the data register; 1 when the driver took it, else 0.
VESK_API int32_t ParDirectOut(int32_t port, uint8_t byte);
// Writes the control register (base + 2); 1 when the driver took it, else 0.
VESK_API int32_t ParDirectSetState(int32_t port, uint8_t byte);
// Sets (input) or clears (output) bit 0x20 of the control register, keeping the other bits.
// When the control register cannot be read it is left alone (writing a guess would drop the
// printer's init line). 1 when written, else 0.
VESK_API int32_t ParSetDataDirection(int32_t port, int32_t input);

// Copies min(size, 4) bytes of {u16 4, u16 base address}. 1, or 0 for a port out of range or not
// open, or a size above 4.
VESK_API int32_t ParGetHardwareInfo(int32_t port, void* buffer, int32_t size);

// Copies the family's banner cut to size - 1 characters and terminated; returns the number of
// characters copied (0 when size is below 1 or buffer is null).
VESK_API int32_t ParGetInfo(char* buffer, int32_t size);
VESK_API int32_t ParGetVersion(void);  // 256

#ifdef __cplusplus
}  /* extern "C" */
#endif
