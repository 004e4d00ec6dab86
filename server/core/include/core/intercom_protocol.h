// The two framed protocols of door-intercom buses that a serial source can speak: the Siedle bus
// protocol (DLE escapes, 8-bit sum, acknowledged with ACK, German event texts) and the Ilper
// iNET-500 protocol (fields separated by RS, CRC-16, acknowledged with ACK or NAK, a time field
// in hex seconds since 1970).
//
// The parsers here only decode: each takes one byte and says what to answer and whether it ended
// a valid frame, whose text it builds when asked. The source (CInPort) reads the port, sends the
// answer and only then asks for the text, which it hands on as a line: nothing that allocates or
// formats (the Ilper time field takes the time zone and the user's locale) comes between the last
// byte and the answer. A parser lives in its source and keeps its state between polls; it is used
// by one thread at a time (the protocol reader while it runs, else the window thread).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace core {

inline constexpr uint8_t kFrameStx = 0x02;
inline constexpr uint8_t kFrameEtx = 0x03;
inline constexpr uint8_t kFrameAck = 0x06;
inline constexpr uint8_t kFrameDle = 0x10;
inline constexpr uint8_t kFrameNak = 0x15;
inline constexpr uint8_t kFrameRs = 0x1E;

// What one byte led to.
struct FrameResult {
  enum class Reply { None, Ack, Nak };
  Reply reply = Reply::None;  // the byte to send back (then the receive buffer is flushed)
  bool decoded = false;       // a valid frame ended with this byte; frameText() gives its text
};

class SiedleFrameParser {
 public:
  // Address byte of a frame that is not acknowledged.
  static constexpr uint8_t kBroadcastAddress = 0xFF;
  // Longest data text (two hex digits per byte); a longer frame is dropped.
  static constexpr size_t kMaxDataText = 100;

  SiedleFrameParser();

  // Takes one byte of the bus.
  FrameResult feed(uint8_t byte);
  // The text of the frame that the last byte decoded (until the next frame starts).
  std::string frameText() const;
  // 0 between frames, 1 to 4 inside one.
  int state() const { return state_; }

 private:
  FrameResult endFrame();

  int state_ = 0;
  bool escape_ = false;
  uint8_t sum_ = 0;
  uint8_t a_ = 0;  // address byte A
  uint8_t f_ = 0;  // function byte
  uint8_t b_ = 0;  // address byte B
  std::string data_;
};

// The text of a Siedle frame from its bytes A, F, B and its data text (two upper-case hex digits
// per data byte, the checksum removed). Windows-1252.
std::string SiedleFrameText(uint8_t a, uint8_t f, uint8_t b, std::string_view data);

class IlperFrameParser {
 public:
  // The frames the system takes have this many fields; the time field is the one at index 1 of
  // 5 or 2 of 6.
  static constexpr size_t kMinFields = 5;
  static constexpr size_t kMaxFields = 6;
  // A frame growing past this many bytes without its end is dropped.
  static constexpr size_t kMaxFrameBytes = 4096;

  IlperFrameParser();

  FrameResult feed(uint8_t byte);
  // The text of the frame that the last byte decoded (until the next frame starts): its fields
  // joined with ";", the time field shown as local date and time.
  std::string frameText() const;
  // 0 between frames; 1 in the fields, 2 and 3 in the CRC.
  int state() const { return state_; }

 private:
  FrameResult endFrame(uint8_t crcHigh);

  int state_ = 0;
  uint16_t crc_ = 0;
  uint8_t crcLow_ = 0;
  // The frame's bytes between STX and ETX, the separators included; split into fields only for
  // its text, after the answer. Its room is kept from frame to frame.
  std::string body_;
  size_t fieldCount_ = 0;
};

// Updates a CRC-16 as the Ilper frames use it (reflected polynomial 0xA001, as Modbus).
uint16_t IlperCrcUpdate(uint16_t crc, uint8_t byte);

// The time field of an Ilper frame: a hexadecimal number of seconds since 1970-01-01 00:00:00
// UTC, as the local date and time in the user's locale (with seconds, at the current UTC
// offset). A field that is not a hexadecimal number is returned unchanged.
std::string IlperTimeText(std::string_view field);

}  // namespace core
