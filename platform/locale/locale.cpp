/*
 * Builds the user locale from three fixed language tables chosen by environment variables, and
 * serves one process-wide copy unless a ScopedUserLocale has installed its own. The environment is
 * read once, on the first userLocale() call that finds no override, and later changes to it are
 * not seen. Override scopes stack: each restores the pointer it replaced, so they must end in
 * reverse order of creation.
 */
#include "platform/locale.h"

#include <cstdlib>
#include <string_view>

namespace platform {
namespace {

// Points into the innermost live ScopedUserLocale, or null when none is alive.
const UserLocale* currentOverride = nullptr;

// The language the environment gives a locale category, as the C library decides it.
std::string_view environmentLanguage(const char* category) {
  // The first of LC_ALL, the given category and LANG that is set and non-empty wins, and an empty
  // value counts as unset. The view points into the environment, so it must be used before the
  // environment changes.
  for (const char* name : {"LC_ALL", category, "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return value;
  }
  return {};
}

}  // namespace

UserLocale UserLocale::english() { return UserLocale{}; }

UserLocale UserLocale::german() {
  UserLocale l;
  l.decimalSeparator = ",";
  l.thousandSeparator = ".";
  l.dateSeparator = ".";
  l.timeSeparator = ":";
  l.shortDatePicture = "dd.MM.yyyy";
  l.longDatePicture = "dddd, d. MMMM yyyy";
  l.timePicture = "HH:mm:ss";
  l.amDesignator = "";
  l.pmDesignator = "";
  l.dayNames = {"Sonntag", "Montag", "Dienstag", "Mittwoch", "Donnerstag", "Freitag", "Samstag"};
  l.abbreviatedDayNames = {"So", "Mo", "Di", "Mi", "Do", "Fr", "Sa"};
  l.monthNames = {"Januar", "Februar", "M\xE4rz",   "April",   "Mai",      "Juni",
                  "Juli",   "August",  "September", "Oktober", "November", "Dezember"};
  l.abbreviatedMonthNames = {"Jan", "Feb", "Mrz", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"};
  return l;
}

UserLocale UserLocale::french() {
  UserLocale l;
  l.decimalSeparator = ",";
  l.thousandSeparator = " ";
  l.dateSeparator = "/";
  l.timeSeparator = ":";
  l.shortDatePicture = "dd/MM/yyyy";
  l.longDatePicture = "dddd d MMMM yyyy";
  l.timePicture = "HH:mm:ss";
  l.amDesignator = "";
  l.pmDesignator = "";
  l.dayNames = {"dimanche", "lundi", "mardi", "mercredi", "jeudi", "vendredi", "samedi"};
  l.abbreviatedDayNames = {"dim.", "lun.", "mar.", "mer.", "jeu.", "ven.", "sam."};
  l.monthNames = {"janvier", "f\xE9vrier", "mars",    "avril",   "mai",      "juin",
                  "juillet", "ao\xFBt",    "septembre", "octobre", "novembre", "d\xE9" "cembre"};
  l.abbreviatedMonthNames = {"janv.", "f\xE9vr.", "mars", "avr.", "mai",  "juin",
                             "juil.", "ao\xFBt",  "sept.", "oct.", "nov.", "d\xE9" "c."};
  return l;
}

namespace {
UserLocale forLanguage(std::string_view lang) {
  // Only the first two letters count, so "de_DE.UTF-8" and "de" both give German; "C", an empty
  // text or any other language gives English.
  if (lang.substr(0, 2) == "de") return UserLocale::german();
  if (lang.substr(0, 2) == "fr") return UserLocale::french();
  return UserLocale::english();
}
}  // namespace

UserLocale UserLocale::fromEnvironment() {
  // Dates, times and names follow LC_TIME, the separators of numbers LC_NUMERIC.
  UserLocale locale = forLanguage(environmentLanguage("LC_TIME"));
  // A second whole locale is built only to take its two number separators. For example,
  // LC_TIME=en_US with LC_NUMERIC=de_DE gives "M/d/yyyy" with ",".
  const UserLocale numbers = forLanguage(environmentLanguage("LC_NUMERIC"));
  locale.decimalSeparator = numbers.decimalSeparator;
  locale.thousandSeparator = numbers.thousandSeparator;
  return locale;
}

const UserLocale& userLocale() {
  if (currentOverride != nullptr) return *currentOverride;
  static const UserLocale fromEnv = UserLocale::fromEnvironment();
  return fromEnv;
}

ScopedUserLocale::ScopedUserLocale(UserLocale locale) : previous_(currentOverride), locale_(std::move(locale)) {
  currentOverride = &locale_;
}

ScopedUserLocale::~ScopedUserLocale() { currentOverride = previous_; }

}  // namespace platform
