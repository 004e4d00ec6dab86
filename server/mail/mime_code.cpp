/*
 * Encodes and decodes base64 and quoted-printable, decodes RFC 2047 encoded words in header
 * values, and decodes mail bodies by their Content-Transfer-Encoding. DecodeHeaderWord walks the
 * value with nextEncodedWord, turns each word's text into bytes with decodeWordText, and collects
 * the bytes of neighbouring words in one charset before MimeCharsetConverter converts them.
 * DecodeHeaderWords repeats quote removal and decoding of lower-case q words until the value stops
 * changing. DecodeTextWithEncoding chooses the decoder from the encoding name and strips blanks
 * first for base64, whose decoder refuses them.
 */
#include "mail/mime_code.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <istream>
#include <iterator>
#include <ostream>
#include <string_view>

#include "mail/mime_charset.h"
#include "platform/text.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// A negative length means text ends at its NUL; a null pointer gives an empty view whatever the
// length.
std::string_view viewOf(const char* text, int length) {
  if (text == nullptr) return {};
  return length < 0 ? std::string_view(text) : std::string_view(text, static_cast<size_t>(length));
}

// What a character after "=" is worth: hex digits of either case, anything else its code - 48.
int qpDigit(char c) {
  const int digit = platform::hexDigitValue(c);
  return digit >= 0 ? digit : static_cast<unsigned char>(c) - 48;
}

std::string hexEscape(unsigned char byte) {
  char text[4];
  // Four bytes hold "=", two upper-case hex digits and the terminator: 0x3D gives "=3D".
  std::snprintf(text, sizeof text, "=%02X", byte);
  return text;
}

bool isAsciiAlnum(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

bool isTextSpecial(unsigned char c) {
  // Only bytes from 0x80 up and the listed punctuation are escaped by Encode; other punctuation,
  // letters, digits and blanks pass as they are.
  return c >= 0x80 || std::strchr("?=!\"#$@[]\\^`{|}~", c) != nullptr;
}

}  // namespace

// ---- Base64 ---------------------------------------------------------------------------------

int CBase64::Decode(const char* text, std::string& output, int length) {
  // The value of each character in the alphabet, -1 for the others ("=" is passed over).
  static const auto kValues = [] {
    std::array<int8_t, 256> values;
    values.fill(-1);
    for (int i = 0; i < 64; ++i) values[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return values;
  }();
  const std::string_view in = viewOf(text, length);
  output.clear();
  output.reserve(in.size() / 4 * 3 + 3);
  // Each character adds 6 bits; once 8 or more are pending the top 8 are written out. "TWFu" (19,
  // 22, 5, 46) gives 77, 97, 110, that is "Man". High bits shift out of the 32-bit word without
  // harm, because at most 13 bits are ever pending.
  uint32_t bits = 0;
  int count = 0;
  for (char c : in) {
    if (c == '=') continue;
    const int value = kValues[static_cast<unsigned char>(c)];
    // Any other character, blanks and line ends included, empties the output and gives 0, the same
    // result as empty input; callers tell the two cases apart themselves. Leftover bits under 8 at
    // the end are dropped.
    if (value < 0) {
      output.clear();
      return 0;
    }
    bits = (bits << 6) | static_cast<uint32_t>(value);
    count += 6;
    if (count >= 8) {
      count -= 8;
      output += static_cast<char>((bits >> count) & 0xFF);
    }
  }
  return static_cast<int>(output.size());
}

std::string CBase64::Encode(const char* bytes, int length) {
  const std::string_view in = viewOf(bytes, length);
  std::string out;
  out.reserve((in.size() + 2) / 3 * 4);
  // Three bytes make 24 bits, written as four 6-bit letters; a short last group is padded with
  // "=": "Ma" gives "TWE=".
  for (size_t i = 0; i < in.size(); i += 3) {
    uint32_t group = static_cast<unsigned char>(in[i]) << 16;
    if (i + 1 < in.size()) group |= static_cast<unsigned char>(in[i + 1]) << 8;
    if (i + 2 < in.size()) group |= static_cast<unsigned char>(in[i + 2]);
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += i + 1 < in.size() ? kAlphabet[(group >> 6) & 63] : '=';
    out += i + 2 < in.size() ? kAlphabet[group & 63] : '=';
  }
  return out;
}

// ---- Quoted-printable -----------------------------------------------------------------------

int CQuotedPrintable::Decode(const char* text, std::string& output, int length) {
  const std::string_view in = viewOf(text, length);
  output.clear();
  output.reserve(in.size());
  const size_t n = in.size();
  for (size_t i = 0; i < n;) {
    // Every occurrence of a non-empty skip_ is left out of the output, wherever it stands.
    if (!skip_.empty() && in.substr(i, skip_.size()) == skip_) {
      i += skip_.size();
      continue;
    }
    const char c = in[i];
    // "_" stands for a space, as in encoded header words; Decode applies this to bodies too.
    if (c == '_') {
      output += ' ';
      ++i;
    } else if (c != '=') {
      output += c;
      ++i;
    } else if (i + 2 >= n) {
      ++i;  // an "=" among the last two characters is dropped
    } else if (in[i + 1] == '\r' && in[i + 2] == '\n') {
      i += 3;
    } else {
      // Two characters after "=" make one byte: "=E9" gives 0xE9.
      output += static_cast<char>(16 * qpDigit(in[i + 1]) + qpDigit(in[i + 2]));
      i += 3;
    }
  }
  return static_cast<int>(output.size());
}

std::string CQuotedPrintable::Encode(const char* bytes, int length) {
  const std::string_view in = viewOf(bytes, length);
  std::string out;
  size_t lineLength = 0;
  for (size_t i = 0; i < in.size(); ++i) {
    const auto c = static_cast<unsigned char>(in[i]);
    if (c == '\r' || c == '\n') {
      out += static_cast<char>(c);
      lineLength = 0;
      continue;
    }
    // A blank right before a line end or at the very end is escaped, because blanks at line ends
    // may be stripped in transport.
    const bool atLineEnd = i + 1 == in.size() || in[i + 1] == '\r' || in[i + 1] == '\n';
    const std::string piece =
        isTextSpecial(c) || ((c == ' ' || c == '\t') && atLineEnd) ? hexEscape(c) : std::string(1, static_cast<char>(c));
    // The soft break comes before a piece that would pass 75 characters, so an escape is never
    // split: 74 characters followed by "=E9" make 77, and the break goes first.
    if (lineLength + piece.size() > 75) {
      out += "=\r\n";
      lineLength = 0;
    }
    out += piece;
    lineLength += piece.size();
  }
  // The result always ends in CR LF; empty input gives just CR LF.
  if (out.size() < 2 || out.compare(out.size() - 2, 2, "\r\n") != 0) out += "\r\n";
  return out;
}

void CQuotedPrintable::DecodeStream(std::istream& in, std::ostream& out) {
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string decoded;
  Decode(text.data(), decoded, static_cast<int>(text.size()));
  out << decoded;
}

void CQuotedPrintable::DecodeText(std::string& text) {
  std::string decoded;
  Decode(text.data(), decoded, static_cast<int>(text.size()));
  text = std::move(decoded);
}

void CQuotedPrintable::EncodeStream(std::istream& in, std::ostream& out) {
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::string result;
  size_t lineLength = 0;
  // Moves only behind LF, so a line ended by a CR alone does not begin a new line here.
  size_t lineStart = 0;  // where the current input line begins
  auto put = [&](const std::string& piece) {
    if (lineLength + piece.size() > 75) {
      result += "=\r\n";
      lineLength = 0;
    }
    result += piece;
    lineLength += piece.size();
  };
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    // Only CR LF counts as a line end here; a blank before a lone LF is kept as it is.
    const bool beforeLineEnd = text.compare(i + 1, 2, "\r\n") == 0;
    if (c == '\r' || c == '\n') {
      result += static_cast<char>(c);
      lineLength = 0;
      if (c == '\n') lineStart = i + 1;
    } else if (c == '.' && i == lineStart && beforeLineEnd) {
      put("=2E");  // a lone dot would end an SMTP mail
    } else if ((c == ' ' || c == '\t') && beforeLineEnd) {
      put(hexEscape(c));
    } else if (c == '\t' || (c >= 32 && c <= 126 && c != '=')) {
      put(std::string(1, static_cast<char>(c)));
    } else {
      put(hexEscape(c));
    }
  }
  // Empty input stays empty here, whereas Encode returns CR LF for it.
  if (!result.empty() && result.compare(result.size() - std::min<size_t>(2, result.size()), 2, "\r\n") != 0) {
    result += "\r\n";
  }
  out << result;
}

std::string CQuotedPrintable::EncodeHeaderWord(const char* text, int length) {
  static constexpr char kStart[] = "=?iso-8859-1?Q?";
  std::string out = kStart;
  // The first word may grow to about 950 characters; each fold then raises the limit by 75. The
  // count covers all output, the fold and the new word's start included, so each later word holds
  // fewer text bytes than 75.
  size_t limit = 950;
  for (char ch : viewOf(text, length)) {
    const auto c = static_cast<unsigned char>(ch);
    // Every byte except a space, an ASCII letter or a digit is escaped; a space becomes "_", which
    // the Q decoder turns back.
    if (c == ' ') {
      out += '_';
    } else if (isAsciiAlnum(c)) {
      out += static_cast<char>(c);
    } else {
      out += hexEscape(c);
    }
    if (out.size() + 2 >= limit) {
      out += std::string("?=\r\n\t") + kStart;
      limit += 75;
    }
  }
  out += "?=";
  return out;
}

bool NeedsHeaderWordEncoding(const std::string& text) {
  for (char c : text) {
    // A space or any punctuation besides "_" also asks for encoding; empty text never does.
    if (c == '=' || (c != '_' && !isAsciiAlnum(static_cast<unsigned char>(c)))) return true;
  }
  return false;
}

// ---- Encoded words --------------------------------------------------------------------------

namespace {

bool isLinearBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// One encoded word "=?charset?E?text?=" of a header value: where it stands and what it holds.
struct EncodedWord {
  size_t begin = 0;
  size_t end = 0;  // behind its "?="
  std::string_view charset;
  char encoding = 0;  // 'Q' or 'B'
  std::string_view text;
};

// The first complete encoded word at or behind from; false when there is none. Each call looks
// at every character at most a few times, so a whole value is read in linear time.
bool nextEncodedWord(std::string_view value, size_t from, EncodedWord& word) {
  for (size_t start; (start = value.find("=?", from)) != std::string_view::npos; from = start + 2) {
    const size_t charsetEnd = value.find('?', start + 2);
    // When no room is left for the encoding letter and its "?", no later "=?" can have room
    // either, since its charset ends at this "?" or behind it.
    if (charsetEnd == std::string_view::npos || charsetEnd + 2 >= value.size()) return false;
    const std::string_view charset = value.substr(start + 2, charsetEnd - start - 2);
    // Clearing bit 0x20 turns "q" and "b" into "Q" and "B".
    const char letter = static_cast<char>(value[charsetEnd + 1] & ~0x20);  // upper case
    if (charset.empty() || std::any_of(charset.begin(), charset.end(), isLinearBlank) ||
        (letter != 'Q' && letter != 'B') || value[charsetEnd + 2] != '?') {
      // The search goes on from two characters behind this "=?", so the "?" that closed this
      // rejected charset may open the next word.
      continue;
    }
    const size_t close = value.find("?=", charsetEnd + 3);
    if (close == std::string_view::npos) return false;  // no word behind can be complete either
    // RFC 2231 lets a language follow the charset ("utf-8*de").
    word = {start, close + 2, charset.substr(0, charset.find('*')), letter,
            value.substr(charsetEnd + 3, close - charsetEnd - 3)};
    return true;
  }
  return false;
}

// The bytes of a word's text; false when its base64 is broken.
bool decodeWordText(const EncodedWord& word, std::string& bytes) {
  const int length = static_cast<int>(word.text.size());
  if (word.encoding == 'Q') {
    CQuotedPrintable().Decode(word.text.data(), bytes, length);
    return true;
  }
  // Q text never fails. Base64 giving no bytes is only accepted when the text is empty or all "=".
  return CBase64().Decode(word.text.data(), bytes, length) > 0 || word.text.find_first_not_of('=') == std::string::npos;
}

}  // namespace

bool DecodeHeaderWord(std::string& text) {
  if (text.size() <= 7) return false;
  MimeCharsetConverter converter;
  std::string out;
  // Bytes of adjacent words in one charset are converted together: some mailers cut a
  // character of several bytes between two words.
  std::string pending;
  std::string pendingCharset;
  auto flush = [&] {
    converter.convert(pending, pendingCharset);
    out += pending;
    pending.clear();
  };
  bool decodedAny = false;
  size_t copied = 0;  // text before this is in out or pending
  EncodedWord word;
  for (size_t from = 0; nextEncodedWord(text, from, word); from = word.end) {
    std::string bytes;
    // The position is not advanced, so a broken word is later copied together with the text before
    // the next word.
    if (!decodeWordText(word, bytes)) continue;  // kept as it stands, with the text around it
    const std::string_view between(text.data() + copied, word.begin - copied);
    // Blanks and line breaks between two encoded words belong to neither.
    const bool adjacent = decodedAny && std::all_of(between.begin(), between.end(), isLinearBlank);
    // A new charset or text in between ends the pending run, which is converted before the next
    // bytes are added.
    if (!adjacent || !platform::equalsNoCase1252(word.charset, pendingCharset)) {
      flush();
      if (!adjacent) out += between;
      pendingCharset = std::string(word.charset);
    }
    pending += bytes;
    copied = word.end;
    decodedAny = true;
  }
  if (!decodedAny) return false;
  flush();
  // Text behind the last decoded word is copied unchanged; with no decoded word at all the text
  // stays as it was and false is returned.
  out.append(text, copied, std::string::npos);
  text = std::move(out);
  return true;
}

namespace {

std::string removeQuotes(const std::string& text) {
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') {
      quoted = !quoted;
    } else if (quoted && text[i] == '\\' && i + 1 < text.size()) {
      out += text[++i];
    } else {
      out += text[i];
    }
  }
  return out;
}

// Decodes every complete word "=?charset?q?...?=" (lower-case q) once.
std::string decodeLowerQWords(const std::string& text) {
  std::string out;
  size_t from = 0;
  for (;;) {
    const size_t start = text.find("=?", from);
    if (start == std::string::npos) break;
    const size_t charsetEnd = text.find('?', start + 2);
    // Only a "?q?" in lower case right after the charset qualifies; anything else is copied
    // through its "=?" and the search continues behind it.
    if (charsetEnd == std::string::npos || text.compare(charsetEnd, 3, "?q?") != 0) {
      out += text.substr(from, start + 2 - from);
      from = start + 2;
      continue;
    }
    const size_t end = text.find("?=", charsetEnd + 3);
    // A word that is never closed ends the search; the rest is copied unchanged by the return.
    if (end == std::string::npos) break;
    std::string word = text.substr(start, end + 2 - start);
    DecodeHeaderWord(word);
    out += text.substr(from, start - from) + word;
    from = end + 2;
  }
  return out + text.substr(from);
}

}  // namespace

void DecodeHeaderWords(std::string& text) {
  for (;;) {
    // The loop ends only when a round changes nothing, so a value that decodes to further quotes
    // or words is taken apart again.
    std::string next = decodeLowerQWords(removeQuotes(text));
    if (next == text) return;
    text = std::move(next);
  }
}

bool DecodeTextWithEncoding(std::string& text, const std::string& encoding) {
  // The quoted-printable name is matched in this exact case only, base64 in any case; any other
  // name (7bit, empty) gives false and leaves the text untouched.
  if (encoding == "quoted-printable") {
    CQuotedPrintable().DecodeText(text);
    return true;
  }
  if (!platform::equalsNoCase1252(encoding, "base64")) return false;
  std::string letters;
  letters.reserve(text.size());
  for (char c : text) {
    if (!isLinearBlank(c)) letters += c;
  }
  std::string bytes;
  // Decode gives 0 both for broken input and for input of only "=", so the second test keeps empty
  // or padding-only text, which is decoded to nothing.
  if (CBase64().Decode(letters.data(), bytes, static_cast<int>(letters.size())) == 0 &&
      letters.find_first_not_of('=') != std::string::npos) {
    return false;  // not base64 after all: kept as it came rather than lost
  }
  text = std::move(bytes);
  return true;
}
