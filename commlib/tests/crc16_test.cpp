/*
 * Checks the Crc16 exports on a record whose fields hold the running value, the initial value and
 * the polynomial, in that order. Crc16SetPolynom and Crc16Reset prepare a record, Crc16Build folds
 * in one byte and returns the new value, and Crc16Get reads it. The results are compared with the
 * known check values of "123456789", with a bitwise reflected loop, and with what a null record
 * gives.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "commlib/buffer.h"

namespace {

uint16_t crcOf(std::string_view text, uint16_t polynom, uint16_t init) {
  // Crc16Reset overwrites the first field with init, so its 0x1234 never reaches the result.
  Crc16Record rec{0x1234, init, 0};
  Crc16SetPolynom(&rec, polynom);
  Crc16Reset(&rec);
  uint16_t last = 0;
  for (const char c : text) last = Crc16Build(&rec, static_cast<uint8_t>(c));
  EXPECT_EQ(last, Crc16Get(&rec));
  return Crc16Get(&rec);
}

}  // namespace

TEST(Crc16Build, MatchesTheKnownCheckValues) {
  struct Case {
    const char* name;
    uint16_t polynom, init, check;
  };
  const Case cases[] = {
      {"HDLC before its final complement", 0x8408, 0xFFFF, 0x6F91},
      {"KERMIT", 0x8408, 0x0000, 0x2189},
      {"ARC", 0xA001, 0x0000, 0xBB3D},
      {"MODBUS", 0xA001, 0xFFFF, 0x4B37},
  };
  for (const Case& c : cases) EXPECT_EQ(crcOf("123456789", c.polynom, c.init), c.check) << c.name;
}

TEST(Crc16Build, TableForTheHdlcPolynomialAgreesWithBitwiseRounds) {
  // The textbook bit loop, independent of the library's table.
  auto bitwise = [](uint16_t crc, uint8_t byte) {
    // Reflected update: for each bit, shift right and XOR in the polynomial when the low bit of
    // crc ^ byte is 1.
    for (int i = 0; i < 8; ++i, byte >>= 1) crc = ((crc ^ byte) & 1) ? (crc >> 1) ^ 0x8408 : crc >> 1;
    return crc;
  };
  for (const uint16_t init : {0x0000, 0xFFFF, 0x1D0F}) {
    for (int byte = 0; byte < 256; ++byte) {
      // The running value is set directly to init without a Reset, so one Build from init is
      // compared for each byte value.
      Crc16Record rec{init, init, 0x8408};
      ASSERT_EQ(Crc16Build(&rec, static_cast<uint8_t>(byte)), bitwise(init, static_cast<uint8_t>(byte)))
          << "init " << init << " byte " << byte;
    }
  }
  // Chaining several bytes through the record must give the same value as the bit loop.
  EXPECT_EQ(crcOf("abc", 0x8408, 0xFFFF), [&] {
    uint16_t crc = 0xFFFF;
    for (const char c : std::string_view("abc")) crc = bitwise(crc, static_cast<uint8_t>(c));
    return crc;
  }());
}

TEST(Crc16Build, ResetReturnsToTheCallersInitialValue) {
  Crc16Record rec{0, 0xFFFF, 0x8408};
  Crc16Reset(&rec);
  EXPECT_EQ(Crc16Get(&rec), 0xFFFF);
  Crc16Build(&rec, 'x');
  EXPECT_NE(Crc16Get(&rec), 0xFFFF);
  Crc16Reset(&rec);
  EXPECT_EQ(Crc16Get(&rec), 0xFFFF);
}

TEST(Crc16Build, NullRecordIsHarmless) {
  Crc16SetPolynom(nullptr, 0x8408);
  Crc16Reset(nullptr);
  EXPECT_EQ(Crc16Build(nullptr, 1), 0);
  EXPECT_EQ(Crc16Get(nullptr), 0);
}
