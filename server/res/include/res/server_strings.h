// Kestrova's string tables (English, German, French), compiled into the program from the files
// in server/res/strings. Call once at start-up, on the window thread, before any text is shown.
#pragma once

#include <string>

#include "platform/string_table.h"

namespace res {

// Adds every text of the three languages to table. False, with error telling which file and
// line is wrong, when a table does not parse (then that language is left out).
bool loadServerStrings(platform::StringTable& table, std::string* error = nullptr);

}  // namespace res
