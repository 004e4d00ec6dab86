// COleDateTime::ParseDateTime: a date and/or time as people type them in the user's locale.
// The original platform's parser is lenient: any of "./-," and blanks between the date's
// numbers, their order taken from the short-date picture, month and day names, a time with
// the time separator and an AM/PM designator, ISO year-month-day. This one follows it.
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/ole_date_time.h"
#include "platform/locale.h"
#include "platform/text.h"

namespace {

// Holds the time that extractTime cuts out, already in 24-hour form once AM/PM is applied;
// ParseDateTime uses the all-zero default (midnight) when the text has no time.
struct TimeOfDay {
  int hour = 0;
  int minute = 0;
  int second = 0;
};

// Either a run of ASCII digits (isNumber) or a run of letters as isAlpha1252 sees them; separators
// never become tokens.
struct Token {
  bool isNumber = false;
  std::string text;
};

// Reads a run of digits at pos as a number; nullopt when there is none or it is absurdly long.
std::optional<int> readNumber(std::string_view text, size_t& pos) {
  const size_t start = pos;
  while (pos < text.size() && platform::isDigitAscii(static_cast<unsigned char>(text[pos]))) ++pos;
  // More than nine digits is refused so that atoi always fits an int: 999999999 is accepted, a
  // ten-digit run is not.
  if (pos == start || pos - start > 9) return std::nullopt;
  return std::atoi(std::string(text.substr(start, pos - start)).c_str());
}

// ':' is accepted as well as the locale's own separator, so "14:30" is read as a time even where
// the locale uses another separator.
bool isTimeSeparator(std::string_view text, size_t pos) {
  const std::string& separator = platform::userLocale().timeSeparator;
  return pos < text.size() &&
         (text[pos] == ':' || (!separator.empty() && text.substr(pos, separator.size()) == separator));
}

// A ':' that is not the locale separator counts as one byte.
size_t timeSeparatorLength(std::string_view text, size_t pos) {
  const std::string& separator = platform::userLocale().timeSeparator;
  return !separator.empty() && text.substr(pos, separator.size()) == separator ? separator.size() : 1;
}

// Case is ignored; the locale word, the English word or its first letter all match, so "pm", "PM"
// and "p" each count as the afternoon.
bool isDesignator(std::string_view word, const std::string& localeWord, std::string_view english) {
  return (!localeWord.empty() && platform::equalsNoCase1252(word, localeWord)) ||
         platform::equalsNoCase1252(word, english) || platform::equalsNoCase1252(word, english.substr(0, 1));
}

// Finds "h<sep>m[<sep>s[.fraction]] [AM|PM]" and cuts it out of text.
bool extractTime(std::string& text, std::optional<TimeOfDay>& time) {
  for (size_t start = 0; start < text.size(); ++start) {
    if (!platform::isDigitAscii(static_cast<unsigned char>(text[start]))) continue;
    if (start > 0 && platform::isDigitAscii(static_cast<unsigned char>(text[start - 1]))) continue;
    size_t pos = start;
    const auto hour = readNumber(text, pos);
    // A number with no separator after it belongs to the date; keep scanning.
    if (!hour || !isTimeSeparator(text, pos)) continue;
    pos += timeSeparatorLength(text, pos);
    const auto minute = readNumber(text, pos);
    // Once "h:" has been seen the text is committed to a time: a missing minute fails the whole
    // parse instead of leaving it to the date.
    if (!minute) return false;
    TimeOfDay t{*hour, *minute, 0};
    if (isTimeSeparator(text, pos)) {
      pos += timeSeparatorLength(text, pos);
      const auto second = readNumber(text, pos);
      if (!second) return false;
      t.second = *second;
      // Fractional seconds must be digits but are read and thrown away.
      if (pos < text.size() && text[pos] == '.') {
        ++pos;
        if (!readNumber(text, pos)) return false;
      }
    }
    // Example "5:07 pm": pos stops after "07", end skips the blank, word is "pm", so the hour
    // becomes 17 and pos moves past the word so the designator is cut out too.
    size_t end = pos;
    while (end < text.size() && text[end] == ' ') ++end;
    size_t wordEnd = end;
    while (wordEnd < text.size() && platform::isAlpha1252(static_cast<unsigned char>(text[wordEnd]))) ++wordEnd;
    const std::string_view word = std::string_view(text).substr(end, wordEnd - end);
    const platform::UserLocale& locale = platform::userLocale();
    if (!word.empty() && isDesignator(word, locale.pmDesignator, "PM")) {
      // A designator needs an hour of 1-12: "13:00 PM" fails, 12 PM stays 12 and 12 AM becomes 0.
      if (t.hour < 1 || t.hour > 12) return false;
      if (t.hour < 12) t.hour += 12;
      pos = wordEnd;
    } else if (!word.empty() && isDesignator(word, locale.amDesignator, "AM")) {
      if (t.hour < 1 || t.hour > 12) return false;
      if (t.hour == 12) t.hour = 0;
      pos = wordEnd;
    }
    time = t;
    // The blank keeps the numbers on both sides apart. Only the first time is cut; a second "h:m"
    // is left, and its ':' makes tokenize fail.
    text = text.substr(0, start) + " " + text.substr(pos);
    return true;
  }
  // Finding no time is not an error: text stays as it was and time stays empty.
  return true;
}

// Blanks, tabs and ".", "/", "-", "," only separate tokens; any other character sets ok to false
// and stops at once.
std::vector<Token> tokenize(std::string_view text, bool& ok) {
  std::vector<Token> tokens;
  ok = true;
  size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    if (c == ' ' || c == '\t' || c == '.' || c == '/' || c == '-' || c == ',') {
      ++pos;
    } else if (platform::isDigitAscii(c)) {
      const size_t start = pos;
      while (pos < text.size() && platform::isDigitAscii(static_cast<unsigned char>(text[pos]))) ++pos;
      tokens.push_back({true, std::string(text.substr(start, pos - start))});
    } else if (platform::isAlpha1252(c)) {
      const size_t start = pos;
      while (pos < text.size() && platform::isAlpha1252(static_cast<unsigned char>(text[pos]))) ++pos;
      tokens.push_back({false, std::string(text.substr(start, pos - start))});
    } else {
      ok = false;
      return tokens;
    }
  }
  return tokens;
}

// Gives the 0-based index of the first name equal to word, case ignored, or -1.
template <size_t N>
int findName(std::string_view word, const std::array<std::string, N>& names) {
  for (size_t i = 0; i < N; ++i) {
    // Abbreviations may carry a dot ("janv."), which the tokenizer has dropped.
    std::string_view name = names[i];
    if (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (platform::equalsNoCase1252(word, name)) return static_cast<int>(i);
  }
  return -1;
}

// The user's locale is searched before English, full names before abbreviations; gives 1-12, or 0
// when nothing matches.
int monthFromName(std::string_view word) {
  static const platform::UserLocale english = platform::UserLocale::english();
  for (const platform::UserLocale* l : {&platform::userLocale(), &english}) {
    if (int m = findName(word, l->monthNames); m >= 0) return m + 1;
    if (int m = findName(word, l->abbreviatedMonthNames); m >= 0) return m + 1;
  }
  return 0;
}

// Day names are accepted and then ignored; the weekday is never checked against the date.
bool isDayName(std::string_view word) {
  static const platform::UserLocale english = platform::UserLocale::english();
  for (const platform::UserLocale* l : {&platform::userLocale(), &english}) {
    if (findName(word, l->dayNames) >= 0 || findName(word, l->abbreviatedDayNames) >= 0) return true;
  }
  return false;
}

// The order of day, month and year in the short-date picture, as the letters 'd', 'M', 'y'.
std::string pictureOrder() {
  // Example "dd.MM.yyyy" gives "dMy"; letters inside quotes are skipped. When the picture lacks
  // one of the three letters, "Mdy" is used.
  std::string order;
  bool quoted = false;
  for (char c : platform::userLocale().shortDatePicture) {
    if (c == '\'') quoted = !quoted;
    if (!quoted && (c == 'd' || c == 'M' || c == 'y') && order.find(c) == std::string::npos) order += c;
  }
  return order.size() == 3 ? order : "Mdy";
}

// Two-digit years as the original platform reads them: 00-29 this century, 30-99 the last.
int expandYear(const Token& token) {
  // "24" gives 2024 and "45" gives 1945; "0045" has four digits and stays 45, which SetDateTime
  // later refuses.
  const int year = std::atoi(token.text.c_str());
  if (token.text.size() <= 2) return year < 30 ? 2000 + year : 1900 + year;
  return year;
}

struct Date {
  int year = 0;
  int month = 0;
  int day = 0;
};

// Example with order "dMy", tokens "3" and a month name: 'M' is dropped, leaving "dy"; one number
// plus one equals two, so 'y' is dropped too and 3 becomes the day, with the year left as
// parseDate set it.
bool assignByOrder(const std::vector<Token>& numbers, std::string order, int month, Date& date) {
  // The month's place is taken by its name; the year may be left out.
  if (const size_t at = order.find('M'); month != 0 && at != std::string::npos) order.erase(at, 1);
  if (const size_t at = order.find('y'); numbers.size() + 1 == order.size() && at != std::string::npos) {
    order.erase(at, 1);
  }
  if (numbers.size() != order.size()) return false;
  for (size_t i = 0; i < order.size(); ++i) {
    // Any field longer than four digits fails the date.
    if (numbers[i].text.size() > 4) return false;
    const int value = std::atoi(numbers[i].text.c_str());
    if (order[i] == 'd') date.day = value;
    if (order[i] == 'M') date.month = value;
    if (order[i] == 'y') date.year = expandYear(numbers[i]);
  }
  if (month != 0) date.month = month;
  return true;
}

// Only the first month name is used; a second one must also be a day name, or the date fails.
bool parseDate(const std::vector<Token>& tokens, int currentYear, Date& date) {
  std::vector<Token> numbers;
  int month = 0;
  for (const Token& t : tokens) {
    if (t.isNumber) {
      numbers.push_back(t);
    } else if (int m = monthFromName(t.text); m != 0 && month == 0) {
      month = m;
    } else if (!isDayName(t.text)) {
      return false;
    }
  }
  // The current year stands in whenever assignByOrder drops the year.
  date.year = currentYear;
  // A leading four-digit number is an ISO year: year-month-day.
  if (month == 0 && numbers.size() == 3 && numbers[0].text.size() == 4) return assignByOrder(numbers, "yMd", 0, date);
  if (month != 0 && numbers.size() == 2 && numbers[0].text.size() == 4) return assignByOrder(numbers, "yd", month, date);
  // Without a month name at least two numbers are needed, so "5" alone fails; with a name one
  // number (the day) is enough.
  if (numbers.empty() || (month == 0 && numbers.size() < 2)) return false;
  return assignByOrder(numbers, pictureOrder(), month, date);
}

}  // namespace

// flags and localeId are ignored; the user's locale decides throughout. Status and value are reset
// first, so every false return leaves the object invalid.
bool COleDateTime::ParseDateTime(const char* text, uint32_t /*flags*/, uint32_t /*localeId*/) {
  m_status = invalid;
  m_dt = 0.0;
  if (text == nullptr) return false;
  std::string work = text;
  std::optional<TimeOfDay> time;
  if (!extractTime(work, time)) return false;
  bool ok = true;
  const std::vector<Token> tokens = tokenize(work, ok);
  // Empty text fails, while a time on its own is accepted.
  if (!ok || (tokens.empty() && !time)) return false;
  // Day 0 of automation dates, so a time-only input becomes just the fraction of a day.
  Date date{1899, 12, 30};
  if (!tokens.empty() && !parseDate(tokens, GetCurrentTime().GetYear(), date)) return false;
  const TimeOfDay t = time.value_or(TimeOfDay{});
  // Ranges are checked only here: "31.2.2024" tokenizes and assigns but fails in SetDateTime.
  return SetDateTime(date.year, date.month, date.day, t.hour, t.minute, t.second) == 0;
}
