/*
 * Maps locale identifiers to and from a fixed language table. Lookups by locale compare only the
 * primary-language bits, so different locales of one language find the same row. The system
 * default comes from the environment, and a ThreadLanguage always gets its locale and its
 * uiLanguage together, the latter being the locale's low 16 bits.
 */
#include "core/language.h"

#include <cstdlib>
#include <string>

#include "platform/string_table.h"

namespace core {
namespace {

// The low ten bits give the primary language. For example, 0x0809 and 0x0409 both mask to 0x009,
// so kUsEnglish also finds the "GB" row.
constexpr uint32_t kPrimaryLanguageMask = 0x3FF;
constexpr uint32_t kUsEnglish = 0x0409;

// The table row whose primary language is that of locale; nullptr when none is. The end row
// never matches: its locale 0 is no language.
const LanguageRow* rowOf(uint32_t locale) {
  const uint32_t primary = locale & kPrimaryLanguageMask;
  for (int i = 0; i < kLanguageCount; ++i) {
    if ((kLanguageTable[i].locale & kPrimaryLanguageMask) == primary) return &kLanguageTable[i];
  }
  return nullptr;
}

}  // namespace

const std::array<LanguageRow, kLanguageCount + 1> kLanguageTable = {{
    {"D", "de", "de", 0x0407},
    {"GB", "uk", "en", 0x0809},
    {"F", "fr", "fr", 0x040C},
    {"I", "it", "it", 0x0410},
    {"E", "es", "es", 0x0C0A},
    {"NL", "nl", "nl", 0x0413},
    {"TR", "tr", "tr", 0x041F},
    {"J", "jp", "jp", 0x0411},
    {"RUS", "ru", "ru", 0x0419},
    {"RC", "cn", "cn", 0x0404},
    {"", "", "", 0},
}};

uint32_t SystemDefaultLocale() {
  // The first variable that is set and not empty decides. If its code is unknown, the result is US
  // English, and the later variables are not consulted.
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') continue;
    // Only the first two characters are compared: "de_DE.UTF-8" gives "de", which matches a row's
    // code2.
    const std::string code = std::string(value).substr(0, 2);
    for (int i = 0; i < kLanguageCount; ++i) {
      if (code == kLanguageTable[i].code2) return kLanguageTable[i].locale;
    }
    return kUsEnglish;
  }
  return kUsEnglish;
}

ThreadLanguage DefaultThreadLanguage() {
  const uint32_t locale = SystemDefaultLocale();
  return ThreadLanguage{locale, static_cast<uint16_t>(locale & 0xFFFF)};
}

uint32_t GetLanguageLocale(int index, const ThreadLanguage& thread) {
  // An index below zero or above kLanguageCount keeps the thread's current locale.
  if (index < 0 || index > kLanguageCount) return thread.locale;
  return kLanguageTable[index].locale;
}

void SetThreadLanguage(int index, ThreadLanguage& thread) {
  // An index of -1 means the system default rather than a table row.
  const uint32_t locale = index == -1 ? SystemDefaultLocale() : GetLanguageLocale(index, thread);
  thread.uiLanguage = static_cast<uint16_t>(locale & 0xFFFF);
  thread.locale = locale;
}

uint16_t StringTableLanguage(uint16_t uiLanguage) {
  // Only German and French have their own string tables. Every other language, table rows
  // included, gets English.
  switch (uiLanguage & kPrimaryLanguageMask) {
    case platform::StringTable::kGerman & kPrimaryLanguageMask: return platform::StringTable::kGerman;
    case platform::StringTable::kFrench & kPrimaryLanguageMask: return platform::StringTable::kFrench;
    default: return platform::StringTable::kEnglish;
  }
}

const char* CountryCodeFromLocale(uint32_t locale) {
  const LanguageRow* row = rowOf(locale);
  return row != nullptr ? row->countryCode : "?";
}

const char* Code1FromLocale(uint32_t locale) {
  const LanguageRow* row = rowOf(locale);
  return row != nullptr ? row->code1 : "??";
}

const char* Code2FromLocale(uint32_t locale) {
  const LanguageRow* row = rowOf(locale);
  return row != nullptr ? row->code2 : "";
}

int LanguageIndexFromLocale(uint32_t locale) {
  const LanguageRow* row = rowOf(locale);
  // The index is the row's position in the table, usable with GetLanguageLocale and
  // SetThreadLanguage.
  return row != nullptr ? static_cast<int>(row - kLanguageTable.data()) : -1;
}

uint32_t LocaleFromCountryCode(std::string_view countryCode, const ThreadLanguage& thread) {
  for (int i = 0; i < kLanguageCount; ++i) {
    if (countryCode == kLanguageTable[i].countryCode) return kLanguageTable[i].locale;
  }
  return thread.locale;
}

}  // namespace core
