// Kivo's texts in English, German and French: the string table (messages, status panes) and the
// texts of its menu and dialogs. The language is the user's (LC_ALL, LC_MESSAGES or LANG:
// "de..." German, "fr..." French, else English). Window thread only.
#pragma once

#include <cstdint>

#include "platform/ui/ui_text.h"
#include "traceview/string_ids.h"

namespace kivo {

using platform::ui::UiText;
using platform::ui::uiText;

// Adds Kivo's string table to the process's tables and selects the user's language.
void loadKivoStrings();

}  // namespace kivo
