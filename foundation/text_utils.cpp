/*
 * Helpers for C-string guards, number parsing, printf-style formatting, placeholder substitution,
 * HTML entity conversion, trimming, sorting, random GUID text, error messages and code-page
 * conversion. One entity table serves both directions: HtmlToText applies every entry's name
 * across the whole text in table order, and TextToHtml escapes a byte through entityFor, which
 * returns the first entry holding that byte. The formatting functions write through a stack buffer
 * of kFormatLimit bytes, so longer output is cut at that limit. The wide and code-page converters
 * return pointers into thread_local buffers that the next call on the same thread overwrites.
 */
#include "foundation/text_utils.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>

#include "platform/locale.h"
#include "platform/string_table.h"
#include "platform/text.h"

namespace {

struct Entity {
  std::string_view name;
  unsigned char character;
};

// The Latin-1 entities of HTML 4, in the order in which they are tried. "&amp;" comes first so
// that encoding never escapes the ampersand of an entity written earlier.
constexpr std::array<Entity, 94> kEntities{{
    {"&amp;", '&'},       {"&lt;", '<'},        {"&gt;", '>'},        {"&quot;", '"'},      {"&nbsp;", 0xA0},
    {"&shy;", 0xAD},      {"&Agrave;", 0xC0},   {"&agrave;", 0xE0},   {"&Aacute;", 0xC1},   {"&aacute;", 0xE1},
    {"&Acirc;", 0xC2},    {"&acirc;", 0xE2},    {"&Atilde;", 0xC3},   {"&atilde;", 0xE3},   {"&Auml;", 0xC4},
    {"&auml;", 0xE4},     {"&Aring;", 0xC5},    {"&aring;", 0xE5},    {"&AElig;", 0xC6},    {"&aelig;", 0xE6},
    {"&Ccedil;", 0xC7},   {"&ccedil;", 0xE7},   {"&Egrave;", 0xC8},   {"&egrave;", 0xE8},   {"&Eacute;", 0xC9},
    {"&eacute;", 0xE9},   {"&Ecirc;", 0xCA},    {"&ecirc;", 0xEA},    {"&Euml;", 0xCB},     {"&euml;", 0xEB},
    {"&Igrave;", 0xCC},   {"&igrave;", 0xEC},   {"&Iacute;", 0xCD},   {"&iacute;", 0xED},   {"&Icirc;", 0xCE},
    {"&icirc;", 0xEE},    {"&Iuml;", 0xCF},     {"&iuml;", 0xEF},     {"&ETH;", 0xD0},      {"&eth;", 0xF0},
    {"&Ntilde;", 0xD1},   {"&ntilde;", 0xF1},   {"&Ograve;", 0xD2},   {"&ograve;", 0xF2},   {"&Oacute;", 0xD3},
    {"&oacute;", 0xF3},   {"&Ocirc;", 0xD4},    {"&ocirc;", 0xF4},    {"&Otilde;", 0xD5},   {"&otilde;", 0xF5},
    {"&Ouml;", 0xD6},     {"&ouml;", 0xF6},     {"&Oslash;", 0xD8},   {"&oslash;", 0xF8},   {"&Ugrave;", 0xD9},
    {"&ugrave;", 0xF9},   {"&Uacute;", 0xDA},   {"&uacute;", 0xFA},   {"&Ucirc;", 0xDB},    {"&ucirc;", 0xFB},
    {"&Uuml;", 0xDC},     {"&uuml;", 0xFC},     {"&Yacute;", 0xDD},   {"&yacute;", 0xFD},   {"&THORN;", 0xDE},
    {"&thorn;", 0xFE},    {"&szlig;", 0xDF},    {"&yuml;", 0xFF},     {"&iexcl;", 0xA1},    {"&cent;", 0xA2},
    {"&pound;", 0xA3},    {"&curren;", 0xA4},   {"&yen;", 0xA5},      {"&brvbar;", 0xA6},   {"&sect;", 0xA7},
    {"&copy;", 0xA9},     {"&laquo;", 0xAB},    {"&reg;", 0xAE},      {"&deg;", 0xB0},      {"&plusmn;", 0xB1},
    {"&sup2;", 0xB2},     {"&sup3;", 0xB3},     {"&acute;", 0xB4},    {"&micro;", 0xB5},    {"&para;", 0xB6},
    {"&middot;", 0xB7},   {"&cedil;", 0xB8},    {"&raquo;", 0xBB},    {"&frac14;", 0xBC},   {"&frac12;", 0xBD},
    {"&frac34;", 0xBE},   {"&iquest;", 0xBF},   {"&times;", 0xD7},    {"&divide;", 0xF7},
}};

// Linear search of the table; it returns null for any byte without an entity, including NUL, so
// TextToHtml copies such bytes unchanged.
const Entity* entityFor(unsigned char c) {
  for (const Entity& e : kEntities) {
    if (e.character == c) return &e;
  }
  return nullptr;
}

// Skips blanks and an optional sign as strtoul does; returns the position of the digits.
size_t skipBlanksAndSign(const char* text, bool& negative) {
  size_t i = 0;
  while (platform::isSpaceAscii(static_cast<unsigned char>(text[i]))) ++i;
  // The sign is checked before it is skipped, so only '-' sets negative and '+' leaves it false.
  negative = text[i] == '-';
  if (text[i] == '-' || text[i] == '+') ++i;
  return i;
}

// Appends the UTF-8 form of a Unicode code point; false for values that are not characters.
bool appendUtf8(std::string& out, uint32_t cp) {
  // Surrogates are not scalar values and cannot be encoded; for example, 0xE9 becomes 0xC3 0xA9,
  // that is 0xC0|(0xE9>>6) followed by 0x80|(0xE9&0x3F).
  if (cp >= 0xD800 && cp <= 0xDFFF) return false;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp <= 0x10FFFF) {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    return false;
  }
  return true;
}

// Decodes UTF-8 that is known to be valid (it comes from cp1252ToUtf8).
std::wstring decodeUtf8(std::string_view text) {
  std::wstring out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // Leads below 0x80 take one byte, below 0xE0 two, below 0xF0 three, and the rest four. The
    // mask 0x3F>>extra keeps 5, 4 or 3 payload bits; 0xC3 0xA9 gives (0x03<<6)|0x29 = 0xE9.
    const int extra = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
    uint32_t cp = extra == 0 ? lead : lead & (0x3F >> extra);
    // A sequence cut off at the end of the text yields only the bits that are present rather than
    // reading past the end.
    for (int k = 1; k <= extra && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    out += static_cast<wchar_t>(cp);
    i += static_cast<size_t>(extra) + 1;
  }
  return out;
}

}  // namespace

// ---- Guards and numbers -----------------------------------------------------------------------

bool IsEmptyText(const void* p) { return p == nullptr || *static_cast<const char*>(p) == '\0'; }

// Null and empty both give 0, and lengths beyond INT_MAX are clamped instead of wrapping negative.
int SafeStrLen(const char* text) {
  if (IsEmptyText(text)) return 0;
  const size_t n = std::strlen(text);
  return n > static_cast<size_t>(INT_MAX) ? INT_MAX : static_cast<int>(n);
}

// The writable flag is ignored; the function checks only for a non-null pointer and a non-negative
// size.
bool IsValidBuffer(const void* p, int size, bool /*writable*/) { return p != nullptr && size >= 0; }

// Null is rejected, but an empty string passes because the loop never runs.
bool IsDigitsOnly(const char* text) {
  if (text == nullptr) return false;
  for (; *text != '\0'; ++text) {
    if (!platform::isDigitAscii(static_cast<unsigned char>(*text))) return false;
  }
  return true;
}

// The result is the separators outside quotes plus one, so "a," counts 2. With quotes on,
// a,"b,c",d counts 3; with quotes off it counts 4. Empty text counts 0.
int CountListItems(std::string_view text, char sep, bool quotes) {
  if (text.empty()) return 0;
  int count = 1;
  bool quoted = false;
  for (const char c : text) {
    if (quotes && c == '"') {
      quoted = !quoted;
    } else if (c == sep && !quoted) {
      ++count;
    }
  }
  return count;
}

int32_t StrToLong(const char* text, int base) {
  if (text == nullptr) return 0;
  // Out-of-range values are clamped to int32, so "3000000000" gives INT32_MAX. Text without
  // leading digits gives 0.
  const long long value = std::strtoll(text, nullptr, base);
  return static_cast<int32_t>(std::clamp<long long>(value, INT32_MIN, INT32_MAX));
}

uint32_t StrToULong(const char* text, int base) {
  if (text == nullptr) return 0;
  // A 32-bit strtoul: the magnitude saturates at 0xFFFFFFFF, and a minus sign negates modulo 2^32.
  bool negative = false;
  // Only an ASCII letter or digit may follow the sign. Anything else, such as a second sign or a
  // blank in " - 5", returns 0 before strtoull could skip it. "-1" gives 0xFFFFFFFF, and
  // "-99999999999" gives UINT32_MAX, because saturation returns before the negation.
  const char* digits = text + skipBlanksAndSign(text, negative);
  if (!platform::isAlnum1252(static_cast<unsigned char>(*digits)) ||
      static_cast<unsigned char>(*digits) >= 0x80) {
    return 0;
  }
  errno = 0;
  const unsigned long long magnitude = std::strtoull(digits, nullptr, base);
  if (errno == ERANGE || magnitude > UINT32_MAX) return UINT32_MAX;
  const auto value = static_cast<uint32_t>(magnitude);
  return negative ? 0u - value : value;
}

std::string LongToString(int32_t value) { return std::to_string(value); }

std::string IntToString(int value) { return std::to_string(value); }

// The value is reinterpreted as unsigned, so -1 prints "FFFFFFFF".
std::string HexToString(int32_t value) { return FormatString("%X", static_cast<unsigned>(static_cast<uint32_t>(value))); }

// ---- Formatting and text ----------------------------------------------------------------------

std::string FormatStringV(const char* fmt, va_list args) {
  if (fmt == nullptr) return {};
  // Output beyond the limit is cut here instead of overrunning; the text also ends at the first
  // NUL that a "%c" of 0 put into it, as callers of the fixed-size buffer always saw.
  std::array<char, kFormatLimit> buffer;
  if (std::vsnprintf(buffer.data(), buffer.size(), fmt, args) < 0) return {};
  return std::string(buffer.data());
}

std::string FormatString(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = FormatStringV(fmt, args);
  va_end(args);
  return text;
}

// The output is cleared first, so a failure leaves it empty. The return value is the stored length
// after any cut, not vsnprintf's count, or -1 on a null format or an encoding error.
int FormatInto(std::string& out, const char* fmt, ...) {
  out.clear();
  if (fmt == nullptr) return -1;
  va_list args;
  va_start(args, fmt);
  std::array<char, kFormatLimit> buffer;
  const int n = std::vsnprintf(buffer.data(), buffer.size(), fmt, args);
  va_end(args);
  if (n < 0) return -1;
  out = buffer.data();
  return static_cast<int>(out.size());
}

std::string LoadResourceString(uint32_t id) { return platform::strings().load(id); }

std::string FormatResource(uint32_t id, ...) {
  const std::string format = LoadResourceString(id);
  // A missing or empty resource returns empty without touching the arguments.
  if (format.empty()) return {};
  va_list args;
  va_start(args, id);
  std::string text = FormatStringV(format.c_str(), args);
  va_end(args);
  return text;
}

void ReplacePlaceholders(std::string& text, const char* a, const char* b, const char* c, const char* d) {
  // All placeholders are found in the original text, so a value that itself holds "%2" is
  // inserted as it is rather than being replaced in turn.
  const std::array<const char*, 4> values{a, b, c, d};
  std::vector<std::pair<size_t, const char*>> hits;
  for (size_t i = 0; i < values.size(); ++i) {
    if (values[i] == nullptr) continue;
    // Index 0 to 3 builds "%1" to "%4"; only the first occurrence of each placeholder is replaced,
    // and a null value leaves its placeholder in place.
    const char placeholder[] = {'%', static_cast<char>('1' + i), '\0'};
    const size_t pos = text.find(placeholder);
    if (pos != std::string::npos) hits.emplace_back(pos, values[i]);
  }
  // Replacing from the highest position down keeps earlier positions valid. For "%2 and %1" with
  // a="x" and b="yy", the hits (7,x) and (0,yy) give "yy and x".
  std::sort(hits.begin(), hits.end());
  for (auto it = hits.rbegin(); it != hits.rend(); ++it) text.replace(it->first, 2, it->second);
}

// The number is the text after the last space or, without a space, the trailing digits. "Copy 9"
// gives "Copy 10", "File12" gives "File13", "Draft" gives "Draft1", and "a b" gives "a 1", because
// "b" parses as 0.
std::string IncrementTrailingNumber(std::string_view text) {
  size_t start = text.rfind(' ');
  if (start != std::string_view::npos) {
    ++start;
  } else {
    start = text.size();
    while (start > 0 && platform::isDigitAscii(static_cast<unsigned char>(text[start - 1]))) --start;
  }
  const std::string number(text.substr(start));
  // The value is widened before adding one, so "x 2147483647" becomes "x 2147483648" without int
  // overflow.
  const long long next = static_cast<long long>(StrToLong(number.c_str(), 10)) + 1;
  return std::string(text.substr(0, start)) + std::to_string(next);
}

void HtmlToText(std::string& text) {
  // Each entity of the table in turn over the whole text, then the breaks. "&amp;" comes first,
  // so an escaped entity is decoded twice ("&amp;lt;" gives "<", "&lt;br&gt;" a line break):
  // HTML templates written for this rule rely on it.
  if (text.find('&') != std::string::npos) {
    for (const Entity& e : kEntities) {
      const char character = static_cast<char>(e.character);
      platform::replaceAll(text, e.name, std::string_view(&character, 1));
    }
  }
  // Breaks are replaced even when the text holds no '&'.
  platform::replaceAll(text, "<br>", "\r\n");
}

// Only CRLF counts as a line break; a lone '\n' is copied as it is. For example, '&' becomes
// "&amp;" and 0xE9 becomes "&eacute;", and an empty text in row mode gives "<tr><td></td></tr>".
void TextToHtml(std::string& text, bool asTableRow) {
  std::string out = asTableRow ? "<tr><td>" : "";
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      out += asTableRow ? "</td></tr>\r\n<tr><td>" : "<br>\r\n";
      ++i;
    } else if (c == '\t') {
      out += asTableRow ? "</td><td>" : "&nbsp;&nbsp;";
    } else if (const Entity* e = entityFor(static_cast<unsigned char>(c))) {
      out += e->name;
    } else {
      out += c;
    }
  }
  if (asTableRow) out += "</td></tr>";
  text = std::move(out);
}

void TrimLeftSpaces(std::string& text) {
  const auto first = std::find_if(text.begin(), text.end(),
                                  [](char c) { return !platform::isSpaceAscii(static_cast<unsigned char>(c)); });
  text.erase(text.begin(), first);
}

void TrimRightSpaces(std::string& text) {
  while (!text.empty() && platform::isSpaceAscii(static_cast<unsigned char>(text.back()))) text.pop_back();
}

void TrimSpaces(std::string& text) {
  TrimRightSpaces(text);
  TrimLeftSpaces(text);
}

void SortStringArray(std::vector<std::string>& texts, bool ascending) {
  // std::string compares bytes as unsigned values, which is the order of the code page.
  if (ascending) {
    std::stable_sort(texts.begin(), texts.end());
  } else {
    std::stable_sort(texts.begin(), texts.end(), [](const std::string& a, const std::string& b) { return b < a; });
  }
}

std::string NewGuidText(bool plain) {
  std::random_device device;
  std::array<uint8_t, 16> bytes;
  // Four 32-bit draws fill the 16 bytes, with the low byte of each draw first.
  for (size_t i = 0; i < bytes.size(); i += 4) {
    const uint32_t r = device();
    for (size_t k = 0; k < 4; ++k) bytes[i + k] = static_cast<uint8_t>(r >> (8 * k));
  }
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4: random
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);  // the standard variant
  std::string hex;
  // 32 hex digits; the braced form splits them 8-4-4-4-12, which is why the last substring runs to
  // the end.
  for (const uint8_t b : bytes) hex += FormatString("%02X", b);
  if (plain) return hex;
  return "{" + hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" + hex.substr(16, 4) + "-" +
         hex.substr(20) + "}";
}

std::string GetDecimalSeparator() { return platform::userLocale().decimalSeparator; }

std::string GetSystemErrorText(uint32_t code) {
  std::array<char, 256> buffer{};
  // This assigns the result as a pointer, which is the glibc strerror_r variant; that variant may
  // return a static string instead of filling the buffer.
  const char* message = ::strerror_r(static_cast<int>(code), buffer.data(), buffer.size());
  std::string text = message ? message : "";
  // The C library invents a text for codes it does not know; the system has no message for them.
  if (text.starts_with("Unknown error")) return {};
  TrimSpaces(text);
  return text;
}

// errno is read when this runs, so any call in between that sets errno changes the text.
std::string GetLastErrorText() { return GetSystemErrorText(static_cast<uint32_t>(errno)); }

// Each wchar_t is encoded as one code point, and surrogates or values above 0x10FFFF become '?',
// before conversion to code page 1252. A null input gives "".
const char* WideToAnsiStatic(const wchar_t* text) {
  thread_local std::string buffer;
  std::string utf8;
  for (const wchar_t* p = text; p != nullptr && *p != L'\0'; ++p) {
    if (!appendUtf8(utf8, static_cast<uint32_t>(*p))) utf8 += '?';
  }
  buffer = platform::utf8ToCp1252(utf8);
  return buffer.c_str();
}

const wchar_t* AnsiToWideStatic(const char* text) {
  thread_local std::wstring buffer;
  // Null is treated as empty; the bytes go from code page 1252 to UTF-8 and then to wide
  // characters.
  buffer = decodeUtf8(platform::cp1252ToUtf8(text ? text : ""));
  return buffer.c_str();
}
