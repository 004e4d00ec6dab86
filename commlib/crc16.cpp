#include <array>

#include "commlib/buffer.h"

namespace {

constexpr uint16_t kTablePolynom = 0x8408;

// One reflected round per bit: the feedback is the low bit of crc xor data.
constexpr uint16_t buildBitwise(uint16_t crc, uint8_t byte, uint16_t polynom) {
  for (int bit = 0; bit < 8; ++bit) {
    const bool feedback = ((crc ^ byte) & 1) != 0;
    crc = static_cast<uint16_t>(crc >> 1);
    if (feedback) crc = static_cast<uint16_t>(crc ^ polynom);
    byte = static_cast<uint8_t>(byte >> 1);
  }
  return crc;
}

// The HDLC polynomial is the one callers use most (framed intercom protocols); a byte at a
// time through its table.
constexpr std::array<uint16_t, 256> kTable = [] {
  std::array<uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) table[i] = buildBitwise(0, static_cast<uint8_t>(i), kTablePolynom);
  return table;
}();

}  // namespace

void Crc16SetPolynom(Crc16Record* rec, uint16_t polynom) {
  if (rec != nullptr) rec->polynom = polynom;
}

void Crc16Reset(Crc16Record* rec) {
  if (rec != nullptr) rec->crc = rec->init;
}

uint16_t Crc16Build(Crc16Record* rec, uint8_t byte) {
  if (rec == nullptr) return 0;
  if (rec->polynom == kTablePolynom) {
    rec->crc = static_cast<uint16_t>((rec->crc >> 8) ^ kTable[(rec->crc ^ byte) & 0xFF]);
  } else {
    rec->crc = buildBitwise(rec->crc, byte, rec->polynom);
  }
  return rec->crc;
}

uint16_t Crc16Get(const Crc16Record* rec) { return rec == nullptr ? 0 : rec->crc; }
