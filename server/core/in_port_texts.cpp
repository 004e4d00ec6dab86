#include "in_port_texts.h"

#include <cstdio>
#include <limits>

#include "foundation/trace_client.h"
#include "platform/string_table.h"
#include "platform/text.h"
#include "table_text.h"

namespace core::port_texts {
namespace {

int8_t toRecordByte(int32_t value) {
  // A value that does not fit becomes -1, which every byte field of the record refuses.
  return value < std::numeric_limits<int8_t>::min() || value > std::numeric_limits<int8_t>::max()
             ? int8_t{-1}
             : static_cast<int8_t>(value);
}

}  // namespace

std::string loadText(uint32_t id) { return platform::strings().load(id); }

std::string serialErrorReason(uint32_t error) {
  switch (error) {
    case 0x01: return loadText(kInvalidPort);
    case 0x02: return loadText(kInvalidPort + 1);
    case 0x04: return loadText(kInvalidPort + 2);
    case 0x08: return loadText(kInvalidPort + 3);
    case 0x10: return loadText(kInvalidPort + 4);
    default: return formatTableNumber(loadText(kErrorCode), error);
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

void traceReceivedByte(uint8_t byte) {
  constexpr uint32_t kSerialDetail = 0x800001;
  if ((TraceGetMask() & kSerialDetail) == kSerialDetail) TraceSendByte(false, byte);
}

}  // namespace core::port_texts
