#include "res/server_strings.h"

#include <gtest/gtest.h>

namespace {

using platform::StringTable;

// Every text the server uses exists in all three languages, with the same placeholders.
TEST(ServerStrings, EveryLanguageHasEveryTextWithTheSamePlaceholders) {
  StringTable table;
  std::string error;
  ASSERT_TRUE(res::loadServerStrings(table, &error)) << error;
  struct Case {
    uint32_t id;
    const char* placeholder;
  };
  for (const Case& c : {Case{9, "%08lX"}, Case{12, "%s"}}) {
    for (StringTable::LanguageId language : {StringTable::kEnglish, StringTable::kGerman, StringTable::kFrench}) {
      const auto text = table.find(language, c.id);
      ASSERT_TRUE(text) << c.id << " in " << language;
      EXPECT_NE(std::string::npos, text->find(c.placeholder)) << *text;
    }
  }
  EXPECT_EQ("ERROR(%08lX): The message could not be sent to Sorvane !", *table.find(StringTable::kEnglish, 9));
  EXPECT_EQ("Message to %s: ", *table.find(StringTable::kEnglish, 12));
  // Windows-1252 inside: the UTF-8 of the file was converted.
  EXPECT_EQ("Message \xE0 %s : ", *table.find(StringTable::kFrench, 12));
}

}  // namespace
