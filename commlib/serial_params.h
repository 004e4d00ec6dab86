// Checking the serial parameter record and turning it into line settings.
#pragma once

#include <cstdint>
#include <string>

#include "commlib/serial.h"
#include "platform/serial.h"

namespace vesk {

// Validates the record and corrects it in place, field by field in record order, so that the
// flow limits are checked against the already clamped input queue. Returns the fatal bit of the
// first fatal finding (size above 30, port outside 1 to 33), which stops the check, or the adjust
// bits of every correction.
uint32_t correctSerialParams(SerialParams& params);

// The line settings an accepted record asks for.
platform::LineSettings lineSettings(const SerialParams& params);

// "0x0102 (bad port, data bits)": the bits of an error word in words, for traces and test
// failures; "0x0000" when none is set.
std::string serialErrorText(uint32_t bits);

}  // namespace vesk
