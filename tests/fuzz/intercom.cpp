// The two door-intercom bus protocols, byte by byte as the bus delivers them: any byte stream
// gives answers and frame texts, never a crash, and a parser stays within its states.
// Input: a byte choosing the protocol (bit 0: Ilper, else Siedle), then the bus bytes.
#include <string>

#include "core/intercom_protocol.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FUZZ_MAX_LEN || size == 0) return 0;
  const bool ilper = data[0] & 1;
  core::SiedleFrameParser siedle;
  core::IlperFrameParser ilperParser;
  for (size_t i = 1; i < size; ++i) {
    if (ilper) {
      const core::FrameResult result = ilperParser.feed(data[i]);
      fuzz::check(ilperParser.state() >= 0 && ilperParser.state() <= 3, "the Ilper parser stays in its states");
      fuzz::check(!result.decoded || result.reply == core::FrameResult::Reply::Ack, "a decoded frame is acknowledged");
      if (result.decoded) ilperParser.frameText();
    } else {
      const core::FrameResult result = siedle.feed(data[i]);
      fuzz::check(siedle.state() >= 0 && siedle.state() <= 4, "the Siedle parser stays in its states");
      fuzz::check(result.reply != core::FrameResult::Reply::Nak, "Siedle frames are never refused with NAK");
      if (result.decoded) siedle.frameText();
    }
  }
  // The text builders on the raw bytes as fields.
  const std::string_view text = fuzz::asText(data + 1, size - 1);
  core::IlperTimeText(text);
  if (size >= 4) core::SiedleFrameText(data[1], data[2], data[3], text.substr(3));
  return 0;
}
