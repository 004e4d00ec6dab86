// The Ser family of Vesk3260: numbered serial ports behind a small, synchronous-looking C
// interface. Ports 1 to 32 are COM1 to COM32, mapped to devices through the ports file
// ($QUILLANE_PORTS, section [Ports], keys COM1..COM32, default /dev/ttyS<n-1>). Port 33 stands
// for the infrared link, which has no counterpart here: it never opens.
//
// Error contract. SerOpen and SerSetParams report a 32-bit error word:
//   - fatal bits (mask kSerFatalMask): the port was not opened or the record not applied;
//   - adjust bits (0x100 to 0x4000): a field of the caller's record was out of range and has
//     been corrected in place; the port stays open.
// A caller tests the returned port number first, not only the error word, since an open port
// may come with adjust bits set.
//
// Every export checks its port number: a number outside 1 to 33, or a port that is not open,
// does nothing and gives the "nothing" result of that export (0 unless said otherwise).
//
// Threads: any thread may call the family. Each open port has one writer thread that moves
// the bytes queued by SerSendChar/SerSendBuffer to the device, so sending never blocks while the
// port has room. A port is meant to be used by one caller thread at a time; SerClose may come
// from another thread and makes waiting calls on that port return.
//
// A plain C header (C11 or later), usable from C++ as well.
#pragma once

#include <assert.h>
#include <stdint.h>

#include "commlib/vesk_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// The serial parameter record: 30 bytes, packed, little-endian, owned by the caller. SerOpen and
// SerSetParams correct it in place.
#pragma pack(push, 1)
typedef struct SerialParams {
  uint16_t size;        // bytes of the record the caller knows (at most 30)
  uint16_t port;        // 1 to 32 (33 = infrared)
  uint32_t baud;        // up to 115200, rounded to 115200 / n
  int8_t dataBits;      // 5 to 8
  char parity;          // 'E', 'O', 'N', 'M', 'S', or 0 for none
  int8_t stopBits;      // 1 or 2
  int8_t handshake;     // 0 none, 1 RTS/CTS, 2 XON/XOFF, 3 DTR/DSR
  uint8_t xonChar;
  uint8_t xoffChar;
  uint32_t outQueue;    // output queue in bytes, at most 0x7FFF
  uint32_t inQueue;     // input queue in bytes, at most 0x7FFF
  uint32_t xoffLimit;   // at most inQueue
  uint32_t xonLimit;    // at most inQueue
} SerialParams;
#pragma pack(pop)
static_assert(sizeof(SerialParams) == 30, "the serial record is 30 bytes on the wire of every caller");

// ---- error word ----
#define kSerBadPort ((uint32_t)0x01)  // port number out of range, or port not open
#define kSerAlreadyOpen ((uint32_t)0x02)
#define kSerOpenFailed ((uint32_t)0x04)  // the device could not be opened
#define kSerRefused ((uint32_t)0x10)  // record size above 30, or the driver refused the settings
#define kSerFatalMask ((uint32_t)0x1F)
#define kSerAdjBaud ((uint32_t)0x100)
#define kSerAdjDataBits ((uint32_t)0x200)
#define kSerAdjStopBits ((uint32_t)0x400)
#define kSerAdjParity ((uint32_t)0x800)
#define kSerAdjHandshake ((uint32_t)0x1000)
#define kSerAdjInQueue ((uint32_t)0x2000)  // input queue or one of the flow limits
#define kSerAdjOutQueue ((uint32_t)0x4000)

// ---- SerControl: actions, then one query in bits 8 to 11 ----
#define kSerRtsOn ((uint32_t)0x01)
#define kSerDtrOn ((uint32_t)0x02)
#define kSerRtsOff ((uint32_t)0x04)
#define kSerDtrOff ((uint32_t)0x08)
#define kSerBreakOn ((uint32_t)0x10)
#define kSerBreakOff ((uint32_t)0x20)
#define kSerActAsXonReceived ((uint32_t)0x1000)
#define kSerActAsXoffReceived ((uint32_t)0x2000)
#define kSerSendXon ((uint32_t)0x4000)
#define kSerSendXoff ((uint32_t)0x8000)
#define kSerQueryMask ((uint32_t)0xF00)
#define kSerQueryRts ((uint32_t)0x100)
#define kSerQueryDtr ((uint32_t)0x200)
#define kSerQueryCts ((uint32_t)0x300)
#define kSerQueryDsr ((uint32_t)0x400)
#define kSerQueryBreakReceived ((uint32_t)0x500)
#define kSerQueryRing ((uint32_t)0x600)
#define kSerQueryRlsd ((uint32_t)0x700)
#define kSerQueryBreak ((uint32_t)0x800)

// ---- SerState bits ----
#define kSerStateRxOver ((uint32_t)0x01)  // receive queue overflow
#define kSerStateOverrun ((uint32_t)0x02)
#define kSerStateParity ((uint32_t)0x04)
#define kSerStateFrame ((uint32_t)0x08)
#define kSerStateTxFull ((uint32_t)0x20)  // output queue full
#define kSerStateTxHeld ((uint32_t)0x40)  // output held by CTS, DSR or RLSD (or a received XOFF)
#define kSerStateXoffSent ((uint32_t)0x80)  // handshake 2 only

// ---- SerLineMonitor flags ----
#define kSerMonitorSent ((uint16_t)0x10)
#define kSerMonitorReceived ((uint16_t)0x20)

// Validates and corrects *params (adjust bits), opens the port it names and applies the record.
// Returns the port number, or 0 with a fatal bit in *error: 0x01 port out of range, 0x10 size
// above 30 or settings refused (a baud rate of 0 is refused), 0x02 already open, 0x04 the device
// could not be opened (port 33 always). error may be null.
VESK_API int32_t SerOpen(SerialParams* params, uint32_t* error);

// Drops RTS and DTR, discards what is still queued, stops the port's writer thread (waiting for
// it) and closes the device. Returns 1 when a port was closed, else 0.
VESK_API int32_t SerClose(int32_t port);

// Applies a changed record to an open port; the record is corrected in place. Returns the error
// word: 0x1F for port 33, 0x01 for a port out of range or not open, 0x10 when the settings were
// refused, plus adjust bits.
VESK_API uint32_t SerSetParams(int32_t port, SerialParams* params);

// Copies the first params->size bytes of the port's accepted record into *params. 1, or 0 for a
// port out of range or not open, or a size above 30.
VESK_API int32_t SerGetParams(int32_t port, SerialParams* params);

// Queues one byte, waiting (1 ms sleeps) while the port has no room. 1, or 0 when the port is not
// open (or was closed while waiting).
VESK_API int32_t SerSendChar(int32_t port, uint8_t ch);

// Queues all count bytes, in pieces of at most SerSendReady bytes, sleeping 1 ms after each
// partial piece. Returns early when the port is closed meanwhile.
VESK_API void SerSendBuffer(int32_t port, const void* bytes, int32_t count);

// Free room in bytes: output queue size minus the bytes not yet handed to the device. 1024 for
// port 33, 0 for a port that is not open.
VESK_API int32_t SerSendReady(int32_t port);

// Non-zero when nothing is queued and no write is in progress. 1 for port 33 and ports not open.
VESK_API int32_t SerSendDone(int32_t port);

// Drops the queued bytes and discards the device's output.
VESK_API void SerSendFlush(int32_t port);

// Number of received bytes available, a look-ahead byte included. Never waits.
VESK_API int32_t SerReceiveReady(int32_t port);

// Waits (1 ms sleeps) until a byte is available, consumes and returns it (0 to 255). 0 when the
// port is not open or is closed while waiting.
VESK_API int32_t SerReceiveChar(int32_t port);

// The next byte without consuming it, 0 when none.
VESK_API int32_t SerReceiveNext(int32_t port);
VESK_API int32_t SerReceiveLast(int32_t port);

// Copies up to min(size, SerReceiveReady) bytes into buffer, the look-ahead byte first; returns
// the count (a failed read counts as 0 bytes).
VESK_API int32_t SerReceiveBuffer(int32_t port, void* buffer, int32_t size);

// Discards the device's input; a byte already held as look-ahead stays readable.
VESK_API void SerReceiveFlush(int32_t port);

// Sets lines (kSerRtsOn ... kSerSendXoff, in that order), then answers the query in
// flags & 0xF00: 0 = not set or no query, non-zero = set.
VESK_API int32_t SerControl(int32_t port, uint32_t flags);

// The line errors and output states (kSerState* bits) seen since the last SerState, then clears
// them. With handshake 2, output held by a received XOFF (0x40) is inferred: the driver does not
// tell it, so it shows once a write waits for room while the driver's output does not drain.
// A far end that hangs up (a pseudo-terminal's other side closed, an adapter pulled out) shows
// once as 0x08 and a trace line, and as 0x40 for as long as the port stays open; bytes sent
// meanwhile are lost. Close the port and open it again once the device is back.
VESK_API uint32_t SerState(int32_t port);

// Copies the family's banner cut to size - 1 characters and terminated; returns the number of
// characters copied (0 when size is below 1 or buffer is null).
VESK_API int32_t SerGetInfo(char* buffer, int32_t size);
VESK_API int32_t SerGetVersion(void);  // 1300
VESK_API int32_t SerGetChip(int32_t port);  // 0: chip type unknown

// Copies min(size, 12) bytes of {u16 12, u16 0, u16 chip type 0, u32 0, u16 0}. 1, or 0 for a
// port out of range or not open, or a size above 12.
VESK_API int32_t SerGetHardwareInfo(int32_t port, void* buffer, int32_t size);

// 1 when the trace viewer asks for serial data (mask bit 0), else 0.
VESK_API int32_t SerLineMonitorOn(void);

// Takes the oldest entry of the line monitor: the byte and kSerMonitorSent or
// kSerMonitorReceived. 1, or 0 when the monitor is empty or off.
VESK_API int32_t SerLineMonitor(char* ch, uint16_t* flags);

#ifdef __cplusplus
}  /* extern "C" */
#endif
