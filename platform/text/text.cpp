/*
 * Converts Windows-1252 to and from UTF-8 and from Latin-9, and holds its case tables. Bytes below
 * 0x80 and from 0xA0 to 0xFF equal their code points; the 32 bytes 0x80..0x9F go through
 * kHighControls, forward in codePointOf and back in byteFor by a linear search. decodeUtf8 checks
 * one sequence at a time for both utf8ToCp1252, which copies undecodable bytes through, and
 * isValidUtf8. The case functions shift by 32 inside fixed ranges and handle four more pairs one
 * by one.
 */
#include "platform/text.h"

#include <array>
#include <cstdint>
#include <utility>

namespace platform {
namespace {

// Unicode code points of the bytes 0x80..0x9F; the rest of Windows-1252 equals Latin-1.
constexpr std::array<char16_t, 32> kHighControls = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
    0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

uint32_t codePointOf(unsigned char c) {
  if (c >= 0x80 && c <= 0x9F) return kHighControls[c - 0x80];
  return c;
}

int byteFor(uint32_t cp) {
  // A code point from 0x80 to 0x9F maps back only when the table holds it, so latin9ToCp1252 turns
  // most C1 controls into '?'; -1 means the code page has no byte for it.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<int>(cp);
  for (size_t i = 0; i < kHighControls.size(); ++i) {
    if (kHighControls[i] == cp) return static_cast<int>(0x80 + i);
  }
  return -1;
}

// Three bytes at most are enough: codePointOf never yields more than 0xFFFF. For 0xE4:
// 0xC0|(0xE4>>6) is 0xC3, 0x80|(0xE4&0x3F) is 0xA4.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// Decodes one UTF-8 sequence at text[pos]; returns its length, or 0 when it is not valid UTF-8
// (overlong forms, surrogates and values beyond U+10FFFF included).
size_t decodeUtf8(std::string_view text, size_t pos, uint32_t& cp) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  size_t len;
  uint32_t min;
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  } else if ((b0 & 0xE0) == 0xC0) {
    // min is the smallest value that needs this length, so an overlong form fails: C1 81 decodes
    // to 0x41, below 0x80, and is refused.
    len = 2, min = 0x80, cp = b0 & 0x1F;
  } else if ((b0 & 0xF0) == 0xE0) {
    len = 3, min = 0x800, cp = b0 & 0x0F;
  } else if ((b0 & 0xF8) == 0xF0) {
    len = 4, min = 0x10000, cp = b0 & 0x07;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the text counts as invalid.
  if (pos + len > text.size()) return 0;
  for (size_t i = 1; i < len; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    // Every following byte must have the form 10xxxxxx.
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

std::string cp1252ToUtf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) appendUtf8(out, codePointOf(static_cast<unsigned char>(ch)));
  return out;
}

std::string utf8ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    uint32_t cp = 0;
    const size_t len = decodeUtf8(text, pos, cp);
    if (len == 0) {  // not UTF-8: the byte is already Windows-1252
      // Only one byte is copied, so a valid sequence that follows a stray byte is still decoded.
      out += text[pos++];
      continue;
    }
    const int b = byteFor(cp);
    out += b < 0 ? '?' : static_cast<char>(b);
    pos += len;
  }
  return out;
}

std::string latin9ToCp1252(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    uint32_t cp = static_cast<unsigned char>(ch);
    // The eight differing characters become their Unicode values; byteFor then finds them in the
    // table, keeps Latin-1 bytes and refuses most controls.
    switch (cp) {
      case 0xA4: cp = 0x20AC; break;  // euro sign
      case 0xA6: cp = 0x0160; break;  // S caron
      case 0xA8: cp = 0x0161; break;  // s caron
      case 0xB4: cp = 0x017D; break;  // Z caron
      case 0xB8: cp = 0x017E; break;  // z caron
      case 0xBC: cp = 0x0152; break;  // OE
      case 0xBD: cp = 0x0153; break;  // oe
      case 0xBE: cp = 0x0178; break;  // Y diaeresis
      default: break;
    }
    const int b = byteFor(cp);
    out += b < 0 ? '?' : static_cast<char>(b);
  }
  return out;
}

bool isValidUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    uint32_t cp = 0;
    const size_t len = decodeUtf8(text, pos, cp);
    if (len == 0) return false;
    pos += len;
  }
  return true;
}

unsigned char toUpper1252(unsigned char c) {
  if (c >= 'a' && c <= 'z') return static_cast<unsigned char>(c - 32);
  // 0xE0..0xFE, without 0xF7, shift down by 32 (0xE4 becomes 0xC4); 0xFF has its partner in the
  // 0x80..0x9F range.
  if (c >= 0xE0 && c <= 0xFE && c != 0xF7) return static_cast<unsigned char>(c - 32);
  switch (c) {
    case 0x9A: return 0x8A;  // s caron
    case 0x9C: return 0x8C;  // oe
    case 0x9E: return 0x8E;  // z caron
    case 0xFF: return 0x9F;  // y diaeresis
    default: return c;
  }
}

unsigned char toLower1252(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return static_cast<unsigned char>(c + 32);
  // Mirror of toUpper1252: 0xC0..0xDE without 0xD7 shift up by 32, and the four pairs go the other
  // way.
  if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return static_cast<unsigned char>(c + 32);
  switch (c) {
    case 0x8A: return 0x9A;
    case 0x8C: return 0x9C;
    case 0x8E: return 0x9E;
    case 0x9F: return 0xFF;
    default: return c;
  }
}

// Upper case means toLower1252 moves the byte, which keeps both tables in step.
bool isUpper1252(unsigned char c) { return toLower1252(c) != c; }

bool isLower1252(unsigned char c) {
  // Sharp s and micro are lower-case letters without an upper-case partner in the code page.
  return toUpper1252(c) != c || c == 0xDF || c == 0xB5;
}

bool isAlpha1252(unsigned char c) {
  // Three further bytes count as letters though neither case table moves them.
  return isUpper1252(c) || isLower1252(c) || c == 0x83 || c == 0xAA || c == 0xBA;
}

bool isAlnum1252(unsigned char c) { return isDigitAscii(c) || isAlpha1252(c); }

std::string toUpper1252(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(toUpper1252(static_cast<unsigned char>(ch)));
  return out;
}

std::string toLower1252(std::string_view text) {
  std::string out(text);
  for (char& ch : out) ch = static_cast<char>(toLower1252(static_cast<unsigned char>(ch)));
  return out;
}

int compareNoCase1252(std::string_view a, std::string_view b) {
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const int ca = toLower1252(static_cast<unsigned char>(a[i]));
    const int cb = toLower1252(static_cast<unsigned char>(b[i]));
    // Only the sign of the difference of the folded bytes is meant.
    if (ca != cb) return ca - cb;
  }
  if (a.size() == b.size()) return 0;
  // With an equal common part, the shorter text sorts first.
  return a.size() < b.size() ? -1 : 1;
}

void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  if (from.empty()) return;
  size_t hit = text.find(from);
  // Without a hit the text is left alone and no copy is built.
  if (hit == std::string::npos) return;
  std::string result;
  result.reserve(text.size());
  size_t at = 0;
  // Each search starts after the last match, so what was put in is never searched and matches
  // never overlap: "aaaa" with "aa" by "a" hits at 0 and 2 and gives "aa".
  for (; hit != std::string::npos; at = hit + from.size(), hit = text.find(from, at)) {
    result.append(text, at, hit - at).append(to);
  }
  result.append(text, at, std::string::npos);
  text = std::move(result);
}

}  // namespace platform
