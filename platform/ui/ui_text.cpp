/*
 * Picks the English, German or French variant of a UiText by the string table's current language,
 * with English for any other language. It returns that variant as a QString or converted to
 * Windows-1252.
 */
#include "platform/ui/ui_text.h"

#include "platform/string_table.h"
#include "platform/text.h"

namespace platform::ui {
namespace {

const char* pick(const UiText& text) {
  switch (strings().language()) {
    case StringTable::kGerman: return text.de;
    case StringTable::kFrench: return text.fr;
    default: return text.en;
  }
}

}  // namespace

QString uiText(const UiText& text) { return QString::fromUtf8(pick(text)); }

std::string uiText1252(const UiText& text) { return utf8ToCp1252(pick(text)); }

}  // namespace platform::ui
