#include "in_port_texts.h"

#include <cstdio>
#include <cstring>
#include <limits>

#include "foundation/trace_client.h"
#include "platform/ini.h"
#include "platform/serial.h"
#include "platform/string_table.h"
#include "platform/text.h"
#include "commlib/serial.h"
#include "core/string_ids.h"
#include "core/table_text.h"

namespace core::port_texts {
namespace {

constexpr char kParityLetters[] = "NEOMS";
constexpr uint32_t kFatalBits = 0x1F;

int8_t toRecordByte(int32_t value) {
  // A value that does not fit becomes -1, which every byte field of the record refuses.
  return value < std::numeric_limits<int8_t>::min() || value > std::numeric_limits<int8_t>::max()
             ? int8_t{-1}
             : static_cast<int8_t>(value);
}

// The configured index of a parity letter ('N' for the letter SerOpen puts in place of one it
// does not know, and for no parity at all).
int32_t parityIndex(char letter) {
  const char* at = letter != 0 ? std::strchr(kParityLetters, letter) : nullptr;
  return at != nullptr ? static_cast<int32_t>(at - kParityLetters) : 0;
}

// Strings 21 to 25 stand for the single fatal bits 0x01 to 0x10.
bool isSingleFatalBit(uint32_t fatal) {
  return fatal == 0x01 || fatal == 0x02 || fatal == 0x04 || fatal == 0x08 || fatal == 0x10;
}

uint32_t fatalText(uint32_t fatal) {
  uint32_t text = strings::kInvalidPort;
  for (uint32_t bit = 0x01; bit != fatal; bit <<= 1) ++text;
  return text;
}

}  // namespace

SerialParams serialRecord(const SerialSettings& s, uint32_t queueSize) {
  SerialParams p{};
  p.size = sizeof(SerialParams);
  // A number outside the record's range becomes 0, which SerOpen reports as a bad port.
  p.port = s.port >= 0 && s.port < 0xFFFF ? static_cast<uint16_t>(s.port + 1) : uint16_t{0};
  p.baud = static_cast<uint32_t>(s.baud);
  p.dataBits = toRecordByte(s.dataBit);
  p.parity = s.parity >= 0 && s.parity < 5 ? kParityLetters[s.parity] : '?';
  p.stopBits = toRecordByte(s.stopBit);
  p.handshake = toRecordByte(s.mode);
  p.xonChar = 17;
  p.xoffChar = 19;
  p.outQueue = queueSize;
  p.inQueue = queueSize;
  p.xoffLimit = 128;
  p.xonLimit = 128;
  return p;
}

int32_t openSerialPort(const SerialSettings& settings, uint32_t queueSize, uint32_t& error, SerialParams& taken) {
  taken = serialRecord(settings, queueSize);
  error = 0;
  const int32_t opened = SerOpen(&taken, &error);
  if (error == 0) SerControl(opened, kSerDtrOn);
  return opened;
}

std::string deviceReason(const std::string& name, const std::string& device) {
  // The key the port would have in the ports file: the name without its colon (LPT1: is LPT1).
  std::string key = name;
  if (!key.empty() && key.back() == ':') key.pop_back();
  const std::string file = platform::portsFilePath();
  const bool named = platform::getProfileValueAsStored("Ports", key.c_str(), file).value_or("") != "";
  return tableText(named ? strings::kDeviceFromPortsFile : strings::kDeviceByDefault, key,
                   platform::utf8ToCp1252(device), platform::utf8ToCp1252(file));
}

std::vector<std::string> serialFailureReasons(uint32_t error, const SerialSettings& asked, const SerialParams& taken) {
  std::vector<std::string> reasons;
  const uint32_t fatal = error & kFatalBits;
  // A device that could not be opened (or is open already) is named with where its name comes
  // from: COMn is a name of the ports file, and a wrong or missing line there is the usual cause.
  const bool deviceFailed = (fatal & (kSerAlreadyOpen | kSerOpenFailed)) != 0 && (fatal & kSerBadPort) == 0;
  // The whole word stands in the box at most once: for several fatal bits, or bits no text
  // explains.
  bool codeShown = false;
  if (isSingleFatalBit(fatal)) {
    reasons.push_back(tableText(fatalText(fatal)));
  } else if (fatal != 0) {
    reasons.push_back(tableText(strings::kErrorCode, error));
    codeShown = true;
  }
  if (deviceFailed) {
    const int port = asked.port + 1;
    reasons.push_back(deviceReason("COM" + std::to_string(port), platform::comDevicePath(port)));
  }
  // The record is packed: its fields are read by value.
  const int32_t takenBaud = static_cast<int32_t>(uint32_t{taken.baud});
  const int32_t takenDataBits = int8_t{taken.dataBits};
  const int32_t takenStopBits = int8_t{taken.stopBits};
  const int32_t takenHandshake = int8_t{taken.handshake};
  const struct {
    uint32_t bit;
    uint32_t text;
    int32_t asked;
    int32_t taken;
  } rounded[] = {
      {kSerAdjBaud, strings::kBaudRounded, asked.baud, takenBaud},
      {kSerAdjDataBits, strings::kDataBitsRounded, asked.dataBit, takenDataBits},
      {kSerAdjStopBits, strings::kStopBitsRounded, asked.stopBit, takenStopBits},
      {kSerAdjParity, strings::kParityRounded, asked.parity, parityIndex(taken.parity)},
      {kSerAdjHandshake, strings::kHandshakeRounded, asked.mode, takenHandshake},
  };
  uint32_t explained = kFatalBits;
  for (const auto& setting : rounded) {
    if ((error & setting.bit) == 0) continue;
    reasons.push_back(tableText(setting.text, setting.asked, setting.taken));
    explained |= setting.bit;
  }
  // Queue sizes and flow limits are the program's own and always fit.
  if ((error & ~explained) != 0 && !codeShown) reasons.push_back(tableText(strings::kErrorCode, error));
  return reasons;
}

std::string joinReasons(const std::vector<std::string>& reasons) {
  std::string text;
  for (const std::string& reason : reasons) {
    if (!text.empty()) text += ", ";
    text += reason;
  }
  return text;
}

std::string serialOpenFailure(uint32_t textId, const std::string& name, const std::vector<std::string>& reasons) {
  std::string text = tableText(textId, name);
  for (size_t i = 0; i < reasons.size(); ++i) text += (i == 0 ? "" : "\n") + reasons[i];
  return text;
}

void traceReceivedByte(uint8_t byte) {
  constexpr uint32_t kSerialDetail = 0x800001;
  if ((TraceGetMask() & kSerialDetail) == kSerialDetail) TraceSendByte(false, byte);
}

}  // namespace core::port_texts
