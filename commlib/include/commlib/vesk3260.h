// Vesk3260, the communication-services library: every family it exports, and its banner.
//
// Families: Timer (timer.h), Ser (serial.h), Modem (modem.h), Par (parallel.h), Buffer and
// Crc16 (buffer.h). The library carries its file version as an embedded version resource, so
// that a program can check it without loading the library (GetFileVersionNumber of the
// foundation library reads it).
//
// A plain C header (C11 or later), usable from C++ as well.
#pragma once

#include <stdint.h>

#include "commlib/buffer.h"
#include "commlib/modem.h"
#include "commlib/parallel.h"
#include "commlib/serial.h"
#include "commlib/timer.h"
#include "commlib/vesk_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// Copies the library's banner, "Vesk/WNT V6.40.001 * 22-Jan-2007", cut to size - 1 characters and
// terminated. Returns the number of characters copied; 0 when size is below 1 or buffer is null.
VESK_API int32_t VeskGetDllInfo(char* buffer, int32_t size);

#ifdef __cplusplus
}  /* extern "C" */
#endif
