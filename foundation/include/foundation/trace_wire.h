// The records of the trace pipe as both ends see them: the trace client that writes them and
// the viewer that reads them. Header only, so that the viewer's pipe server shares the numbers
// without taking in the client.
//
// Every record is one pipe message whose first byte is the command; integers are
// little-endian u32. A query (2) is answered with 8 bytes: the viewer's trace mask and its peer
// maximum. A client sends block records (11, 12) only to a viewer whose peer maximum is above
// 470, and counts a reply shorter than 8 bytes as 470.
#pragma once

#include <cstddef>
#include <cstdint>

namespace trace_wire {

inline constexpr uint8_t kQuery = 2, kClear = 3, kText = 4, kAttribute = 5, kCharacter = 6, kReceivedByte = 7,
                         kSentByte = 8, kChannel = 9, kUserTraceNames = 10, kReceivedBlock = 11, kSentBlock = 12;

inline constexpr size_t kMaxMessage = 32000;  // the viewer's read buffer; a longer message ends the connection
inline constexpr size_t kTextPiece = 30000;   // text bytes per piece; a shorter piece (with its NUL) ends a text
inline constexpr size_t kMaxBlockData = kMaxMessage - 5;
inline constexpr size_t kReplySize = 8;
inline constexpr uint32_t kLegacyPeerMaximum = 470;  // viewers that know no block records
inline constexpr uint32_t kPeerMaximum = 480;        // what our viewer answers
inline constexpr char kDefaultPipeName[] = R"(\\.\pipe\Quillane.KIVO4)";

inline void putU32(uint8_t* out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t getU32(const uint8_t* in) {
  return static_cast<uint32_t>(in[0]) | static_cast<uint32_t>(in[1]) << 8 | static_cast<uint32_t>(in[2]) << 16 |
         static_cast<uint32_t>(in[3]) << 24;
}

}  // namespace trace_wire
