/*
 * Exercises the Buffer exports on a BufferRecord that carries a size cap, a length, a read/write
 * position, a station tag and a block the library allocates when first needed. The Buffer wrapper
 * sets only the size and frees the block when the test ends, and fill appends bytes through
 * BufferPut, so each put also moves the position forward. The tests follow how put, get, next,
 * setPos, setSize, setLength and setData move the position and the length against the size. They
 * also check what the calls answer when the record has no block or is null.
 */
#include <gtest/gtest.h>

#include "commlib/buffer.h"

namespace {

// A caller's record that never leaks its block.
struct Buffer {
  // Only the size is set and data stays null, so the first BufferPut, BufferSetLength or
  // BufferSetData allocates the block.
  explicit Buffer(uint32_t size) { rec.size = size; }
  // This also runs on records that never got a block, as in WithoutBlockEveryQueryAnswersEmpty.
  ~Buffer() { BufferFree(&rec); }
  BufferRecord rec{};
};

void fill(BufferRecord& rec, std::initializer_list<uint8_t> bytes) {
  for (const uint8_t b : bytes) BufferPut(&rec, b);
}

}  // namespace

TEST(BufferPut, StoresUpToSizeThenMarksOverflow) {
  Buffer b(4);
  for (uint32_t i = 1; i <= 4; ++i) {
    EXPECT_EQ(BufferFull(&b.rec), i == 1 ? 1u : 0u) << "before put " << i;  // no block yet counts as full
    // BufferPut returns the new length, so put i answers i; the fourth put stores 'a' + 4, which
    // is 'e', at index 3.
    EXPECT_EQ(BufferPut(&b.rec, static_cast<uint8_t>('a' + i)), i);
  }
  EXPECT_EQ(BufferFull(&b.rec), 1u);
  EXPECT_EQ(BufferOverflow(&b.rec), 0u);
  // The length counts the byte that did not fit, so it reaches 5 while only 4 bytes are stored.
  EXPECT_EQ(BufferPut(&b.rec, 'z'), 5u);
  EXPECT_EQ(BufferOverflow(&b.rec), 1u);
  EXPECT_EQ(BufferGetLength(&b.rec), 5u);
  // The overflowing byte was not stored anywhere.
  EXPECT_EQ(BufferGetData(&b.rec, 3), 'e');
  EXPECT_EQ(BufferGetData(&b.rec, 4), 0u);
}

TEST(BufferGet, ReadsFromPosUpToLengthAndSize) {
  Buffer b(2);
  BufferSetData(&b.rec, 0, 'x');
  BufferSetData(&b.rec, 1, 'y');
  BufferSetLength(&b.rec, 2);
  // The field is written directly because BufferSetLength would grow the block to match, as
  // AllocatesAndGrowsTheBlock shows.
  b.rec.length = 3;  // a length beyond size, as an overflow leaves it
  // BufferNext reads at pos without moving it, so the following BufferGet returns the same 'x'.
  EXPECT_EQ(BufferNext(&b.rec), 'x');
  EXPECT_EQ(BufferGet(&b.rec), 'x');
  EXPECT_EQ(BufferRemain(&b.rec), 2u);
  EXPECT_EQ(BufferGet(&b.rec), 'y');
  // pos 2 has reached size 2, so nothing is read, 0 comes back and pos stays at 2.
  EXPECT_EQ(BufferGet(&b.rec), 0u);
  EXPECT_EQ(BufferGetPos(&b.rec), 2u);
  EXPECT_EQ(BufferEmpty(&b.rec), 0u);  // pos 2 is still below length 3
  BufferReset(&b.rec);
  EXPECT_EQ(BufferGetPos(&b.rec), 0u);
  EXPECT_EQ(BufferGet(&b.rec), 'x');
}

TEST(BufferSetPos, MovesOnlyBelowSizeAndGrowsLength) {
  Buffer b(8);
  fill(b.rec, {1, 2});
  EXPECT_EQ(BufferSetPos(&b.rec, 10), 2u);  // refused: the old pos
  EXPECT_EQ(BufferGetLength(&b.rec), 2u);
  EXPECT_EQ(BufferSetPos(&b.rec, 5), 5u);
  // Moving pos past the length raises the length to pos + 1, here 6; moving back to 1 leaves it at
  // 6.
  EXPECT_EQ(BufferGetLength(&b.rec), 6u);
  EXPECT_EQ(BufferSetPos(&b.rec, 1), 1u);
  EXPECT_EQ(BufferGetLength(&b.rec), 6u);
}

TEST(BufferSetSize, ShrinkingLimitsLengthAndPos) {
  Buffer b(8);
  fill(b.rec, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(BufferGetPos(&b.rec), 8u);
  // The length is cut to the new size 4 and pos to 3, the last index inside it; index 3 still
  // holds the fourth byte.
  EXPECT_EQ(BufferSetSize(&b.rec, 4), 4u);
  EXPECT_EQ(BufferGetLength(&b.rec), 4u);
  EXPECT_EQ(BufferGetPos(&b.rec), 3u);
  EXPECT_EQ(BufferGetData(&b.rec, 3), 4u);
}

TEST(BufferSetSize, GrowingKeepsDataAndZeroFillsTheNewBytes) {
  Buffer b(2);
  fill(b.rec, {0xAA, 0xBB});
  EXPECT_EQ(BufferSetSize(&b.rec, 64), 64u);
  EXPECT_EQ(BufferGetData(&b.rec, 1), 0xBBu);
  // The length is raised so that BufferGetData reaches indexes 2 to 63, which must all read 0.
  EXPECT_EQ(BufferSetLength(&b.rec, 64), 64u);
  for (uint32_t i = 2; i < 64; ++i) ASSERT_EQ(BufferGetData(&b.rec, i), 0u) << i;
}

TEST(BufferSetSize, WithoutBlockOnlyStoresTheSize) {
  Buffer b(2);
  EXPECT_EQ(BufferSetSize(&b.rec, 16), 16u);
  EXPECT_EQ(b.rec.data, nullptr);
  EXPECT_EQ(BufferNew(&b.rec), 1u);
  EXPECT_EQ(BufferSetPos(&b.rec, 15), 15u);
}

TEST(BufferSetSize, ZeroReleasesTheBlockInsteadOfKeepingAFreedOne) {
  Buffer b(8);
  fill(b.rec, {1, 2, 3});
  EXPECT_EQ(BufferSetSize(&b.rec, 0), 0u);
  EXPECT_EQ(b.rec.data, nullptr);
  EXPECT_EQ(BufferGetLength(&b.rec), 0u);
  EXPECT_EQ(BufferGetPos(&b.rec), 0u);
  // The record stays usable: an empty buffer overflows at once, a regrown one stores again.
  EXPECT_EQ(BufferPut(&b.rec, 9), 1u);
  EXPECT_EQ(BufferOverflow(&b.rec), 1u);
  EXPECT_EQ(BufferSetSize(&b.rec, 2), 2u);
  // The pos and length left by that overflowing put are cleared, so the next put stores at index
  // 0.
  BufferReset(&b.rec);
  BufferSetLength(&b.rec, 0);
  EXPECT_EQ(BufferPut(&b.rec, 7), 1u);
  EXPECT_EQ(BufferGetData(&b.rec, 0), 7u);
}

TEST(BufferSetLength, AllocatesAndGrowsTheBlock) {
  Buffer b(4);
  // The first SetLength allocates the block at the record's size; a later length of 10 grows the
  // size to 10, which makes the buffer full without overflow.
  EXPECT_EQ(BufferSetLength(&b.rec, 3), 3u);
  EXPECT_NE(b.rec.data, nullptr);
  EXPECT_EQ(BufferGetSize(&b.rec), 4u);
  EXPECT_EQ(BufferSetLength(&b.rec, 10), 10u);
  EXPECT_EQ(BufferGetSize(&b.rec), 10u);
  EXPECT_EQ(BufferFull(&b.rec), 1u);
  EXPECT_EQ(BufferOverflow(&b.rec), 0u);
}

TEST(BufferRemain, IsZeroWhenPosLiesBeyondLength) {
  Buffer b(8);
  fill(b.rec, {1, 2, 3, 4, 5});
  BufferSetLength(&b.rec, 2);
  EXPECT_EQ(BufferRemain(&b.rec), 0u);
  EXPECT_EQ(BufferEmpty(&b.rec), 1u);
}

TEST(BufferSetData, AllocatesAnEmptyBlockAndGrowsLength) {
  Buffer b(4);
  // Index 2 of a missing block yields a zeroed block with length 3; index 4 equals the size and is
  // refused with 0; index 0 leaves the length as it is.
  EXPECT_EQ(BufferSetData(&b.rec, 2, 'q'), 'q');
  EXPECT_EQ(BufferGetLength(&b.rec), 3u);
  EXPECT_EQ(BufferGetData(&b.rec, 0), 0u);
  EXPECT_EQ(BufferGetData(&b.rec, 2), 'q');
  EXPECT_EQ(BufferSetData(&b.rec, 4, 'r'), 0u);
  EXPECT_EQ(BufferSetData(&b.rec, 0, 's'), 's');
  EXPECT_EQ(BufferGetLength(&b.rec), 3u);
}

TEST(BufferNew, ClearsPositionsAndTagButKeepsTheBlock) {
  Buffer b(4);
  fill(b.rec, {1, 2});
  EXPECT_EQ(BufferSetStation(&b.rec, 77), 77u);
  uint8_t* block = b.rec.data;
  // BufferNew keeps the existing block pointer and clears pos, length and station.
  EXPECT_EQ(BufferNew(&b.rec), 1u);
  EXPECT_EQ(b.rec.data, block);
  EXPECT_EQ(BufferGetPos(&b.rec), 0u);
  EXPECT_EQ(BufferGetLength(&b.rec), 0u);
  EXPECT_EQ(BufferGetStation(&b.rec), 0u);
  BufferSetStation(&b.rec, 5);
  // Free drops the block and the station but keeps size 4, so the record can be used again.
  BufferFree(&b.rec);
  EXPECT_EQ(b.rec.data, nullptr);
  EXPECT_EQ(BufferGetSize(&b.rec), 4u);
  EXPECT_EQ(BufferGetStation(&b.rec), 0u);
}

TEST(Buffer, WithoutBlockEveryQueryAnswersEmpty) {
  Buffer b(4);
  EXPECT_EQ(BufferGet(&b.rec), 0u);
  EXPECT_EQ(BufferNext(&b.rec), 0u);
  EXPECT_EQ(BufferEmpty(&b.rec), 1u);
  EXPECT_EQ(BufferFull(&b.rec), 1u);
  EXPECT_EQ(BufferOverflow(&b.rec), 1u);
  EXPECT_EQ(BufferGetLength(&b.rec), 0u);
  EXPECT_EQ(BufferRemain(&b.rec), 0u);
  EXPECT_EQ(BufferGetData(&b.rec, 0), 0u);
}

TEST(Buffer, NullRecordIsHarmless) {
  // 0 is the failure answer, against 1 for a real record.
  EXPECT_EQ(BufferNew(nullptr), 0u);
  BufferFree(nullptr);
  BufferReset(nullptr);
  EXPECT_EQ(BufferPut(nullptr, 1), 0u);
  EXPECT_EQ(BufferGet(nullptr), 0u);
  EXPECT_EQ(BufferSetSize(nullptr, 4), 0u);
  EXPECT_EQ(BufferSetLength(nullptr, 4), 0u);
  EXPECT_EQ(BufferSetData(nullptr, 0, 1), 0u);
  EXPECT_EQ(BufferSetPos(nullptr, 1), 0u);
  EXPECT_EQ(BufferSetStation(nullptr, 1), 0u);
}
