#include "mail/mime_html.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "platform/text.h"

namespace {

// The entities of Latin-1's upper half, in the order of their characters from 0xA0 on.
constexpr std::array<std::string_view, 96> kLatin1Entities{
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml",
};

struct Entity {
  std::string_view name;
  char32_t codePoint;
};

// The other characters Windows-1252 holds, and the escapes of markup.
constexpr std::array<Entity, 32> kOtherEntities{{
    {"amp", '&'},       {"lt", '<'},          {"gt", '>'},         {"quot", '"'},       {"apos", '\''},
    {"euro", 0x20AC},   {"sbquo", 0x201A},    {"fnof", 0x0192},    {"bdquo", 0x201E},   {"hellip", 0x2026},
    {"dagger", 0x2020}, {"Dagger", 0x2021},   {"circ", 0x02C6},    {"permil", 0x2030},  {"Scaron", 0x0160},
    {"lsaquo", 0x2039}, {"OElig", 0x0152},    {"Zcaron", 0x017D},  {"lsquo", 0x2018},   {"rsquo", 0x2019},
    {"ldquo", 0x201C},  {"rdquo", 0x201D},    {"bull", 0x2022},    {"ndash", 0x2013},   {"mdash", 0x2014},
    {"tilde", 0x02DC},  {"trade", 0x2122},    {"scaron", 0x0161},  {"rsaquo", 0x203A},  {"oelig", 0x0153},
    {"zcaron", 0x017E}, {"Yuml", 0x0178},
}};

// The Windows-1252 text of a code point: '?' where it has none, nothing for 0.
std::string textOf(char32_t codePoint) {
  if (codePoint == 0) return {};
  if (codePoint < 0x80) return std::string(1, static_cast<char>(codePoint));
  if (codePoint >= 0xA0 && codePoint <= 0xFF) return std::string(1, static_cast<char>(codePoint));
  if (codePoint > 0x10FFFF || (codePoint >= 0xD800 && codePoint <= 0xDFFF)) return "?";
  std::string utf8;
  if (codePoint < 0x800) {
    utf8 += static_cast<char>(0xC0 | (codePoint >> 6));
  } else if (codePoint < 0x10000) {
    utf8 += static_cast<char>(0xE0 | (codePoint >> 12));
    utf8 += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  } else {
    utf8 += static_cast<char>(0xF0 | (codePoint >> 18));
    utf8 += static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F));
    utf8 += static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F));
  }
  utf8 += static_cast<char>(0x80 | (codePoint & 0x3F));
  return platform::utf8ToCp1252(utf8);
}

// The text an entity's name (what stands between "&" and ";") stands for; false when it is none.
bool decodeEntity(std::string_view name, std::string& text) {
  if (name.size() >= 2 && name[0] == '#') {
    const bool hex = name[1] == 'x' || name[1] == 'X';
    const std::string_view digits = name.substr(hex ? 2 : 1);
    if (digits.empty() || digits.size() > 7) return false;
    uint32_t value = 0;
    for (const char c : digits) {
      const int digit = hex ? platform::hexDigitValue(c) : (platform::isDigitAscii(static_cast<unsigned char>(c)) ? c - '0' : -1);
      if (digit < 0) return false;
      value = value * (hex ? 16 : 10) + static_cast<uint32_t>(digit);
    }
    text = textOf(value);
    return true;
  }
  for (size_t i = 0; i < kLatin1Entities.size(); ++i) {
    if (kLatin1Entities[i] == name) {
      text = std::string(1, static_cast<char>(0xA0 + i));
      return true;
    }
  }
  for (const Entity& entity : kOtherEntities) {
    if (entity.name == name) {
      text = textOf(entity.codePoint);
      return true;
    }
  }
  return false;
}

bool isOneOf(std::string_view name, std::initializer_list<std::string_view> names) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// Elements whose content is no text of the mail.
bool isHidden(std::string_view name) { return isOneOf(name, {"head", "title", "script", "style"}); }

// Elements that stand on lines of their own.
bool isBlock(std::string_view name) {
  return isOneOf(name, {"br", "p", "div", "tr", "li", "ul", "ol", "dl", "dt", "dd", "table", "caption", "h1",
                        "h2", "h3", "h4", "h5", "h6", "hr", "blockquote", "pre", "address", "center", "section",
                        "article", "header", "footer", "nav", "aside", "main", "figure", "figcaption", "form",
                        "fieldset", "body", "html"});
}

// Collects words into lines: blanks between words joined to one, lines trimmed, empty ones left.
class Lines {
 public:
  void add(std::string_view text) {
    for (const char c : text) {
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\xA0') {
        blank_ = !line_.empty();
        continue;
      }
      if (blank_) line_ += ' ';
      blank_ = false;
      line_ += c;
    }
  }
  void blank() { blank_ = !line_.empty(); }
  void end() {
    if (!line_.empty()) {
      if (!text_.empty()) text_ += "\r\n";
      text_ += line_;
    }
    line_.clear();
    blank_ = false;
  }
  std::string take() {
    end();
    return std::move(text_);
  }

 private:
  std::string text_, line_;
  bool blank_ = false;
};

// The tag's name in lower case, from html[at] (behind "<" and a "/"); empty when there is none.
std::string_view tagName(std::string_view lower, size_t at) {
  size_t end = at;
  while (end < lower.size() && ((lower[end] >= 'a' && lower[end] <= 'z') || (lower[end] >= '0' && lower[end] <= '9')))
    ++end;
  return lower.substr(at, end - at);
}

}  // namespace

std::string HtmlToPlainText(std::string_view html) {
  // Names of tags are found in a lower-case copy; the text is taken from html itself.
  std::string lowered(html);
  for (char& c : lowered) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  const std::string_view lower = lowered;
  Lines lines;
  size_t text = 0;  // where the text not yet added begins
  auto addText = [&](size_t end) {
    if (end > text) lines.add(html.substr(text, end - text));
  };
  for (size_t at = 0; at < html.size();) {
    const char c = html[at];
    if (c == '&') {
      const size_t semicolon = html.find(';', at + 1);
      std::string decoded;
      if (semicolon != std::string_view::npos && semicolon - at <= 10 &&
          decodeEntity(html.substr(at + 1, semicolon - at - 1), decoded)) {
        addText(at);
        lines.add(decoded);
        text = at = semicolon + 1;
        continue;
      }
      ++at;
      continue;
    }
    if (c != '<') {
      ++at;
      continue;
    }
    if (lower.compare(at, 4, "<!--") == 0) {
      addText(at);
      const size_t close = lower.find("-->", at + 4);
      text = at = close == std::string_view::npos ? html.size() : close + 3;
      continue;
    }
    const bool closing = at + 1 < html.size() && html[at + 1] == '/';
    const std::string_view name = tagName(lower, at + (closing ? 2 : 1));
    const size_t close = html.find('>', at);
    if ((name.empty() && !(at + 1 < html.size() && html[at + 1] == '!')) || close == std::string_view::npos) {
      ++at;  // a "<" of the text ("a < b")
      continue;
    }
    addText(at);
    text = at = close + 1;
    if (!closing && isHidden(name)) {
      // Its content goes up to its end tag; without one, only the tag itself.
      const size_t end = lower.find("</" + std::string(name), at);
      const size_t endClose = end == std::string_view::npos ? end : html.find('>', end);
      if (endClose != std::string_view::npos) text = at = endClose + 1;
    } else if (isBlock(name)) {
      lines.end();
    } else if (name == "td" || name == "th") {
      lines.blank();
    }
  }
  addText(html.size());
  return lines.take();
}
