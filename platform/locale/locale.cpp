#include "platform/locale.h"

#include <cstdlib>
#include <string_view>

namespace platform {
namespace {

const UserLocale* currentOverride = nullptr;

std::string_view environmentLanguage() {
  for (const char* name : {"LC_ALL", "LC_TIME", "LANG"}) {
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

UserLocale UserLocale::fromEnvironment() {
  const std::string_view lang = environmentLanguage();
  if (lang.substr(0, 2) == "de") return german();
  if (lang.substr(0, 2) == "fr") return french();
  return english();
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
