/*
 * Checks and corrects the caller's packed serial parameter record in place, turns an accepted
 * record into platform line settings, and spells out error words for traces. correctSerialParams
 * stops at the first fatal finding and otherwise clamps each field, collecting one adjust bit per
 * kind of correction; correctBaud handles the rate. lineSettings expects a record that has already
 * passed correction, and serialErrorText names the bits that correction and opening report.
 */
#include "serial_params.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace vesk {
namespace {

// Callers fill the record field by field at these offsets; the packed layout is the interface.
static_assert(offsetof(SerialParams, port) == 2 && offsetof(SerialParams, baud) == 4 &&
              offsetof(SerialParams, dataBits) == 8 && offsetof(SerialParams, parity) == 9 &&
              offsetof(SerialParams, stopBits) == 10 && offsetof(SerialParams, handshake) == 11 &&
              offsetof(SerialParams, xonChar) == 12 && offsetof(SerialParams, xoffChar) == 13 &&
              offsetof(SerialParams, outQueue) == 14 && offsetof(SerialParams, inQueue) == 18 &&
              offsetof(SerialParams, xoffLimit) == 22 && offsetof(SerialParams, xonLimit) == 26);

constexpr uint32_t kMaxBaud = 115200;
constexpr uint32_t kMaxQueue = 0x7FFF;
constexpr uint16_t kRecordSize = 30;
constexpr int32_t kMaxPort = 33;

// The record is packed: its fields are read and written by value, never through references.
uint32_t correctBaud(uint32_t& baud) {
  uint32_t bits = 0;
  if (baud > kMaxBaud) {
    baud = kMaxBaud;
    bits |= kSerAdjBaud;
  }
  // The UART divides 115200 by a whole number; a rate of 0 has no divisor and is left for the
  // driver to refuse.
  if (baud != 0) {
    // Rounds down to a rate the UART can make: 50000 gives 115200 / 2 = 57600 and is flagged,
    // while 9600 gives 115200 / 12 = 9600 and stays. Clamping first keeps the divisor at 1 or
    // more.
    const uint32_t rounded = kMaxBaud / (kMaxBaud / baud);
    if (rounded != baud) {
      baud = rounded;
      bits |= kSerAdjBaud;
    }
  }
  return bits;
}

}  // namespace

uint32_t correctSerialParams(SerialParams& p) {
  // A fatal finding returns only its own bit and leaves the record unchanged.
  if (p.size > kRecordSize) return kSerRefused;
  if (p.port < 1 || p.port > kMaxPort) return kSerBadPort;
  uint32_t baud = p.baud;
  uint32_t bits = correctBaud(baud);
  p.baud = baud;
  if (p.dataBits < 5 || p.dataBits > 8) {
    // Out-of-range values go to the nearer end: 4 becomes 5 and 9 becomes 8.
    p.dataBits = p.dataBits < 5 ? 5 : 8;
    bits |= kSerAdjDataBits;
  }
  // A parity of 0 is kept as it stands, and lineSettings maps it to none.
  if (p.parity != 0 && std::strchr("EONMS", p.parity) == nullptr) {
    p.parity = 'N';
    bits |= kSerAdjParity;
  }
  if (p.stopBits != 1 && p.stopBits != 2) {
    p.stopBits = 1;
    bits |= kSerAdjStopBits;
  }
  if (p.handshake < 0 || p.handshake > 3) {
    p.handshake = 0;
    bits |= kSerAdjHandshake;
  }
  if (p.outQueue > kMaxQueue) {
    p.outQueue = kMaxQueue;
    bits |= kSerAdjOutQueue;
  }
  if (p.inQueue > kMaxQueue) {
    p.inQueue = kMaxQueue;
    bits |= kSerAdjInQueue;
  }
  // A limit above the input queue becomes a tenth of it plus one: with inQueue 1000, an xoffLimit
  // of 2000 becomes 101. This is reported as an input queue adjustment.
  const auto flowLimit = [&](uint32_t limit) {
    if (limit <= p.inQueue) return limit;
    bits |= kSerAdjInQueue;
    return p.inQueue / 10 + 1;
  };
  p.xoffLimit = flowLimit(p.xoffLimit);
  p.xonLimit = flowLimit(p.xonLimit);
  return bits;
}

platform::LineSettings lineSettings(const SerialParams& p) {
  platform::LineSettings s;
  s.baud = p.baud;
  s.dataBits = p.dataBits;
  switch (p.parity) {
    case 'E': s.parity = platform::Parity::Even; break;
    case 'O': s.parity = platform::Parity::Odd; break;
    case 'M': s.parity = platform::Parity::Mark; break;
    case 'S': s.parity = platform::Parity::Space; break;
    default: s.parity = platform::Parity::None; break;
  }
  // After correction stopBits is 1 or 2, but any value other than 1 would still give two.
  s.stopBits = p.stopBits == 1 ? 1 : 2;
  switch (p.handshake) {
    case 1: s.flow = platform::FlowControl::RtsCts; break;
    case 2: s.flow = platform::FlowControl::XonXoff; break;
    case 3: s.flow = platform::FlowControl::DtrDsr; break;
    default: s.flow = platform::FlowControl::None; break;
  }
  s.xonChar = p.xonChar;
  s.xoffChar = p.xoffChar;
  return s;
}

std::string serialErrorText(uint32_t bits) {
  static constexpr struct {
    uint32_t bit;
    const char* name;
  } kNames[] = {{kSerBadPort, "bad port"},       {kSerAlreadyOpen, "already open"},
                {kSerOpenFailed, "open failed"}, {0x08, "bit 3"},
                {kSerRefused, "refused"},        {kSerAdjBaud, "baud"},
                {kSerAdjDataBits, "data bits"},  {kSerAdjStopBits, "stop bits"},
                {kSerAdjParity, "parity"},       {kSerAdjHandshake, "handshake"},
                {kSerAdjInQueue, "input queue"}, {kSerAdjOutQueue, "output queue"}};
  char hex[16];
  std::snprintf(hex, sizeof hex, "0x%04X", bits);
  std::string names;
  uint32_t known = 0;
  for (const auto& n : kNames) {
    // Every listed bit, including the unnamed 0x08, counts as known; set bits outside all of them
    // are reported together as "other bits".
    known |= n.bit;
    if ((bits & n.bit) == 0) continue;
    names += names.empty() ? "" : ", ";
    names += n.name;
  }
  if ((bits & ~known) != 0) names += names.empty() ? "other bits" : ", other bits";
  return names.empty() ? hex : std::string(hex) + " (" + names + ")";
}

}  // namespace vesk
