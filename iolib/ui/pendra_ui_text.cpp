/*
 * Converts UTF-8 text to Windows-1252 through the platform converter.
 */
#include "pendra_ui_text.h"

#include "platform/text.h"

namespace pendra::ui {

std::string cp1252(const char* utf8) { return platform::utf8ToCp1252(utf8); }

}  // namespace pendra::ui
