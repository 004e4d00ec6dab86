/*
 * Tests the language table in core/language.h. It maps a locale to a country code, two language
 * codes and a table index, and maps country codes and indexes back to locales. It also covers
 * setting a thread's language, reading the system default from locale environment variables, and
 * choosing a string table for a UI language. SetThreadLanguage changes the ThreadLanguage it is
 * given, so the later checks in that test depend on the earlier calls.
 */
#include "core/language.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "platform/string_table.h"

namespace core {
namespace {

// Each row is checked through all four lookups. Sublanguage bits are ignored: 0x0807, 0x0C0A and
// 0xFC07 mask to the same primary language as 0x0407 or 0x040A.
TEST(LanguageTable, LookupsFromALocaleCompareThePrimaryLanguageOnly) {
  struct Case {
    uint32_t locale;
    const char* country;
    const char* code1;
    const char* code2;
    int index;
  } cases[] = {
      {0x0407, "D", "de", "de", 0},      {0x0807, "D", "de", "de", 0},  // Swiss German: same language
      {0x0409, "GB", "uk", "en", 1},     {0x0809, "GB", "uk", "en", 1},   {0x040C, "F", "fr", "fr", 2},
      {0x0410, "I", "it", "it", 3},      {0x040A, "E", "es", "es", 4},    {0x0C0A, "E", "es", "es", 4},
      {0x0813, "NL", "nl", "nl", 5},     {0x041F, "TR", "tr", "tr", 6},   {0x0411, "J", "jp", "jp", 7},
      {0x0419, "RUS", "ru", "ru", 8},    {0x0804, "RC", "cn", "cn", 9},
      {0x0416, "?", "??", "", -1},  // Portuguese: not in the table
      {0, "?", "??", "", -1},       // the end row is no language
      {0xFC07, "D", "de", "de", 0},  // only the low 10 bits count
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(CountryCodeFromLocale(c.locale), c.country) << std::hex << c.locale;
    EXPECT_STREQ(Code1FromLocale(c.locale), c.code1) << std::hex << c.locale;
    EXPECT_STREQ(Code2FromLocale(c.locale), c.code2) << std::hex << c.locale;
    EXPECT_EQ(LanguageIndexFromLocale(c.locale), c.index) << std::hex << c.locale;
  }
  // 0x0413 differs from the table's Dutch locale 0x0813, so a fallback answer is recognisable as
  // the thread's locale.
  const ThreadLanguage thread{0x0413, 0x0413};
  EXPECT_EQ(LocaleFromCountryCode("GB", thread), 0x0809u);
  EXPECT_EQ(LocaleFromCountryCode("RUS", thread), 0x0419u);
  EXPECT_EQ(LocaleFromCountryCode("US", thread), 0x0413u);  // unknown: the thread's locale
  EXPECT_EQ(LocaleFromCountryCode("", thread), 0x0413u);    // the end row's empty code is no country
}

TEST(LanguageTable, IndexesOutsideTheTableGiveTheThreadLocaleAndTheEndRowGivesZero) {
  const ThreadLanguage thread{0x0410, 0x0410};
  struct Case {
    int index;
    uint32_t locale;
  } cases[] = {{0, 0x0407}, {1, 0x0809}, {2, 0x040C}, {9, 0x0404}, {10, 0}, {11, 0x0410}, {-1, 0x0410}, {-7, 0x0410}};
  for (const auto& c : cases) EXPECT_EQ(GetLanguageLocale(c.index, thread), c.locale) << c.index;
}

class ThreadLanguageTest : public ::testing::Test {
 protected:
  // Saves, then clears, the three locale variables so the host environment cannot steer
  // SystemDefaultLocale.
  ThreadLanguageTest() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
      const char* value = std::getenv(name);
      saved_[name] = value ? std::optional<std::string>(value) : std::nullopt;
      ::unsetenv(name);
    }
  }
  // Restores each saved variable, and unsets those that were absent before the test.
  ~ThreadLanguageTest() override {
    for (const auto& [name, value] : saved_) {
      if (value) {
        ::setenv(name.c_str(), value->c_str(), 1);
      } else {
        ::unsetenv(name.c_str());
      }
    }
  }
  // nullopt records that the variable was unset.
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST_F(ThreadLanguageTest, SettingAnIndexSetsUiLanguageAndLocaleOrKeepsTheThreadsForUnknownOnes) {
  ::setenv("LANG", "fr_FR.UTF-8", 1);
  ThreadLanguage thread = DefaultThreadLanguage();
  EXPECT_EQ(thread.locale, 0x040Cu);

  SetThreadLanguage(1, thread);
  EXPECT_EQ(thread.locale, 0x0809u);
  EXPECT_EQ(thread.uiLanguage, 0x0809);
  SetThreadLanguage(11, thread);  // beyond the table: both stay with the thread's locale
  EXPECT_EQ(thread.locale, 0x0809u);
  EXPECT_EQ(thread.uiLanguage, 0x0809);
  SetThreadLanguage(-2, thread);
  EXPECT_EQ(thread.locale, 0x0809u);
  SetThreadLanguage(10, thread);  // the end row: locale 0 for both
  EXPECT_EQ(thread.locale, 0u);
  EXPECT_EQ(thread.uiLanguage, 0);
  SetThreadLanguage(-1, thread);  // the system default
  // Index -1 re-reads the system default, which LANG fr_FR sets to 0x040C.
  EXPECT_EQ(thread.locale, 0x040Cu);

  ::setenv("LC_MESSAGES", "de_AT.UTF-8", 1);
  EXPECT_EQ(SystemDefaultLocale(), 0x0407u);
  ::setenv("LC_ALL", "C", 1);
  // LC_ALL outranks LC_MESSAGES. Both "C" and the untabled pt_BR give 0x0409, not the German from
  // LC_MESSAGES.
  EXPECT_EQ(SystemDefaultLocale(), 0x0409u);
  ::setenv("LC_ALL", "pt_BR.UTF-8", 1);
  EXPECT_EQ(SystemDefaultLocale(), 0x0409u);
}

TEST(StringTableLanguage, GermanFrenchAndEnglishHaveTablesEveryOtherLanguageSpeaksEnglish) {
  using platform::StringTable;
  struct Case {
    uint16_t uiLanguage;
    uint16_t table;
  } cases[] = {{0x0407, StringTable::kGerman},  {0x0C07, StringTable::kGerman},  {0x0809, StringTable::kEnglish},
               {0x040C, StringTable::kFrench},  {0x080C, StringTable::kFrench},  {0x0410, StringTable::kEnglish},
               {0x0411, StringTable::kEnglish}, {0, StringTable::kEnglish}};
  // Only the primary language picks the table, so 0x0C07 is German and 0x080C is French. Locale 0
  // falls to English.
  for (const auto& c : cases) EXPECT_EQ(StringTableLanguage(c.uiLanguage), c.table) << std::hex << c.uiLanguage;
}

}  // namespace
}  // namespace core
