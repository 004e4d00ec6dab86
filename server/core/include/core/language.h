// Kestrova's user-interface languages: the ten-row language table, the lookups between locale
// ids, country codes and table indexes, and the window thread's language.
//
// The original switched the thread's UI language and locale. We never touch the process locale
// (numbers are formatted in the C locale everywhere): ThreadLanguage keeps the two values as
// the application's own state, and the string tables follow its UI language. Only German,
// English and French have tables; every other language speaks English. No Qt; window thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace core {

struct LanguageRow {
  const char* countryCode;
  const char* code1;
  const char* code2;
  uint32_t locale;
};

// Ten languages and the end row (index 10), whose fields are empty or 0.
inline constexpr int kLanguageCount = 10;
extern const std::array<LanguageRow, kLanguageCount + 1> kLanguageTable;

// What SetThreadUILanguage and SetThreadLocale set, kept for the window thread.
struct ThreadLanguage {
  uint32_t locale = 0;      // the thread locale
  uint16_t uiLanguage = 0;  // the UI language id (the low 16 bits of a locale)
};

// The system's default locale: the language of LC_ALL, LC_MESSAGES or LANG (the first that is
// set) looked up by its two-letter code, US English (0x0409) when none fits.
uint32_t SystemDefaultLocale();
// A thread language that starts with the system's default locale.
ThreadLanguage DefaultThreadLanguage();

// The table's locale id for index 0 to 10 (10, the end row, gives 0); the thread's current
// locale for any other index.
uint32_t GetLanguageLocale(int index, const ThreadLanguage& thread);
// Sets the thread's UI language (the locale's low 16 bits) and locale from the table: the
// system default locale for -1, else GetLanguageLocale(index).
void SetThreadLanguage(int index, ThreadLanguage& thread);

// The string table that speaks a UI language: German, French, else English.
uint16_t StringTableLanguage(uint16_t uiLanguage);

// Lookups from a locale id, compared on its primary language (the low 10 bits).
const char* CountryCodeFromLocale(uint32_t locale);  // "?" when unknown
const char* Code1FromLocale(uint32_t locale);        // "??" when unknown
const char* Code2FromLocale(uint32_t locale);        // "" when unknown
int LanguageIndexFromLocale(uint32_t locale);        // -1 when unknown
// The locale id of a country code (exact, case-sensitive as the table holds them); the
// thread's current locale when unknown.
uint32_t LocaleFromCountryCode(std::string_view countryCode, const ThreadLanguage& thread);

}  // namespace core
