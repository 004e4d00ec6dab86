// The block lives in a caller-owned C record, so it is managed with the C allocator: callers
// may hold records across the library boundary, and realloc keeps resizing in place.
#include "commlib/buffer.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// calloc(0) may answer null, which would read as a failure; an empty buffer gets one byte
// that is never used.
uint8_t* allocateBlock(uint32_t size) { return static_cast<uint8_t*>(std::calloc(std::max<uint32_t>(size, 1), 1)); }

bool ensureBlock(BufferRecord& rec) {
  if (rec.data == nullptr) rec.data = allocateBlock(rec.size);
  return rec.data != nullptr;
}

void releaseBlock(BufferRecord& rec) {
  std::free(rec.data);
  rec.data = nullptr;
}

}  // namespace

uint32_t BufferNew(BufferRecord* rec) {
  if (rec == nullptr) return 0;
  rec->pos = rec->length = rec->station = 0;
  return ensureBlock(*rec) ? 1 : 0;
}

void BufferFree(BufferRecord* rec) {
  if (rec == nullptr) return;
  rec->pos = rec->length = rec->station = 0;
  releaseBlock(*rec);
}

void BufferReset(BufferRecord* rec) {
  if (rec != nullptr) rec->pos = 0;
}

uint32_t BufferPut(BufferRecord* rec, uint8_t byte) {
  if (rec == nullptr || !ensureBlock(*rec)) return 0;
  if (rec->pos < rec->size) {
    rec->data[rec->pos++] = byte;
    rec->length = std::max(rec->length, rec->pos);
    return rec->pos;
  }
  rec->length = std::max(rec->length, rec->size + 1);
  return rec->size + 1;
}

uint32_t BufferNext(BufferRecord* rec) {
  if (rec == nullptr || rec->data == nullptr) return 0;
  return rec->pos < std::min(rec->length, rec->size) ? rec->data[rec->pos] : 0;
}

uint32_t BufferGet(BufferRecord* rec) {
  if (rec == nullptr || rec->data == nullptr || rec->pos >= std::min(rec->length, rec->size)) return 0;
  return rec->data[rec->pos++];
}

uint32_t BufferEmpty(const BufferRecord* rec) {
  if (rec == nullptr) return 0;
  return rec->data == nullptr || rec->pos >= rec->length ? 1 : 0;
}

uint32_t BufferFull(const BufferRecord* rec) {
  if (rec == nullptr) return 0;
  return rec->data == nullptr || rec->length >= rec->size ? 1 : 0;
}

uint32_t BufferOverflow(const BufferRecord* rec) {
  if (rec == nullptr) return 0;
  return rec->data == nullptr || rec->length > rec->size ? 1 : 0;
}

uint32_t BufferGetLength(const BufferRecord* rec) {
  return rec == nullptr || rec->data == nullptr ? 0 : rec->length;
}

uint32_t BufferRemain(const BufferRecord* rec) {
  // A length set below pos leaves nothing to read, not four billion bytes.
  if (rec == nullptr || rec->data == nullptr || rec->pos >= rec->length) return 0;
  return rec->length - rec->pos;
}

uint32_t BufferGetPos(const BufferRecord* rec) { return rec == nullptr ? 0 : rec->pos; }

uint32_t BufferSetPos(BufferRecord* rec, uint32_t pos) {
  if (rec == nullptr) return 0;
  if (pos < rec->size) {
    if (pos >= rec->length) rec->length = pos + 1;
    rec->pos = pos;
  }
  return rec->pos;
}

uint32_t BufferGetSize(const BufferRecord* rec) { return rec == nullptr ? 0 : rec->size; }

uint32_t BufferSetSize(BufferRecord* rec, uint32_t size) {
  if (rec == nullptr) return 0;
  if (rec->data != nullptr) {
    if (size == 0) {
      // realloc(block, 0) frees the block and may answer null; keeping the old pointer then
      // would leave a freed block in the record. An empty buffer has no block.
      releaseBlock(*rec);
      rec->pos = rec->length = 0;
    } else {
      auto* block = static_cast<uint8_t*>(std::realloc(rec->data, size));
      if (block == nullptr) return rec->size;
      if (size > rec->size) std::memset(block + rec->size, 0, size - rec->size);
      rec->data = block;
      rec->length = std::min(rec->length, size);
      rec->pos = std::min(rec->pos, size - 1);
    }
  }
  rec->size = size;
  return rec->size;
}

uint32_t BufferSetLength(BufferRecord* rec, uint32_t length) {
  if (rec == nullptr) return 0;
  if (rec->data == nullptr && BufferNew(rec) == 0) return 0;
  if (length > rec->size && BufferSetSize(rec, length) < length) return 0;
  rec->length = length;
  return length;
}

uint32_t BufferGetData(const BufferRecord* rec, uint32_t index) {
  if (rec == nullptr || rec->data == nullptr || index >= rec->size || index >= rec->length) return 0;
  return rec->data[index];
}

uint32_t BufferSetData(BufferRecord* rec, uint32_t index, uint8_t byte) {
  if (rec == nullptr) return 0;
  if (rec->data == nullptr) {
    if (!ensureBlock(*rec)) return 0;
    rec->length = 0;
  }
  if (index >= rec->size) return 0;
  rec->data[index] = byte;
  rec->length = std::max(rec->length, index + 1);
  return byte;
}

uint32_t BufferGetStation(const BufferRecord* rec) { return rec == nullptr ? 0 : rec->station; }

uint32_t BufferSetStation(BufferRecord* rec, uint32_t value) {
  if (rec == nullptr) return 0;
  rec->station = value;
  return value;
}
