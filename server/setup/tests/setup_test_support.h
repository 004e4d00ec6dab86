// The string tables of the program for the setup models' tests, in English.
#pragma once

#include "platform/string_table.h"
#include "res/server_strings.h"

namespace setup::test {

inline void useEnglishStrings() {
  static const bool loaded = res::loadServerStrings(platform::strings());
  (void)loaded;
  platform::strings().setLanguage(platform::StringTable::kEnglish);
}

}  // namespace setup::test
