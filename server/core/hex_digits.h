// Hexadecimal digits as the core reads them (EndOfMessage escapes, intercom frames, stored
// passwords). Private to server/core.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/text.h"

namespace core {

// The digits read as one hexadecimal number (at most 8 of them count); -1 when one of them is
// not a hexadecimal digit.
inline int64_t hexNumber(std::string_view digits) {
  int64_t value = 0;
  for (const char c : digits.substr(0, 8)) {
    const int digit = platform::hexDigitValue(c);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace core
