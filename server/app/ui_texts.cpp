/*
 * Picks a text's German or French form when the string table's language is one of those and
 * English for any other, returned as a QString from UTF-8 or converted to code page 1252.
 */
#include "ui_texts.h"

#include "platform/string_table.h"
#include "platform/text.h"

namespace kestrova {
namespace {

const char* pick(const UiText& text) {
  switch (platform::strings().language()) {
    case platform::StringTable::kGerman: return text.de;
    case platform::StringTable::kFrench: return text.fr;
    default: return text.en;
  }
}

}  // namespace

QString uiText(const UiText& text) { return QString::fromUtf8(pick(text)); }

std::string uiText1252(const UiText& text) { return platform::utf8ToCp1252(pick(text)); }

}  // namespace kestrova
