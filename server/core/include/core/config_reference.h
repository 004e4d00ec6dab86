// Every key of Kestrova's bootstrap and configuration files, as the program reads them: the
// tables that drive reading and writing, and the few keys read elsewhere. The configuration
// reference (docs/configuration.md) is checked against this list, so that it cannot drift.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace core {

// Keys of [Settings] in the configuration file that the application reads itself.
inline constexpr char kLanguageKey[] = "Language";
inline constexpr int32_t kDefaultLanguage = 0;  // German
inline constexpr char kHelpIndexKey[] = "HelpIndex";
inline constexpr char kDefaultHelpIndex[] = "Kestrova\\Index.htm";

struct ConfigKey {
  std::string file;          // "bootstrap" or "configuration"
  std::string section;       // numbered sections as "Message<n>", "InSource<n>", "OutDest<n>"
  std::string key;
  std::string type;          // "integer", "integer (C)" (0x hexadecimal, leading 0 octal), "0 or 1", "text", "character"
  std::string defaultValue;  // as the file would hold it; a description in parentheses where it depends on the place
};

std::vector<ConfigKey> ConfigurationKeys();

}  // namespace core
