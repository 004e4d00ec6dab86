/*
 * Tests StringTable: loading a tab-separated file of ids and texts for a language, adding texts by
 * hand, and looking up texts in the chosen language with English taken when that language has no
 * text for the id.
 */
#include "platform/string_table.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

using platform::StringTable;

TEST(StringTable, LoadsTextsByLanguageAndIdWithEnglishFallback) {
  const auto path = std::filesystem::temp_directory_path() / "string_table_test.txt";
  {
    std::ofstream out(path, std::ios::binary);
    // One file mixes a comment line, a CRLF ending, a blank line, a hexadecimal id (0x65 is 101)
    // and backslash escapes.
    out << "# German texts\n"
        << "100\tQuelle \xc3\xb6" "ffnen fehlgeschlagen:\\n%s\r\n"
        << "\n"
        << "0x65\tTab\\there\n";
  }
  StringTable table;
  std::string error;
  ASSERT_TRUE(table.loadFile(StringTable::kGerman, path.string(), &error)) << error;
  table.add(StringTable::kEnglish, 100, "Cannot open source:\n%s");
  table.add(StringTable::kEnglish, 200, "Only English");

  table.setLanguage(StringTable::kGerman);
  // The loaded text loses its '\r', has "\\n" turned into a newline and its two-byte UTF-8
  // character stored as one byte.
  EXPECT_EQ(table.load(100), "Quelle \xf6" "ffnen fehlgeschlagen:\n%s");
  EXPECT_EQ(table.load(101), "Tab\there");
  EXPECT_EQ(table.load(200), "Only English");
  // An id that neither language has gives an empty text.
  EXPECT_EQ(table.load(300), "");
  table.setLanguage(StringTable::kEnglish);
  EXPECT_EQ(table.load(100), "Cannot open source:\n%s");
  std::filesystem::remove(path);
}

TEST(StringTable, RefusesMissingAndMalformedFilesWithoutAddingAnything) {
  const auto path = std::filesystem::temp_directory_path() / "string_table_bad.txt";
  {
    std::ofstream out(path, std::ios::binary);
    out << "1\tfine\nnot-a-number\ttext\n";
  }
  StringTable table;
  std::string error;
  EXPECT_FALSE(table.loadFile(StringTable::kFrench, path.string(), &error));
  EXPECT_NE(error.find(":2:"), std::string::npos) << error;
  EXPECT_FALSE(table.find(StringTable::kFrench, 1).has_value());
  EXPECT_FALSE(table.loadFile(StringTable::kFrench, path.string() + ".missing", &error));
  std::filesystem::remove(path);
}

