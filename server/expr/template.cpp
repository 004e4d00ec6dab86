/*
 * Expands "{{expression}}" placeholders in text. FindNextExpression finds the next placeholder
 * with its matching close, and ExpandTemplate evaluates each one and splices the value into the
 * text over several passes. ExpandTemplateFile applies one HTML-mode pass to a whole file
 * converted from UTF-8 to cp1252. CheckExpressionSyntax walks the same placeholders without
 * replacing them, and GetSystemVariable supplies $TIME, $DATE and related values from the local
 * clock.
 */
#include "expr/template.h"

#include <cstdio>
#include <fstream>
#include <iterator>

#include "expr/data_value_storage.h"
#include "expr/value.h"
#include "foundation/date_time.h"
#include "foundation/text_utils.h"
#include "platform/text.h"

namespace expr {
namespace {

// Zero-padded to at least two digits: 7 gives "07", and 2024 stays "2024".
std::string twoDigits(int value) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "%02d", value);
  return buffer;
}

}  // namespace

// Returns false and leaves out unchanged for names other than the ten listed, or when local time
// cannot be read; the 4-to-8 length check rejects most other names before the comparisons.
bool GetSystemVariable(std::string_view name, std::string& out) {
  if (name.size() < 4 || name.size() > 8 || name[0] != '$') return false;
  enum class Var { Time, Hour, Minute, Second, Date, Day, Weekday, Week, Month, Year };
  Var var;
  if (name == "$TIME") var = Var::Time;
  else if (name == "$HOUR") var = Var::Hour;
  else if (name == "$MINUTE") var = Var::Minute;
  else if (name == "$SECOND") var = Var::Second;
  else if (name == "$DATE") var = Var::Date;
  else if (name == "$DAY") var = Var::Day;
  else if (name == "$WEEKDAY") var = Var::Weekday;
  else if (name == "$WEEK") var = Var::Week;
  else if (name == "$MONTH") var = Var::Month;
  else if (name == "$YEAR") var = Var::Year;
  else return false;

  const CTime now = CTime::GetCurrentTime();
  std::tm tm{};
  if (!now.GetLocalTm(tm)) return false;
  switch (var) {
    case Var::Time: out = FormatCTimeLocale(now, kTimeBits); break;
    case Var::Hour: out = twoDigits(tm.tm_hour); break;
    case Var::Minute: out = twoDigits(tm.tm_min); break;
    case Var::Second: out = twoDigits(tm.tm_sec); break;
    case Var::Date: out = FormatCTimeLocale(now, kDateBits); break;
    case Var::Day: out = twoDigits(tm.tm_mday); break;
    case Var::Weekday: out = std::to_string((tm.tm_wday + 6) % 7); break;  // Monday 0 ... Sunday 6
    case Var::Week: out = twoDigits(GetCTimeWeek(now)); break;
    case Var::Month: out = twoDigits(tm.tm_mon + 1); break;
    case Var::Year: out = twoDigits(tm.tm_year + 1900); break;
  }
  return true;
}

// start gets the offset of "{{" relative to from, and length gets the length of the inner text. An
// empty return means no complete placeholder, and "{{}}" looks the same, so callers stop at an
// empty placeholder.
std::string CDataValueStorage::FindNextExpression(std::string_view text, int& from, int& start, int& length) {
  constexpr auto npos = std::string_view::npos;
  if (from < 0 || static_cast<std::size_t>(from) > text.size()) return "";
  if (from == 0 && text.find("{{") == npos) return "";
  const std::size_t open = text.find("{{", from);
  if (open == npos || text.size() - (open + 2) < 2) return "";
  start = static_cast<int>(open - from);
  // The matching "}}": one further "}}" for every "{{" nested before the current one.
  std::size_t close = text.find("}}", open + 2);
  std::size_t search = open + 2;
  // In "{{a{{b}}c}}" the inner "{{" lies before the first "}}", so the close moves to the second
  // "}}" and the result is "a{{b}}c".
  while (close != npos) {
    const std::size_t inner = text.find("{{", search);
    if (inner == npos || inner >= close) break;
    search = inner + 2;
    close = text.find("}}", close + 2);
  }
  if (close == npos) return "";
  length = static_cast<int>(close - open - 2);
  return std::string(text.substr(open + 2, length));
}

bool CDataValueStorage::HasExpression(std::string_view text) {
  int from = 0, start = 0, length = 0;
  return !FindNextExpression(text, from, start, length).empty();
}

// Returns 0 when every placeholder parses. Otherwise it returns CheckExpression's position shifted
// to the whole text: offset of from, plus start, plus 2 for "{{".
int CDataValueStorage::CheckExpressionSyntax(std::string_view text) {
  ClearError();
  int from = 0, sum = 0;
  for (;;) {
    int start = 0, length = 0;
    const std::string expression = FindNextExpression(text, from, start, length);
    if (expression.empty()) return 0;
    const int position = CheckExpression(expression, true);
    if (position != 0) return sum + start + position + 2;
    // Moves from past the closing "}}": the content plus four brace characters.
    sum += start + length + 4;
    from = sum;
  }
}

// Replaces placeholders left to right and rescans up to passes times while any remain, so a value
// containing "{{...}}" is expanded in a later pass. A failed expression becomes empty text, and
// only the first failure message is kept.
CDataValueStorage::Expansion CDataValueStorage::ExpandTemplate(std::string& text, bool html, int passes,
                                                               std::string* errorText) {
  ClearError();
  Expansion result = Expansion::Complete;
  std::string firstError;
  const auto failed = [&](std::string message) {
    if (result == Expansion::Complete) firstError = std::move(message);
    result = Expansion::ExpressionFailed;
  };
  // Overflow discards the whole text and takes precedence over any earlier failure.
  const auto tooLong = [&](std::string message) {
    text.clear();
    if (errorText) *errorText = std::move(message);
    return Expansion::TextTooLong;
  };
  for (int pass = 0; pass < passes; ++pass) {
    int from = 0;
    for (;;) {
      int start = 0, length = 0;
      std::string expression = FindNextExpression(text, from, start, length);
      if (expression.empty()) break;
      if (html) HtmlToText(expression);
      std::string value, error;
      switch (evaluateText(expression, value, &error)) {
        case Outcome::TextTooLong: return tooLong(std::move(error));
        case Outcome::Failed:
          value.clear();  // the failure stays in "$ERROR"
          failed(std::move(error));
          break;
        case Outcome::Done:
          // A read of process data that failed gives the empty text and leaves its message.
          if (errorMayBeSet_.load(std::memory_order_acquire)) {
            if (std::string set = GetLastError(); !set.empty()) failed(std::move(set));
          }
          break;
      }
      if (html) TextToHtml(value, value.find('\t') != std::string::npos);
      // The placeholder occupies its content plus the four brace characters.
      const std::size_t replaced = static_cast<std::size_t>(length) + 4;
      // Only a value longer than its placeholder can exceed the limit, so a shrinking replacement
      // is never checked.
      if (value.size() > replaced && text.size() - replaced + value.size() > kMaxTextLength) {
        SetError(kTextTooLongMessage);
        return tooLong(kTextTooLongMessage);
      }
      text.replace(static_cast<std::size_t>(from + start), replaced, value);
      // from moves past the inserted value, so a value containing "{{" is not expanded again in
      // this pass.
      from += start + static_cast<int>(value.size());
    }
    // Stops early once no placeholder is left, so passes is only an upper bound.
    if (!HasExpression(text)) break;
  }
  // errorText is written only on failure; on Complete it keeps what the caller put there.
  if (errorText && result == Expansion::ExpressionFailed) *errorText = std::move(firstError);
  return result;
}

// Paths are converted from cp1252 for opening. Returns false when either file cannot be opened,
// the text grows too long (the target is then not touched) or writing fails; failed expressions
// still produce a file.
bool CDataValueStorage::ExpandTemplateFile(const std::string& sourcePath, const std::string& targetPath) {
  std::ifstream source(platform::cp1252ToUtf8(sourcePath), std::ios::binary);
  if (!source) return false;
  const std::string raw((std::istreambuf_iterator<char>(source)), std::istreambuf_iterator<char>());
  std::string text = platform::utf8ToCp1252(raw);
  if (ExpandTemplate(text, true, 1) == Expansion::TextTooLong) return false;
  std::ofstream target(platform::cp1252ToUtf8(targetPath), std::ios::binary | std::ios::trunc);
  if (!target) return false;
  const std::string out = platform::cp1252ToUtf8(text);
  target.write(out.data(), static_cast<std::streamsize>(out.size()));
  return static_cast<bool>(target);
}

}  // namespace expr
