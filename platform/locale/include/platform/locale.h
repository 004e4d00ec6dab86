// What the system takes from "the user's locale": decimal separator, date and time pictures,
// separators, day and month names. One object for the process, replaceable in tests, so that
// numbers themselves are always formatted and parsed in the C locale.
#pragma once

#include <array>
#include <string>

namespace platform {

// All texts are Windows-1252. Pictures use the letters of Windows date and time pictures
// ("dd.MM.yyyy", "HH:mm:ss": d, dd, ddd, dddd, M, MM, MMM, MMMM, y, yy, yyyy, h, hh, H, HH,
// m, mm, s, ss, t, tt; text in single quotes is literal).
struct UserLocale {
  std::string decimalSeparator = ".";
  std::string thousandSeparator = ",";
  std::string dateSeparator = "/";
  std::string timeSeparator = ":";
  std::string shortDatePicture = "M/d/yyyy";
  std::string longDatePicture = "dddd, MMMM d, yyyy";
  std::string timePicture = "h:mm:ss tt";
  std::string amDesignator = "AM";
  std::string pmDesignator = "PM";
  std::array<std::string, 7> dayNames{"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
  std::array<std::string, 7> abbreviatedDayNames{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  std::array<std::string, 12> monthNames{"January", "February", "March",     "April",   "May",      "June",
                                         "July",    "August",   "September", "October", "November", "December"};
  std::array<std::string, 12> abbreviatedMonthNames{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                    "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

  // US English, as above.
  static UserLocale english();
  // German: ",", "dd.MM.yyyy", "HH:mm:ss", German day and month names.
  static UserLocale german();
  // French: ",", "dd/MM/yyyy", "HH:mm:ss", French day and month names.
  static UserLocale french();
  // From the environment: "de*" German, "fr*" French, else English; dates, times and names by
  // the first of LC_ALL, LC_TIME, LANG that is set, the decimal and thousands separators by
  // LC_ALL, LC_NUMERIC, LANG.
  static UserLocale fromEnvironment();
};

// The process's user locale: fromEnvironment() until a test replaces it.
const UserLocale& userLocale();

// Test seam: while alive, userLocale() returns the given locale. Not for use while other
// threads read the locale.
class ScopedUserLocale {
 public:
  explicit ScopedUserLocale(UserLocale locale);
  ~ScopedUserLocale();
  ScopedUserLocale(const ScopedUserLocale&) = delete;
  ScopedUserLocale& operator=(const ScopedUserLocale&) = delete;

 private:
  const UserLocale* previous_;
  UserLocale locale_;
};

}  // namespace platform
