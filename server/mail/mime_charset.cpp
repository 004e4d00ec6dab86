/*
 * Reads MIME parameters from header values and converts decoded text into Windows-1252, the
 * system's one text encoding. GetMimeParameter finds a named parameter such as charset or boundary
 * in a Content-Type value. MimeCharsetConverter::convert maps the charset name to one of a few
 * known kinds and rewrites the text in place. It keeps a list of the unknown names it has already
 * traced, so one converter instance traces each unknown charset once however many parts use it.
 */
#include "mail/mime_charset.h"

#include <algorithm>

#include "foundation/trace_client.h"
#include "platform/text.h"

namespace {

constexpr uint32_t kMailTrace = 0x80000;

enum class Charset { kNone, kKeep, kUtf8, kLatin9, kUnknown };

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

Charset charsetNamed(std::string_view name) {
  // No charset at all is not an error: convert leaves such text as it is and returns true.
  if (name.empty()) return Charset::kNone;
  const std::string lower = platform::toLower1252(name);
  // ISO-8859-1 keeps its bytes: mailers label Windows-1252 text (curly quotes, the euro sign)
  // as ISO-8859-1, and its control characters 0x80..0x9F never stand in real text.
  for (const char* keep : {"iso-8859-1", "iso8859-1", "iso_8859-1", "latin1", "latin-1", "l1", "us-ascii", "ascii",
                           "windows-1252", "cp1252"}) {
    if (lower == keep) return Charset::kKeep;
  }
  if (lower == "utf-8" || lower == "utf8") return Charset::kUtf8;
  for (const char* latin9 : {"iso-8859-15", "iso8859-15", "iso_8859-15", "latin-9", "latin9"}) {
    if (lower == latin9) return Charset::kLatin9;
  }
  return Charset::kUnknown;
}

}  // namespace

std::string GetMimeParameter(std::string_view value, std::string_view name) {
  // Only text after a ";" is searched, so the media type itself ("text/plain") can never match a
  // name.
  for (size_t at = value.find(';'); at != std::string_view::npos; at = value.find(';', at + 1)) {
    size_t begin = at + 1;
    while (begin < value.size() && isBlank(value[begin])) ++begin;
    // The length test makes sure a character stands right after the name before it is compared
    // with "="; "charsetx=" or a bare "charset" at the end does not match.
    if (value.size() - begin <= name.size() || value[begin + name.size()] != '=' ||
        !platform::equalsNoCase1252(value.substr(begin, name.size()), name)) {
      continue;
    }
    begin += name.size() + 1;
    // A quoted value runs to the closing quote, or to the end when none follows:
    // "charset=\"utf-8\"" gives utf-8.
    if (begin < value.size() && value[begin] == '"') {
      const size_t close = value.find('"', begin + 1);
      return std::string(value.substr(begin + 1, close == std::string_view::npos ? close : close - begin - 1));
    }
    // An unquoted value stops at ";" or any blank: "charset=utf-8; format=flowed" gives utf-8.
    size_t end = begin;
    while (end < value.size() && value[end] != ';' && !isBlank(value[end])) ++end;
    return std::string(value.substr(begin, end - begin));
  }
  return {};
}

bool MimeCharsetConverter::convert(std::string& text, std::string_view charset) {
  switch (charsetNamed(charset)) {
    case Charset::kNone:
    case Charset::kKeep:
      return true;
    case Charset::kUtf8:
      text = platform::utf8ToCp1252(text);
      return true;
    case Charset::kLatin9:
      text = platform::latin9ToCp1252(text);
      return true;
    case Charset::kUnknown:
      break;
  }
  const std::string name = platform::toLower1252(charset);
  // Names are compared in lower case, so "KOI8-R" and "koi8-r" are traced only once; the text is
  // left unchanged and false is returned each time.
  if (std::find(reported_.begin(), reported_.end(), name) == reported_.end()) {
    reported_.push_back(name);
    if (TraceGetMask() & kMailTrace) {
      TracePrintfLevel(kMailTrace, "MIME: charset %.100s is not known, its text is kept as it came\n", name.c_str());
    }
  }
  return false;
}
