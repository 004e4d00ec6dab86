/*
 * Builds the reference list of configuration keys, each with its file, section, value kind and
 * default. Two bootstrap keys come first, then the Settings, mail, message, source and output
 * tables in that order, plus three further Settings keys listed by hand; <n> in a section name
 * stands for the section's number.
 */
#include "core/config_reference.h"

#include <type_traits>

#include "config_tables.h"

namespace core {
namespace {

using config::Field;
using config::Number;

// Defaults come from a default-constructed record, the same rule ReadFields uses, so each listed
// default is what a missing key reads as.
template <class Record, size_t N>
void addTable(std::vector<ConfigKey>& keys, const char* section, const std::array<Field<Record>, N>& fields) {
  const Record defaults{};
  for (const Field<Record>& field : fields) {
    std::visit(
        [&](auto member) {
          using Value = std::decay_t<decltype(defaults.*member)>;
          const auto& def = defaults.*member;
          if constexpr (std::is_same_v<Value, int32_t>) {
            // Keys read with C number rules, which take 0x hexadecimal and leading-0 octal, are
            // listed as integer (C).
            keys.push_back({"configuration", section, field.key, field.number == Number::kC ? "integer (C)" : "integer",
                            std::to_string(def)});
          } else if constexpr (std::is_same_v<Value, bool>) {
            keys.push_back({"configuration", section, field.key, "0 or 1", def ? "1" : "0"});
          } else if constexpr (std::is_same_v<Value, std::string>) {
            keys.push_back({"configuration", section, field.key, "text", def});
          } else if constexpr (std::is_same_v<Value, char>) {
            keys.push_back({"configuration", section, field.key, "character", std::string(1, def)});
          } else {  // a family of three texts: key1 to key3
            // A family becomes three entries, key1 to key3, each with its own element's default.
            for (size_t i = 0; i < def.size(); ++i)
              keys.push_back({"configuration", section, field.key + std::to_string(i + 1), "text", def[i]});
          }
        },
        field.member);
  }
}

}  // namespace

std::vector<ConfigKey> ConfigurationKeys() {
  std::vector<ConfigKey> keys = {
      {"bootstrap", "Settings", config::kCfgPathKey, "text", "(the program's folder)"},
      {"bootstrap", "Settings", config::kCfgPath2Key, "text", ""},
  };
  addTable(keys, "Settings", config::kSettingsFields);
  keys.push_back({"configuration", "Settings", kLanguageKey, "integer", std::to_string(kDefaultLanguage)});
  keys.push_back({"configuration", "Settings", kHelpIndexKey, "text", kDefaultHelpIndex});
  keys.push_back({"configuration", "Settings", "Password", "text", ""});
  addTable(keys, "MailServer", config::kMailFields);
  addTable(keys, "Message<n>", config::kMessageFields);
  addTable(keys, "InSource<n>", config::kSourceFields);
  addTable(keys, "OutDest<n>", config::kOutputFields);
  return keys;
}

}  // namespace core
