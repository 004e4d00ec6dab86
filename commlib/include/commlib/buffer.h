// Byte buffers and CRC-16: two small families that work on records the caller owns.
//
// Buffer: a byte block with a read/write position, a fill length and a caller tag. The block is
// allocated by the family (zero-filled) on first use and released by BufferFree; the caller sets
// the capacity (size) before the first use. A length of size + 1 marks an overflow: a BufferPut
// past the end stores nothing but leaves that mark. Reads past the data give 0.
//
// Crc16: an incremental reflected CRC (least significant bit first) with the caller's initial
// value and polynomial, no final inversion. 0x8408 with init 0xFFFF is the HDLC/X.25 CRC before
// its final complement; 0x8408 with init 0 is KERMIT, 0xA001 with 0 is ARC, 0xA001 with 0xFFFF is
// MODBUS.
//
// Every function accepts a null record and then does nothing and returns 0. No locks: a record
// belongs to one thread at a time.
//
// A plain C header (C11 or later), usable from C++ as well.
#pragma once

#include <stdint.h>

#include "commlib/vesk_api.h"

#ifdef __cplusplus
extern "C" {
#endif

// The caller's buffer record. Field order as the family has always had it; the block pointer
// makes it 24 bytes on a 64-bit platform (20 on a 32-bit one).
typedef struct BufferRecord {
  uint32_t pos;      // read/write position
  uint32_t length;   // fill length; size + 1 marks an overflow
  uint32_t size;     // capacity in bytes, set by the caller before the first use
  uint32_t station;  // the caller's tag, kept and returned unchanged
  uint8_t* data;     // the block, allocated and released by the family; null until first use
} BufferRecord;

// The caller's CRC record: the running crc, the initial value the caller sets, the polynomial.
typedef struct Crc16Record {
  uint16_t crc;
  uint16_t init;
  uint16_t polynom;
} Crc16Record;

// pos, length, station := 0; allocates a zero-filled block of size bytes when there is none.
// Returns 1 when the record has a block, 0 when the allocation failed.
VESK_API uint32_t BufferNew(BufferRecord* rec);
// pos, length, station := 0; releases the block (size is kept).
VESK_API void BufferFree(BufferRecord* rec);
// pos := 0, length kept.
VESK_API void BufferReset(BufferRecord* rec);
// Stores the byte at pos and advances; returns the new pos. At pos >= size nothing is stored,
// length becomes at least size + 1 (the overflow mark) and the result is size + 1. 0 when no
// block could be allocated.
VESK_API uint32_t BufferPut(BufferRecord* rec, uint8_t byte);
// The byte at pos, advancing, while pos is below both length and size; else 0.
VESK_API uint32_t BufferGet(BufferRecord* rec);
// Like BufferGet without advancing.
VESK_API uint32_t BufferNext(BufferRecord* rec);
// 1 when there is no block or pos is not below length.
VESK_API uint32_t BufferEmpty(const BufferRecord* rec);
// 1 when there is no block or length is not below size.
VESK_API uint32_t BufferFull(const BufferRecord* rec);
// 1 when there is no block or length exceeds size (a BufferPut went past the end).
VESK_API uint32_t BufferOverflow(const BufferRecord* rec);
// length; 0 without a block.
VESK_API uint32_t BufferGetLength(const BufferRecord* rec);
// length - pos, the bytes left to read; 0 without a block or when pos is not below length.
VESK_API uint32_t BufferRemain(const BufferRecord* rec);
VESK_API uint32_t BufferGetPos(const BufferRecord* rec);
// Moves pos when the new pos is below size (length grows to pos + 1 when needed); returns pos.
VESK_API uint32_t BufferSetPos(BufferRecord* rec, uint32_t pos);
VESK_API uint32_t BufferGetSize(const BufferRecord* rec);
// Changes the capacity. With a block, the block is resized (new bytes zero-filled), length is
// limited to the new size and pos to the last byte; size 0 releases the block. When resizing
// fails the record keeps its block and size. Returns the record's size afterwards.
VESK_API uint32_t BufferSetSize(BufferRecord* rec, uint32_t size);
// Sets the fill length, allocating the block or growing it to length bytes when needed.
// Returns length, or 0 when the record has no block big enough (length unchanged then).
VESK_API uint32_t BufferSetLength(BufferRecord* rec, uint32_t length);
// The byte at index when index is below both size and length; else 0.
VESK_API uint32_t BufferGetData(const BufferRecord* rec, uint32_t index);
// Stores the byte at index below size (length grows to index + 1 when needed) and returns it;
// allocates the block first when there is none (its length then starts at 0). Else 0.
VESK_API uint32_t BufferSetData(BufferRecord* rec, uint32_t index, uint8_t byte);
VESK_API uint32_t BufferGetStation(const BufferRecord* rec);
// Returns value.
VESK_API uint32_t BufferSetStation(BufferRecord* rec, uint32_t value);

// Stores the polynomial (in its reflected form, e.g. 0x8408 or 0xA001).
VESK_API void Crc16SetPolynom(Crc16Record* rec, uint16_t polynom);
// crc := init.
VESK_API void Crc16Reset(Crc16Record* rec);
// Updates the crc by one byte and returns it.
VESK_API uint16_t Crc16Build(Crc16Record* rec, uint8_t byte);
VESK_API uint16_t Crc16Get(const Crc16Record* rec);

#ifdef __cplusplus
}  /* extern "C" */
#endif
