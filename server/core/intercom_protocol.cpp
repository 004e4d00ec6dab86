#include "core/intercom_protocol.h"

#include <cstdio>

#include "foundation/date_time.h"
#include "hex_digits.h"
#include "foundation/list_utils.h"
#include "foundation/ole_date_time.h"
#include "foundation/text_utils.h"
#include "foundation/trace_client.h"

namespace core {
namespace {

constexpr uint32_t kTraceStates = 4;
constexpr uint32_t kTraceBytes = 8;
constexpr char kHexDigits[] = "0123456789ABCDEF";

std::string hexByte(uint8_t byte) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", byte);
  return text;
}

int hexValue(std::string_view digits) { return static_cast<int>(hexNumber(digits)); }

// The text of an event of the intercom's event frame (function 0x4A, 14 data bytes) after its
// "Z=...:Q=...:" part. p and s are the data characters 18-19 and 20-21.
std::string siedleEventText(int code, std::string_view data) {
  const std::string p(data.substr(18, 2));
  const bool sZero = data.substr(20, 2) == "00";
  const int pValue = hexValue(p);
  switch (code) {
    case 0x0100: return "Eingang" + p + (sZero ? " geschlossen" : " ge\xF6" "ffnet");
    case 0x0101: return "Ausgang" + p + (sZero ? " geschlossen" : " ge\xF6" "ffnet");
    case 0x0200: return "T\xFCrruf";
    case 0x0201: return "H\xF6rer abgenommen";
    case 0x0202: return "H\xF6rer aufgelegt";
    case 0x0203:
    case 0x0204: return "Rufe Teilnehmer";
    case 0x0205: return std::string("Videoverbindung") + (p == "FF" ? " on" : " off");
    case 0x0206: return "T\xFCr\xF6" "ffner";
    case 0x0207: return "Licht";
    case 0x0208: {
      static constexpr const char* kCamera[] = {"Stop",  "Ein",   "Aus",    "oben",   "unten", "links",
                                                "rechts", "Zoom+", "Zoom-", "Focus+", "Focus-"};
      const bool known = pValue >= 0 && pValue < static_cast<int>(std::size(kCamera));
      return std::string("Kamera ") + (known ? kCamera[pValue] : p);
    }
    case 0x0400: return "Meldung " + p + (sZero ? " aktiviert" : " gel\xF6scht");
    case 0x0401: return "Systemfunktion " + std::string(data.substr(18, 4));
    case 0x0402: {
      static constexpr const char* kAlarm[] = {"Alarmruf", "Feueralarm",    "Gasalarm",       "Zeitalarm",
                                               "Notruf",   "Personalalarm", "Sabotagealarm", "Schwesternruf"};
      const bool known = pValue >= 0 && pValue < static_cast<int>(std::size(kAlarm));
      return (known ? std::string(kAlarm[pValue]) : p) + (sZero ? " gel\xF6scht" : " aktiviert");
    }
    default: return {};
  }
}

}  // namespace

// ---- Siedle -----------------------------------------------------------------------------------

std::string SiedleFrameText(uint8_t a, uint8_t f, uint8_t b, std::string_view data) {
  constexpr uint8_t kEventFunction = 0x4A;
  constexpr size_t kEventData = 28;
  if (f == kEventFunction && data.size() == kEventData) {
    std::string text = "Z=" + std::string(data.substr(0, 6)) + ":Q=" + std::string(data.substr(6, 6)) + ":";
    return text + siedleEventText(hexValue(data.substr(12, 4)), data);
  }
  return hexByte(b) + "->" + hexByte(a) + ":" + hexByte(f) + ":" + std::string(data);
}

SiedleFrameParser::SiedleFrameParser() {
  // Room for the longest data text and the checksum: the text never grows while a frame arrives.
  data_.reserve(kMaxDataText + 2);
}

FrameResult SiedleFrameParser::feed(uint8_t byte) {
  bool escaped = false;
  if (escape_) {
    escape_ = false;
    escaped = true;
  } else if (byte == kFrameDle) {
    // The escape counts in the sum; the byte after it is taken as data.
    sum_ = static_cast<uint8_t>(sum_ + kFrameDle);
    escape_ = true;
    return {};
  }
  TracePrintfLevel(kTraceBytes, " Siedle(%d)RX(%02X)", state_, byte);
  switch (state_) {
    case 0:
      if (byte == kFrameStx) {
        state_ = 1;
        sum_ = 0;
        TracePrintfLevel(kTraceStates, " Siedle(1)");
      }
      return {};
    case 1:
      a_ = byte;
      sum_ = static_cast<uint8_t>(sum_ + byte);
      state_ = 2;
      return {};
    case 2:
      f_ = byte;
      sum_ = static_cast<uint8_t>(sum_ + byte);
      data_.clear();
      state_ = 3;
      return {};
    case 3:
      b_ = byte;
      sum_ = static_cast<uint8_t>(sum_ + byte);
      state_ = 4;
      return {};
    case 4:
      if (byte == kFrameEtx && !escaped) return endFrame();
      data_ += kHexDigits[byte >> 4];
      data_ += kHexDigits[byte & 0xF];
      sum_ = static_cast<uint8_t>(sum_ + byte);
      if (data_.size() > kMaxDataText) {
        TracePrintfLevel(kTraceStates, " Siedle(0): FunctionInfo too long\n");
        state_ = 0;
      }
      return {};
    default:
      TracePrintfLevel(kTraceStates, " Siedle(0): Invalid ProtState\n");
      state_ = 0;
      return {};
  }
}

FrameResult SiedleFrameParser::endFrame() {
  // The last data byte is the checksum: it is in the sum, not in the text.
  data_.resize(data_.size() >= 2 ? data_.size() - 2 : 0);
  state_ = 0;
  if (sum_ != 0) {
    TracePrintfLevel(kTraceStates, "Siedle invalid checksum (%02X)", sum_);
    return {};
  }
  FrameResult result;
  result.reply = a_ == kBroadcastAddress ? FrameResult::Reply::None : FrameResult::Reply::Ack;
  result.decoded = true;
  return result;
}

std::string SiedleFrameParser::frameText() const { return SiedleFrameText(a_, f_, b_, data_); }

// ---- Ilper ------------------------------------------------------------------------------------

uint16_t IlperCrcUpdate(uint16_t crc, uint8_t byte) {
  for (int bit = 0; bit < 8; ++bit) {
    const bool mix = ((crc ^ byte) & 1) != 0;
    crc = static_cast<uint16_t>(crc >> 1);
    if (mix) crc ^= 0xA001;
    byte = static_cast<uint8_t>(byte >> 1);
  }
  return crc;
}

std::string IlperTimeText(std::string_view field) {
  std::string digits(field);
  TrimSpaces(digits);
  if (digits.empty() || digits.size() > 8 || hexValue(digits.substr(0, 4)) < 0 ||
      (digits.size() > 4 && hexValue(digits.substr(4)) < 0))
    return std::string(field);
  constexpr double kDaysTo1970 = 25569.0;  // automation dates count from 30 December 1899
  const uint32_t seconds = StrToULong(digits.c_str(), 16);
  const COleDateTime utc(kDaysTo1970 + seconds / 86400.0);
  return FormatOleDateTimeLocale(UtcToLocalTime(utc), kDateBits | kTimeBits | kTimeSeconds);
}

// Room for the longest frame: the body never grows while a frame arrives.
IlperFrameParser::IlperFrameParser() { body_.reserve(kMaxFrameBytes); }

FrameResult IlperFrameParser::feed(uint8_t byte) {
  TracePrintfLevel(kTraceBytes, "Ilper(%d)RX(%02X)", state_, byte);
  // An STX starts the frame again wherever the parser was, but not in the two CRC bytes after
  // the ETX: there it is the CRC's own value, and restarting would lose every frame whose CRC
  // holds the byte 0x02 (the sender would repeat it with the same CRC, in vain).
  if (byte == kFrameStx && state_ != 2 && state_ != 3) {
    state_ = 0;
    TracePrintfLevel(kTraceStates, " Ilper(0)");
  }
  switch (state_) {
    case 0:
      if (byte == kFrameStx) {
        crc_ = IlperCrcUpdate(0xFFFF, byte);
        body_.clear();
        fieldCount_ = 1;
        state_ = 1;
        TracePrintfLevel(kTraceStates, " Ilper(1)");
      }
      return {};
    case 1:
      crc_ = IlperCrcUpdate(crc_, byte);
      // The STX counts: a frame is at most kMaxFrameBytes long up to here.
      if (body_.size() + 2 > kMaxFrameBytes) {
        TracePrintfLevel(kTraceStates, " Ilper(0): Frame too long\n");
        state_ = 0;
      } else if (byte == kFrameEtx) {
        state_ = 2;
        TracePrintfLevel(kTraceStates, " Ilper(2)");
      } else {
        if (byte == kFrameRs) ++fieldCount_;
        body_ += static_cast<char>(byte);
      }
      return {};
    case 2:
      crcLow_ = byte;
      state_ = 3;
      TracePrintfLevel(kTraceStates, " Ilper(3)");
      return {};
    case 3:
      state_ = 0;
      return endFrame(byte);
    default:
      TracePrintfLevel(kTraceStates, " Ilper(0): Invalid ProtState\n");
      state_ = 0;
      return {};
  }
}

FrameResult IlperFrameParser::endFrame(uint8_t crcHigh) {
  FrameResult result;
  const uint16_t received = static_cast<uint16_t>(crcLow_ | (crcHigh << 8));
  if (received != crc_ || fieldCount_ < kMinFields || fieldCount_ > kMaxFields) {
    TracePrintfLevel(kTraceStates, "Ilper invalid checksum (%04X)", crc_);
    result.reply = FrameResult::Reply::Nak;
    return result;
  }
  result.reply = FrameResult::Reply::Ack;
  result.decoded = true;
  return result;
}

std::string IlperFrameParser::frameText() const {
  std::vector<std::string> fields(1);
  for (const char c : body_) {
    if (static_cast<uint8_t>(c) == kFrameRs) fields.emplace_back();
    else fields.back() += c;
  }
  if (fields.size() >= kMinFields && fields.size() <= kMaxFields) {
    std::string& time = fields[fields.size() == kMinFields ? 1 : 2];
    time = IlperTimeText(time);
  }
  return JoinQuotedList(fields, ";", true);
}

}  // namespace core
