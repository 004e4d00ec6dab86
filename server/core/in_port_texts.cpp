#include "in_port_texts.h"

#include <cstdio>
#include <limits>

#include "commlib/timer.h"
#include "foundation/trace_client.h"
#include "platform/string_table.h"
#include "platform/text.h"

namespace core::port_texts {
namespace {

// The parts of one printf conversion at format[at] ('%' there): its flags and width, its
// conversion letter, and where it ends. Length modifiers are skipped.
struct Conversion {
  std::string spec;  // "%", flags, width and the letter
  char letter = '\0';
  size_t end = 0;    // index after the letter
};

Conversion readConversion(std::string_view format, size_t at) {
  Conversion c;
  c.spec.push_back('%');
  size_t j = at + 1;
  while (j < format.size() && std::string_view("-+ #0").find(format[j]) != std::string_view::npos) c.spec += format[j++];
  while (j < format.size() && platform::isDigitAscii(static_cast<unsigned char>(format[j])) && c.spec.size() < 8)
    c.spec += format[j++];
  while (j < format.size() && (format[j] == 'l' || format[j] == 'h')) ++j;
  c.letter = j < format.size() ? format[j] : '\0';
  if (c.letter != '\0') c.spec += c.letter;
  c.end = j + 1;
  return c;
}

// Walks the format, copying it, and lets substitute() write the first conversion it accepts.
template <class Substitute>
std::string formatFirst(std::string_view format, Substitute substitute) {
  std::string out;
  bool done = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    const Conversion c = readConversion(format, i);
    if (done || !substitute(c, out)) {
      out += format[i];
      continue;
    }
    done = true;
    i = c.end - 1;
  }
  return out;
}

int8_t toRecordByte(int32_t value) {
  // A value that does not fit becomes -1, which every byte field of the record refuses.
  return value < std::numeric_limits<int8_t>::min() || value > std::numeric_limits<int8_t>::max()
             ? int8_t{-1}
             : static_cast<int8_t>(value);
}

}  // namespace

std::string loadText(uint32_t id) { return platform::strings().load(id); }

std::string formatText(std::string_view format, std::string_view argument) {
  return formatFirst(format, [&](const Conversion& c, std::string& out) {
    if (c.letter != 's') return false;
    const std::string text(argument);
    const int n = std::snprintf(nullptr, 0, c.spec.c_str(), text.c_str());
    if (n < 0) return false;
    std::string piece(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(piece.data(), piece.size(), c.spec.c_str(), text.c_str());
    piece.resize(static_cast<size_t>(n));
    out += piece;
    return true;
  });
}

std::string formatNumber(std::string_view format, uint32_t argument) {
  return formatFirst(format, [&](const Conversion& c, std::string& out) {
    if (std::string_view("dixXu").find(c.letter) == std::string_view::npos || c.letter == '\0') return false;
    char buffer[64];
    if (c.letter == 'd' || c.letter == 'i')
      std::snprintf(buffer, sizeof buffer, c.spec.c_str(), static_cast<int32_t>(argument));
    else
      std::snprintf(buffer, sizeof buffer, c.spec.c_str(), argument);
    out += buffer;
    return true;
  });
}

std::string serialErrorReason(uint32_t error) {
  switch (error) {
    case 0x01: return loadText(kInvalidPort);
    case 0x02: return loadText(kInvalidPort + 1);
    case 0x04: return loadText(kInvalidPort + 2);
    case 0x08: return loadText(kInvalidPort + 3);
    case 0x10: return loadText(kInvalidPort + 4);
    default: return formatNumber(loadText(kErrorCode), error);
  }
}

SerialParams serialRecord(int32_t port, int32_t baud, int32_t dataBit, int32_t parity, int32_t stopBit,
                          int32_t mode, uint32_t queueSize) {
  static constexpr char kParityLetters[] = "NEOMS";
  SerialParams p{};
  p.size = sizeof(SerialParams);
  // A number outside the record's range becomes 0, which SerOpen reports as a bad port.
  p.port = port >= 0 && port < 0xFFFF ? static_cast<uint16_t>(port + 1) : uint16_t{0};
  p.baud = static_cast<uint32_t>(baud);
  p.dataBits = toRecordByte(dataBit);
  p.parity = parity >= 0 && parity < 5 ? kParityLetters[parity] : '?';
  p.stopBits = toRecordByte(stopBit);
  p.handshake = toRecordByte(mode);
  p.xonChar = 17;
  p.xoffChar = 19;
  p.outQueue = queueSize;
  p.inQueue = queueSize;
  p.xoffLimit = 128;
  p.xonLimit = 128;
  return p;
}

uint32_t startTimer(uint32_t ms) {
  const uint32_t token = TimerStart(ms);
  return token != 0 ? token : 1;
}

void traceReceivedByte(uint8_t byte) {
  constexpr uint32_t kSerialDetail = 0x800001;
  if ((TraceGetMask() & kSerialDetail) == kSerialDetail) TraceSendByte(false, byte);
}

}  // namespace core::port_texts
