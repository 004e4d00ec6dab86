#include "in_port_texts.h"

#include <cstdio>
#include <limits>

#include "foundation/trace_client.h"
#include "platform/string_table.h"
#include "platform/text.h"
#include "commlib/serial.h"
#include "core/string_ids.h"
#include "core/table_text.h"

namespace core::port_texts {
namespace {

int8_t toRecordByte(int32_t value) {
  // A value that does not fit becomes -1, which every byte field of the record refuses.
  return value < std::numeric_limits<int8_t>::min() || value > std::numeric_limits<int8_t>::max()
             ? int8_t{-1}
             : static_cast<int8_t>(value);
}

}  // namespace

std::string serialErrorReason(uint32_t error) {
  switch (error) {
    case 0x01: return tableText(strings::kInvalidPort);
    case 0x02: return tableText(strings::kInvalidPort + 1);
    case 0x04: return tableText(strings::kInvalidPort + 2);
    case 0x08: return tableText(strings::kInvalidPort + 3);
    case 0x10: return tableText(strings::kInvalidPort + 4);
    default: return tableText(strings::kErrorCode, error);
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

int32_t openSerialPort(int32_t port, int32_t baud, int32_t dataBit, int32_t parity, int32_t stopBit, int32_t mode,
                       uint32_t queueSize, uint32_t& error) {
  SerialParams record = serialRecord(port, baud, dataBit, parity, stopBit, mode, queueSize);
  error = 0;
  const int32_t opened = SerOpen(&record, &error);
  if (error == 0) SerControl(opened, kSerDtrOn);
  return opened;
}

std::string serialOpenFailure(uint32_t textId, const std::string& name, uint32_t error) {
  return tableText(textId, name) + serialErrorReason(error);
}

void traceReceivedByte(uint8_t byte) {
  constexpr uint32_t kSerialDetail = 0x800001;
  if ((TraceGetMask() & kSerialDetail) == kSerialDetail) TraceSendByte(false, byte);
}

}  // namespace core::port_texts
