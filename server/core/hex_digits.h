// Hexadecimal digits as the core reads them (EndOfMessage escapes, intercom frames, stored
// passwords). Private to server/core.
#pragma once

#include <cstdint>
#include <string_view>

namespace core {

// The value of a hexadecimal digit (0-9, a-f, A-F); -1 for any other byte.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The digits read as one hexadecimal number (at most 8 of them count); -1 when one of them is
// not a hexadecimal digit.
inline int64_t hexNumber(std::string_view digits) {
  int64_t value = 0;
  for (const char c : digits.substr(0, 8)) {
    const int digit = hexDigitValue(c);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

}  // namespace core
