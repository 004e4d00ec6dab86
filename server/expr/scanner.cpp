/*
 * Turns an expression text into tokens for the parser. bind sets the text and resets position,
 * line and error state; each next() call then skips blanks and comments and returns one token
 * code, leaving the value of a literal or identifier in value_. Numbers, words (keywords,
 * constants, date literals), quoted strings with $ escapes, %I/%Q points and operators each have a
 * scan method that moves pos_ past the token. Only the first error after bind is kept, and an
 * overlong token makes every later call return T_END.
 */
#include "expr/scanner.h"

#include <cstdio>
#include <unordered_map>

#include "date_literal.h"
#include "foundation/number_utils.h"
#include "platform/text.h"

namespace expr {
namespace {

// A nonzero token is returned as is; with token 0 the entry is a constant whose value is number
// (Integer) or text (String).
struct Keyword {
  int token;             // 0 for a constant
  int constantType;      // CValue::Integer or CValue::String for a constant
  int32_t number;
  const char* text;
};

// Built once on first use; the lookup is case-sensitive, so "and" or "True" scan as identifiers.
const std::unordered_map<std::string_view, Keyword>& keywords() {
  // "Dummy" heads the original table and is never matched, so it stays an identifier.
  static const std::unordered_map<std::string_view, Keyword> table{
      {"CLRVAR", {T_CLRVAR, 0, 0, nullptr}},
      {"VAR", {T_VAR, 0, 0, nullptr}},
      {"EVAL", {T_EVAL, 0, 0, nullptr}},
      {"MOD", {T_MOD, 0, 0, nullptr}},
      {"NOT", {T_NOT, 0, 0, nullptr}},
      {"AND", {T_AND, 0, 0, nullptr}},
      {"OR", {T_OR, 0, 0, nullptr}},
      {"XOR", {T_XOR, 0, 0, nullptr}},
      {"SHL", {T_SHL, 0, 0, nullptr}},
      {"SHR", {T_SHR, 0, 0, nullptr}},
      {"LEN", {T_LEN, 0, 0, nullptr}},
      {"LEFT", {T_LEFT, 0, 0, nullptr}},
      {"RIGHT", {T_RIGHT, 0, 0, nullptr}},
      {"CONCAT", {T_CONCAT, 0, 0, nullptr}},
      {"FIND", {T_FIND, 0, 0, nullptr}},
      {"MID", {T_MID, 0, 0, nullptr}},
      {"FORMAT", {T_FORMAT, 0, 0, nullptr}},
      {"GETCSV", {T_GETCSV, 0, 0, nullptr}},
      {"REPLACE", {T_REPLACE, 0, 0, nullptr}},
      {"REPLACEALL", {T_REPLACEALL, 0, 0, nullptr}},
      {"REGEXP", {T_REGEXP, 0, 0, nullptr}},
      {"SEL", {T_SEL, 0, 0, nullptr}},
      {"INILOOKUP", {T_INILOOKUP, 0, 0, nullptr}},
      {"INIWRITE", {T_INIWRITE, 0, 0, nullptr}},
      {"QIMPULSE", {T_QIMPULSE, 0, 0, nullptr}},
      {"EXECUTE", {T_EXECUTE, 0, 0, nullptr}},
      {"UPPERCASE", {T_UPPERCASE, 0, 0, nullptr}},
      {"LOWERCASE", {T_LOWERCASE, 0, 0, nullptr}},
      {"FILETEXT", {T_FILETEXT, 0, 0, nullptr}},
      {"DBLOOKUP", {T_DBLOOKUP, 0, 0, nullptr}},
      {"DBFIELD", {T_DBFIELD, 0, 0, nullptr}},
      {"DBREAD", {T_DBREAD, 0, 0, nullptr}},
      {"DBWRITE", {T_DBWRITE, 0, 0, nullptr}},
      {"DBUPDATE", {T_DBUPDATE, 0, 0, nullptr}},
      {"DBEXEC", {T_DBEXEC, 0, 0, nullptr}},
      {"DBCOUNT", {T_DBCOUNT, 0, 0, nullptr}},
      {"DBTABLE", {T_DBTABLE, 0, 0, nullptr}},
      {"DBXML", {T_DBXML, 0, 0, nullptr}},
      {"SNMP", {T_SNMP, 0, 0, nullptr}},
      {"PING", {T_PING, 0, 0, nullptr}},
      {"WAKEONLAN", {T_WAKEONLAN, 0, 0, nullptr}},
      {"DDE", {T_DDE, 0, 0, nullptr}},
      {"DDEEXEC", {T_DDEEXEC, 0, 0, nullptr}},
      {"OPC", {T_OPC, 0, 0, nullptr}},
      {"IF", {T_IF, 0, 0, nullptr}},
      {"THEN", {T_THEN, 0, 0, nullptr}},
      {"ELSIF", {T_ELSIF, 0, 0, nullptr}},
      {"ELSE", {T_ELSE, 0, 0, nullptr}},
      {"END_IF", {T_END_IF, 0, 0, nullptr}},
      {"MIB2", {0, CValue::String, 0, ".iso.org.dod.internet.mgmt.mib-2."}},
      {"FT_FirstLine", {0, CValue::Integer, 0, nullptr}},
      {"FT_NoCrLf", {0, CValue::Integer, 1, nullptr}},
      {"FT_AllLines", {0, CValue::Integer, 2, nullptr}},
      {"TRUE", {0, CValue::Integer, 1, nullptr}},
      {"FALSE", {0, CValue::Integer, 0, nullptr}},
  };
  return table;
}

bool isDigit(unsigned char c) { return c >= '0' && c <= '9'; }

// Anything platform::hexDigitValue rejects becomes 99, so a single "value < base" test rejects
// non-digits for every base up to 16.
int digitValue(unsigned char c) {
  const int value = platform::hexDigitValue(static_cast<char>(c));
  return value < 0 ? 99 : value;
}

// Clears text so an integer value carries no string left over from an earlier token.
void setInteger(CValue& v, int32_t n) {
  v.type = CValue::Integer;
  v.integer = n;
  v.text.clear();
}

// Only type and text change; the integer field keeps its old value.
void setString(CValue& v, std::string_view text) {
  v.type = CValue::String;
  v.text.assign(text);
}

}  // namespace

// ASCII letters plus the single bytes 0xB5, 0xC0-0xD6, 0xD8-0xF6 and 0xF8-0xFF, which leaves out
// 0xD7 and 0xF7; callers add digits and '_' themselves.
bool isIdentifierLetter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == 0xB5 || (c >= 0xC0 && c <= 0xD6) ||
         (c >= 0xD8 && c <= 0xF6) || c >= 0xF8;
}

// bufferSize is the longest token, in characters, that next() accepts before reporting an
// overflow.
yy_scan::yy_scan(std::size_t bufferSize) : bufferSize_(bufferSize) {}

// Must be called before next(). The text is held as a view, so the caller's string has to outlive
// the scanning; all position and error state is reset, so one scanner can be bound again to
// another text.
void yy_scan::bind(std::string_view text, const ErrorBox* errorBox) {
  text_ = text;
  pos_ = 0;
  tokenStart_ = 0;
  line_ = 1;
  errorBox_ = errorBox;
  errorSeen_ = false;
  stopped_ = false;
  errorPosition_ = -1;
  errorText_.clear();
}

// Later errors are dropped. The position kept is pos_ at the time of the report, usually just past
// the bad text, and the error box is called once when the pointer is set and the box itself tests
// true.
void yy_scan::reportError(std::string message) {
  if (errorSeen_) return;
  errorSeen_ = true;
  errorPosition_ = static_cast<int>(pos_);
  errorText_ = std::move(message);
  if (errorBox_ && *errorBox_) (*errorBox_)(errorText_);
}

// The message holds the character and its two-digit uppercase hex code; for '?' the tail reads
// '?'=3FH.
void yy_scan::invalidCharacter(unsigned char c) {
  char code[8];
  std::snprintf(code, sizeof code, "%02X", c);
  std::string message = "Ung\xFC" "ltiges Zeichen '";
  message += static_cast<char>(c);  // the character itself, even a NUL byte
  message.append("'=").append(code).append("H");
  reportError(std::move(message));
}

// Compares the length just scanned, pos_ - start, with bufferSize_; a longer token also sets
// stopped_, so every later next() returns T_END.
bool yy_scan::tooLong(std::size_t start) {
  if (pos_ - start <= bufferSize_) return false;
  reportError("Token buffer overflow");
  stopped_ = true;
  return true;
}

// Loops so that a comment or an invalid character is skipped and scanning resumes; it returns only
// a token code, T_END or T_OVERFLOW.
int yy_scan::next() {
  if (stopped_) return T_END;
  for (;;) {
    while (pos_ < text_.size()) {
      const char c = text_[pos_];
      if (c != ' ' && c != '\t' && c != '\r' && c != '\n') break;
      if (c == '\n') ++line_;
      ++pos_;
    }
    if (pos_ >= text_.size()) return T_END;
    const std::size_t start = pos_;
    tokenStart_ = start;
    const unsigned char c = static_cast<unsigned char>(text_[pos_]);
    // c1 is 0 past the end of the text, which matches no class and no second operator character.
    const unsigned char c1 = pos_ + 1 < text_.size() ? static_cast<unsigned char>(text_[pos_ + 1]) : 0;
    int token = -1;
    // A '.' starts a number only when a digit follows, as in ".5".
    if (isDigit(c) || (c == '.' && isDigit(c1))) {
      token = scanNumber(start);
    } else if (isIdentifierLetter(c) || c == '_' || (c == '$' && (isIdentifierLetter(c1) || c1 == '_'))) {
      token = scanWord(start);
    } else if (c == '\'') {
      // Steps over the opening quote; scanString consumes everything up to and including the
      // closing one.
      ++pos_;
      token = scanString();
    } else if (c == '%' && (c1 == 'I' || c1 == 'Q')) {
      token = scanPoint(start);
    } else if (c == '(' && c1 == '*') {
      pos_ += 2;
      // An unclosed comment ends the token stream.
      if (!skipComment()) return T_END;
      continue;
    } else {
      ++pos_;
      // A two-character operator when the next character is second, else single.
      auto pair = [&](unsigned char second, int twoChar, int oneChar) {
        if (c1 != second) return oneChar;
        ++pos_;
        return twoChar;
      };
      switch (c) {
        case '>': token = pair('=', T_GE, '>'); break;
        // When c1 is '>', the "<>" test applies; otherwise the token is "<=" or a plain '<'.
        case '<': token = c1 == '>' ? pair('>', T_NE, '<') : pair('=', T_LE, '<'); break;
        case '*': token = pair('*', T_POWER, '*'); break;
        // A lone ':' yields -1 and so is reported as invalid.
        case ':': token = pair('=', T_ASSIGN, -1); break;
        case '&': token = T_AND; break;
        case '(': case ')': case '+': case ',': case '-': case '/': case ';': case '=': case '[': case ']':
          // Single-character tokens use the character code itself as the token.
          token = c;
          break;
        default: break;
      }
    }
    if (token < 0) {
      // Makes sure pos_ is past the bad character, so the loop cannot spin on it.
      if (pos_ == start) ++pos_;
      invalidCharacter(c);
      continue;
    }
    // Checked for every token kind, so an overlong string, number or identifier also ends the
    // scan.
    if (tooLong(start)) return T_OVERFLOW;
    return token;
  }
}

// Reads a decimal run, then picks one of three forms: a based integer base#digits, a real when a
// '.' follows, or a plain integer. For "16#FF" the run is "16", the base is 16, and "FF" is parsed
// in base 16.
int yy_scan::scanNumber(std::size_t start) {
  std::size_t end = start;
  while (end < text_.size() && isDigit(text_[end])) ++end;
  const std::string_view digits = text_.substr(start, end - start);

  // Based literals 2#..., 8#..., 16#...: the longest run of digits valid in that base.
  if (end + 1 < text_.size() && text_[end] == '#' && (digits == "2" || digits == "8" || digits == "16")) {
    const int base = digits == "2" ? 2 : digits == "8" ? 8 : 16;
    std::size_t e = end + 1;
    while (e < text_.size() && digitValue(text_[e]) < base) ++e;
    // With no valid digit after '#', as in "2#9", the text scans as the integer 2 and '#' is left
    // for the next token.
    if (e > end + 1) {
      pos_ = e;
      setInteger(value_, parseLong32(text_.substr(end + 1, e - end - 1), base));
      return T_INTEGER;
    }
  }
  // A '.' makes a real even with no digits after it: "3." is scanned as a real over the text "3.".
  if (end < text_.size() && text_[end] == '.') {
    std::size_t e = end + 1;
    while (e < text_.size() && isDigit(text_[e])) ++e;
    const bool fraction = e > end + 1;
    // An exponent belongs only to the full form digits "." digits.
    if (fraction && end > start && e < text_.size() && (text_[e] == 'e' || text_[e] == 'E')) {
      std::size_t x = e + 1;
      if (x < text_.size() && (text_[x] == '+' || text_[x] == '-')) ++x;
      // An 'e' with no digit after its optional sign is not taken, so "1.5e" scans as 1.5 followed
      // by the word e.
      if (x < text_.size() && isDigit(text_[x])) {
        while (x < text_.size() && isDigit(text_[x])) ++x;
        e = x;
      }
    }
    pos_ = e;
    value_.type = CValue::Real;
    // ParseDouble gets the whole literal, exponent included.
    value_.real = ParseDouble(text_.substr(start, e - start));
    return T_REAL;
  }
  pos_ = end;
  setInteger(value_, parseLong32(digits, 0));
  return T_INTEGER;
}

// Takes the longest run of identifier letters, digits and '_' after the first character, which may
// be '$'. A DT# date literal is checked before the word is looked up in the keyword table.
int yy_scan::scanWord(std::size_t start) {
  std::size_t end = start + 1;
  while (end < text_.size()) {
    const unsigned char c = static_cast<unsigned char>(text_[end]);
    if (!isIdentifierLetter(c) && !isDigit(c) && c != '_') break;
    ++end;
  }
  const std::string_view word = text_.substr(start, end - start);

  // Only the exact word "DT" directly followed by '#' starts a date literal; "dt#" and "DT #" do
  // not.
  if (word == "DT" && end < text_.size() && text_[end] == '#') {
    // Date literals: DT#NOW, DT# followed by digits, or the full form with date and time.
    const std::string_view rest = text_.substr(end + 1);
    // The date is taken when the token is scanned. The match needs only the three letters, so
    // "DT#NOWX" scans as DT#NOW followed by the identifier X.
    if (rest.substr(0, 3) == "NOW") {
      pos_ = end + 4;
      setString(value_, currentDateLiteral());
      return T_STRING;
    }
    std::size_t e = end + 1;
    while (e < text_.size() && isDigit(text_[e])) ++e;
    // With no digit after '#', the word "DT" goes to the table lookup, and '#' is then reported as
    // invalid.
    if (e > end + 1) {
      // Try the full form: digits - digits - digits - digits : digits : digits.
      static const char separators[] = {'-', '-', '-', ':', ':'};
      std::size_t f = e;
      bool full = true;
      // Each separator needs at least one digit after it. At the first mismatch the literal ends
      // after the first digit run: "DT#2024-01" keeps only "DT#2024" and leaves "-01".
      for (char sep : separators) {
        if (f >= text_.size() || text_[f] != sep || f + 1 >= text_.size() || !isDigit(text_[f + 1])) {
          full = false;
          break;
        }
        ++f;
        while (f < text_.size() && isDigit(text_[f])) ++f;
      }
      pos_ = full ? f : e;
      // The value is the literal's own text, prefix included, such as "DT#2024-01-31-23:59:59".
      setString(value_, text_.substr(start, pos_ - start));
      return T_STRING;
    }
  }

  pos_ = end;
  const auto& table = keywords();
  const auto it = table.find(word);
  if (it == table.end()) {
    setString(value_, word);
    return T_IDENTIFIER;
  }
  const Keyword& k = it->second;
  // Reserved words return only their token; value_ keeps the value of the previous token.
  if (k.token != 0) return k.token;
  if (k.constantType == CValue::String) {
    setString(value_, k.text);
    return T_STRING;
  }
  setInteger(value_, k.number);
  return T_INTEGER;
}

// Decodes the character after '$' and moves past it. $L and $R both give 13, $N gives 10 and $P
// gives 12. $x takes hex digits, 0-7 starts an octal code, and any other character stands for
// itself, so "$$" gives '$' and "$'" gives a quote.
unsigned char yy_scan::escape() {
  // pos_ is on the character after "$", which exists.
  const unsigned char c = static_cast<unsigned char>(text_[pos_++]);
  switch (c) {
    case 'L': case 'l': case 'R': case 'r': return 13;
    case 'N': case 'n': return 10;
    case 'P': case 'p': case 'f': return 12;
    case 'a': return 7;
    case 'b': return 8;
    case 't': return 9;
    case 'v': return 11;
    case 'x': {
      // Up to two hexadecimal digits: one byte.
      int code = 0, count = 0;
      while (count < 2 && pos_ < text_.size() && digitValue(text_[pos_]) < 16) {
        code = code * 16 + digitValue(text_[pos_++]);
        ++count;
      }
      // "$x" without a hex digit gives the letter 'x' itself.
      return count == 0 ? 'x' : static_cast<unsigned char>(code);
    }
    default: break;
  }
  // Example: "$101" goes 1, 8, 65 and gives 65; '8' and '9' are not octal and stand for
  // themselves.
  if (c >= '0' && c <= '7') {
    // Up to three octal digits, as long as the code stays within one byte.
    int code = c - '0';
    for (int count = 1; count < 3 && pos_ < text_.size(); ++count) {
      const int d = digitValue(text_[pos_]);
      // Stops before a digit that would push the code past 255: "$777" gives 63 and leaves the
      // last '7' as text.
      if (d >= 8 || code * 8 + d > 255) break;
      code = code * 8 + d;
      ++pos_;
    }
    return static_cast<unsigned char>(code);
  }
  return c;
}

// Collects characters up to the closing quote and decodes $ escapes. A line break or the end of
// text inside the string reports an error but still returns T_STRING with what was collected.
int yy_scan::scanString() {
  std::string text;
  for (;;) {
    if (pos_ >= text_.size() || text_[pos_] == '\r' || text_[pos_] == '\n') {
      if (pos_ < text_.size()) ++pos_;
      reportError("Der Ausdruck endet innerhalb eines Strings");
      break;
    }
    const char c = text_[pos_++];
    if (c == '\'') break;
    if (c != '$') {
      text += c;
      continue;
    }
    // A '$' as the last character leaves escape() nothing to read, so it is an error here.
    if (pos_ >= text_.size()) {
      reportError("Der Ausdruck endet innerhalb eines Strings");
      break;
    }
    if (text_[pos_] == '\n') {  // an escaped line break continues the string on the next line
      ++pos_;
      ++line_;
      continue;
    }
    text += static_cast<char>(escape());
  }
  value_.type = CValue::String;
  value_.text = std::move(text);
  return T_STRING;
}

int yy_scan::scanPoint(std::size_t start) {
  const bool input = text_[start + 1] == 'I';
  std::size_t p = start + 2;
  bool analog = false;
  if (p < text_.size() && (text_[p] == 'X' || text_[p] == 'A')) {
    analog = text_[p] == 'A';
    ++p;
  }
  std::size_t e = p;
  while (e < text_.size() && isDigit(text_[e])) ++e;
  if (e == p) {
    ++pos_;
    invalidCharacter('%');
    return next();
  }
  pos_ = e;
  setInteger(value_, parseLong32(text_.substr(p, e - p), 10));
  if (input) return analog ? T_INPUT_A : T_INPUT;
  return analog ? T_OUTPUT_A : T_OUTPUT;
}

// pos_ is just past "(*". Comments do not nest: the first "*)" closes the comment, and line feeds
// before it are counted even when it is unclosed.
bool yy_scan::skipComment() {
  const std::size_t close = text_.find("*)", pos_);
  // When no "*)" is found, std::min turns npos into the text size.
  for (std::size_t i = pos_; i < std::min(close, text_.size()); ++i) {
    if (text_[i] == '\n') ++line_;
  }
  if (close == std::string_view::npos) {
    pos_ = text_.size();
    reportError("Der Ausdruck endet innerhalb eines Kommentars");
    return false;
  }
  pos_ = close + 2;
  return true;
}

}  // namespace expr
