/*
 * Loads the three built-in text tables into the string table, one language after another, and
 * reports whether all of them parsed.
 */
#include "res/server_strings.h"

#include <string_view>

namespace server_res {
extern const unsigned char kStrings_en[];
extern const unsigned kStrings_en_size;
extern const unsigned char kStrings_de[];
extern const unsigned kStrings_de_size;
extern const unsigned char kStrings_fr[];
extern const unsigned kStrings_fr_size;
}  // namespace server_res

namespace res {
namespace {

std::string_view text(const unsigned char* bytes, unsigned size) {
  return {reinterpret_cast<const char*>(bytes), size};
}

}  // namespace

bool loadServerStrings(platform::StringTable& table, std::string* error) {
  using platform::StringTable;
  using namespace server_res;
  bool ok = table.loadText(StringTable::kEnglish, text(kStrings_en, kStrings_en_size), error, "en.txt");
  // The error text is passed on only while every earlier load succeeded, so it keeps the first
  // failing file; the call stands before && ok so that a later language still loads after a
  // failure.
  ok = table.loadText(StringTable::kGerman, text(kStrings_de, kStrings_de_size), ok ? error : nullptr, "de.txt") && ok;
  ok = table.loadText(StringTable::kFrench, text(kStrings_fr, kStrings_fr_size), ok ? error : nullptr, "fr.txt") && ok;
  return ok;
}

}  // namespace res
