// The Modem family of Vesk3260: a thin modem layer over a serial port of the Ser family.
//
// A command queue per port sends text with control-character escapes ("^M" is a carriage
// return, "^^" a caret) and timed pauses ('~' waits 3000 ms before the rest is sent); a result
// detector recognises the modem's result texts, and up to eight prompts of the caller's choice,
// in the received characters, and passes the byte after a DLE (0x10) through as itself.
//
// Results of ModemResult: a code below (RINGING is told from RING, NO CARRIER from CARRIER, by
// waiting for the characters that decide), the byte after a DLE (0 to 255), kModemOffline for
// port 0, or 0 while nothing is recognised yet.
//
// Ports are 1 to 33, as in the Ser family. Every export checks its port number; a number
// outside that range does nothing and gives 0 (ModemResult: kModemOffline; ModemSendCommandDone:
// 1, as nothing is queued there).
//
// Threads: any thread may call; a port is meant to be used by one thread at a time (each port's
// modem state has its own lock, but the serial port under it is shared).
//
// A plain C header (C11 or later), usable from C++ as well.
#pragma once

#include <stdint.h>

#include "commlib/vesk_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- result codes ----
#define kModemOk ((uint32_t)0x100)
#define kModemConnect ((uint32_t)0x200)
#define kModemRing ((uint32_t)0x300)
#define kModemNoCarrier ((uint32_t)0x400)
#define kModemError ((uint32_t)0x500)
#define kModemNoDialtone ((uint32_t)0x600)
#define kModemBusy ((uint32_t)0x700)
#define kModemNoAnswer ((uint32_t)0x800)
#define kModemVoice ((uint32_t)0x900)
#define kModemDelayed ((uint32_t)0xA00)
#define kModemNoMoreDialling ((uint32_t)0xB00)
#define kModemCarrier ((uint32_t)0xC00)
#define kModemCompression ((uint32_t)0xD00)
#define kModemProtocol ((uint32_t)0xE00)
#define kModemDialLocked ((uint32_t)0xF00)
#define kModemRinging ((uint32_t)0x1000)
// User prompt n (1 to 8) reports n << 16.
#define kModemUserPrompt1 ((uint32_t)0x10000)
#define kModemOffline ((uint32_t)0x80000000)

#define kModemDle ((uint8_t)0x10)

// Opens the serial port with the modem's record (size 30, stop bits 1, XON 17, XOFF 19, both
// queues 32000, both flow limits 320) and attaches it. Returns the port, or 0 with SerOpen's
// bits in *error (0x01 for a port outside 1 to 33; error may be null).
VESK_API int32_t ModemOpen(int32_t port, uint32_t baud, int32_t dataBits, char parity, int32_t handshake,
                           uint32_t* error);

// Attaches a serial port the caller opened: clears its queue, pause and results. Returns the
// port, or 0 for port 0 or a port already attached.
VESK_API int32_t ModemConnectSer(int32_t port);

// Detaches the port; the serial port stays open.
VESK_API void ModemDisconnectSer(int32_t port);

// For an attached port: detaches it and closes the serial port, returning SerClose's result.
// Otherwise nothing, 0.
VESK_API int32_t ModemClose(int32_t port);

// Appends text, with its escapes resolved, to the port's command queue and sends what the queue
// allows now (ModemPoll). A text that would make the queue 255 characters or longer is dropped
// whole; a null text is ignored.
VESK_API void ModemSendCommand(int32_t port, const char* text);

// Sends from the queue unless a pause runs: up to the first '~' (which starts a 3000 ms pause),
// else the whole queue.
VESK_API void ModemPoll(int32_t port);

// Empties the queue and ends a running pause.
VESK_API void ModemFlushCommand(int32_t port);

// 1 when the queue is empty, else 0.
VESK_API int32_t ModemSendCommandDone(int32_t port);

// Reads the received characters and classifies them; see the results above.
VESK_API uint32_t ModemResult(int32_t port);

// Forgets every partial and standing match and every result seen so far.
VESK_API void ModemResultReset(int32_t port);

// 1 when mask shares a bit with the OR of the codes recognised since the last ModemResultReset
// (reported ones, and ones that stand matched waiting for a decision), else 0.
VESK_API int32_t ModemResultTriggered(int32_t port, uint32_t mask);

// Sets user prompt n (code n << 16, n 1 to 8) to the first 39 characters of text; null clears
// it. Then ModemResultReset. Another code changes nothing.
VESK_API void ModemSetUserPrompt(int32_t port, uint32_t code, const char* text);

// Collects received characters into buffer until terminator (not stored), size characters, or
// 1000 ms without a character; terminates the text with a zero (buffer holds size + 1 bytes).
// Returns the number of characters stored; 0 for port 0.
VESK_API int32_t ModemResponse(int32_t port, char* buffer, int32_t size, char terminator);

#ifdef __cplusplus
}  /* extern "C" */
#endif
