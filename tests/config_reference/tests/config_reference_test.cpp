// docs/configuration.md says for every key of Kestrova, Kivo and Tellamire its type, default and
// meaning. Kestrova's keys are checked against the tables its document reads and writes through;
// Kivo's and Tellamire's by what the programs read from a file and write back: each documented
// key with a value other than its default is read under that name, as the documented type reads
// it, and the settings Kivo saves from nothing are the documented keys with their defaults.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "activate/activation_list.h"
#include "core/config_reference.h"
#include "foundation/profile.h"
#include "platform/testing/temp_dir.h"
#include "traceview/kivo_app.h"

namespace {

struct DocKey {
  std::string file;     // "bootstrap" or "configuration" (Kestrova); "settings" otherwise
  std::string section;  // numbered sections as "Message<n>"
  std::string key;      // a family of keys as "M<n>"
  std::string type;
  std::string defaultValue;
  int line = 0;
};

std::string trim(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  const size_t last = text.find_last_not_of(' ');
  return first == std::string::npos ? "" : text.substr(first, last - first + 1);
}

// `x` gives x; the word "empty" the empty text; anything else stands as written.
std::string cellValue(const std::string& cell) {
  const std::string text = trim(cell);
  if (text.size() >= 2 && text.front() == '`' && text.back() == '`') return text.substr(1, text.size() - 2);
  return text == "empty" ? "" : text;
}

// The key tables of the reference by program ("Kestrova", "Kivo", "Tellamire"): a "## Program"
// heading, then "### ... `[Section]` ..." headings, each followed by a table whose rows are
// | `Key` | type | default | meaning |.
std::map<std::string, std::vector<DocKey>> readReference() {
  std::ifstream in(CONFIG_REFERENCE);
  EXPECT_TRUE(in) << CONFIG_REFERENCE;
  std::map<std::string, std::vector<DocKey>> keys;
  std::string program, section, file, text;
  for (int line = 1; std::getline(in, text); ++line) {
    if (text.rfind("## ", 0) == 0) {
      program = trim(text.substr(3));
      section.clear();
    } else if (text.rfind("### ", 0) == 0) {
      const size_t open = text.find("`[");
      const size_t close = text.find("]`", open);
      section = open != std::string::npos && close != std::string::npos ? text.substr(open + 2, close - open - 2) : "";
      file = program != "Kestrova"                          ? "settings"
             : text.find("bootstrap") != std::string::npos ? "bootstrap"
                                                           : "configuration";
    } else if (text.rfind("| `", 0) == 0 && !section.empty()) {
      std::vector<std::string> cells;
      std::stringstream row(text.substr(1));
      for (std::string cell; std::getline(row, cell, '|');) cells.push_back(cell);
      EXPECT_GE(cells.size(), 4u) << "line " << line << ": " << text;
      if (cells.size() < 4) continue;
      keys[program].push_back({file, section, cellValue(cells[0]), trim(cells[1]), cellValue(cells[2]), line});
    }
  }
  return keys;
}

std::string where(const DocKey& key) {
  return "docs/configuration.md:" + std::to_string(key.line) + " [" + key.section + "] " + key.key;
}

TEST(ConfigurationReference, KestrovasKeysAreThoseOfItsTables) {
  const auto documented = readReference()["Kestrova"];
  std::map<std::string, const DocKey*> byName;
  for (const DocKey& key : documented) {
    const std::string name = key.file + "|" + key.section + "|" + key.key;
    EXPECT_TRUE(byName.emplace(name, &key).second) << where(key) << " is listed twice";
  }
  std::set<std::string> known;
  for (const core::ConfigKey& key : core::ConfigurationKeys()) {
    const std::string name = key.file + "|" + key.section + "|" + key.key;
    known.insert(name);
    const auto found = byName.find(name);
    if (found == byName.end()) {
      ADD_FAILURE() << "[" << key.section << "] " << key.key << " of the " << key.file
                    << " file is missing from the reference (" << key.type << ", default \"" << key.defaultValue
                    << "\")";
      continue;
    }
    EXPECT_EQ(key.type, found->second->type) << where(*found->second);
    EXPECT_EQ(key.defaultValue, found->second->defaultValue) << where(*found->second);
  }
  for (const DocKey& key : documented)
    EXPECT_TRUE(known.contains(key.file + "|" + key.section + "|" + key.key)) << where(key) << " is no key Kestrova reads";
}

// ---- Kivo ----

std::string withNumber(std::string key, int n) {
  const size_t at = key.find("<n>");
  if (at != std::string::npos) key.replace(at, 3, std::to_string(n));
  return key;
}

// A stored value other than the default, and what the program writes back after reading it as
// the documented type reads it: C integers take 0x, integers are decimal (a leading 0 is no octal).
std::pair<std::string, std::string> otherValue(const DocKey& key) {
  if (key.type == "0 or 1") return key.defaultValue == "1" ? std::pair{"0", "0"} : std::pair{"1", "1"};
  if (key.type == "integer (C)") return {"0x10", "16"};
  if (key.type == "integer") return {"012", "12"};
  if (key.type == "text") return {"x y", "x y"};
  ADD_FAILURE() << where(key) << ": a type the test does not know: " << key.type;
  return {};
}

// Every key of the settings file as "section|key" with its value.
std::map<std::string, std::string> fileKeys(const std::string& path) {
  std::map<std::string, std::string> values;
  CProfile profile(path.c_str());
  std::vector<std::string> sections;
  profile.GetSectionNames(sections);
  for (const std::string& section : sections) {
    std::vector<std::string> keys;
    CSection(&profile, section.c_str()).GetKeyNames(keys);
    for (const std::string& key : keys) values[section + "|" + key] = profile.GetString(section.c_str(), key.c_str(), "");
  }
  return values;
}

// Kivo reads from `from` and writes everything it keeps into `to`.
std::map<std::string, std::string> kivoRoundTrip(const std::string& from, const std::string& to) {
  CKivoApp reader(from);
  reader.LoadSettings();
  reader.LoadTraceUsers();
  CKivoApp writer(to);
  writer.settings() = reader.settings();
  writer.SaveSettings();
  writer.SaveSerialData();
  writer.SaveWindowRect();
  writer.SaveTraceUsers();
  return fileKeys(to);
}

TEST(ConfigurationReference, KivoReadsAndWritesTheDocumentedKeys) {
  const auto documented = readReference()["Kivo"];
  ASSERT_FALSE(documented.empty());
  platform::TempDir folder("config_reference");
  const std::string empty = (folder.path() / "empty.cfg").string();
  const std::string saved = (folder.path() / "saved.cfg").string();

  // From nothing: the documented keys with their defaults, a family with its first members.
  std::map<std::string, std::string> expected;
  for (const DocKey& key : documented) {
    if (key.key.find("<n>") == std::string::npos) {
      expected[key.section + "|" + key.key] = key.defaultValue;
    } else if (!key.defaultValue.empty()) {
      for (int n = 1; n <= kUserTraceCount; ++n)
        expected[key.section + "|" + withNumber(key.key, n)] = withNumber(key.defaultValue, n);
    }
  }
  const auto written = kivoRoundTrip(empty, saved);
  for (const auto& [name, value] : written) {
    const auto found = expected.find(name);
    EXPECT_TRUE(found != expected.end()) << name << "=" << value << " is written but not in the reference";
    if (found != expected.end()) {
      EXPECT_EQ(found->second, value) << name << ": the reference's default";
    }
  }
  // A key missing from a saved file is one written only when it differs from its default.
  for (const auto& [name, value] : expected)
    if (!written.contains(name)) {
      EXPECT_EQ(name, "Settings|State") << "not written: " << name;
    }

  // Each key with another value is read under its name and written back.
  for (const DocKey& key : documented) {
    const auto [stored, back] = otherValue(key);
    const std::string name = withNumber(key.key, key.key[0] == 'M' ? 1 : 3);
    const std::string from = (folder.path() / "one.cfg").string();
    std::ofstream(from, std::ios::trunc) << "[" << key.section << "]\n" << name << "=" << stored << "\n";
    std::filesystem::remove(saved);
    EXPECT_EQ(back, kivoRoundTrip(from, saved)[key.section + "|" + name]) << where(key);
  }
}

// ---- Tellamire ----

TEST(ConfigurationReference, TellamireReadsTheDocumentedKeys) {
  const auto documented = readReference()["Tellamire"];
  std::set<std::string> keys;
  for (const DocKey& key : documented) keys.insert(key.section + "|" + key.key + "|" + key.type + "|" + key.defaultValue);
  EXPECT_EQ((std::set<std::string>{"Settings|Path|text|", "Settings|Filter<n>|text|"}), keys);

  platform::TempDir folder("config_reference");
  const std::string settings = (folder.path() / "Tellamire.cfg").string();
  EXPECT_EQ("Kestrova.cfg", activate::ActivationList(CIniFile(settings)).configFile());
  std::ofstream(settings) << "[Settings]\nPath=" << folder.path().string() << "\nFilter1=Fire\nFilter2=Door\nFilter4=X\n";
  EXPECT_EQ((folder.path() / "Kestrova.cfg").string(), activate::ActivationList(CIniFile(settings)).configFile());
  EXPECT_EQ((std::vector<std::string>{"Fire", "Door"}), activate::ReadFilters(CIniFile(settings)));
}

}  // namespace
