// Windows-1252 text: conversion to and from UTF-8 at the system's edges, and the byte-wise
// case tables that every algorithm inside the system uses in place of the C locale.
#pragma once

#include <string>
#include <string_view>

namespace platform {

// Converts Windows-1252 bytes to UTF-8. The five byte values that Windows-1252 leaves undefined
// (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the C1 control points of the same value, so every byte
// survives a round trip.
std::string cp1252ToUtf8(std::string_view text);

// Converts UTF-8 to Windows-1252. Bytes that do not form a valid UTF-8 sequence are taken as
// Windows-1252 bytes already, so files written by old installations still read correctly.
// Characters that Windows-1252 cannot hold become '?'.
std::string utf8ToCp1252(std::string_view text);

// Converts ISO-8859-15 (Latin-9) to Windows-1252. The eight characters where Latin-9 differs from
// Latin-1 (euro sign, S and Z with caron, the OE ligatures, Y with diaeresis) move to their places
// in Windows-1252; the control characters 0x80..0x9F, whose places Windows-1252 gives to signs,
// become '?' (the five that Windows-1252 leaves undefined stay, as cp1252ToUtf8 keeps them).
std::string latin9ToCp1252(std::string_view text);

// True when text is entirely valid UTF-8.
bool isValidUtf8(std::string_view text);

// Case tables of Windows-1252 (letters with a partner of the other case in the code page).
unsigned char toUpper1252(unsigned char c);
unsigned char toLower1252(unsigned char c);
bool isUpper1252(unsigned char c);
bool isLower1252(unsigned char c);
bool isAlpha1252(unsigned char c);
bool isAlnum1252(unsigned char c);
// ASCII digits and blanks only, whatever the locale.
inline bool isDigitAscii(unsigned char c) { return c >= '0' && c <= '9'; }
inline bool isSpaceAscii(unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string toUpper1252(std::string_view text);
std::string toLower1252(std::string_view text);

// Compares byte-wise after folding both sides to lower case: <0, 0 or >0.
int compareNoCase1252(std::string_view a, std::string_view b);
inline bool equalsNoCase1252(std::string_view a, std::string_view b) { return compareNoCase1252(a, b) == 0; }

// The value of a hexadecimal digit (0-9, a-f, A-F); -1 for any other byte.
inline int hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Replaces every occurrence of from by to, left to right; what was put in is not searched again,
// so replacing "a" by "aa" ends. An empty from changes nothing.
void replaceAll(std::string& text, std::string_view from, std::string_view to);

}  // namespace platform
