// Kivo's texts in English, German and French: the string table (messages, status panes) and the
// texts of its menu and dialogs. The language is the user's (LC_ALL, LC_MESSAGES or LANG:
// "de..." German, "fr..." French, else English). Window thread only.
#pragma once

#include <cstdint>

#include "platform/ui/ui_text.h"

namespace kivo {

using platform::ui::UiText;
using platform::ui::uiText;

// Adds Kivo's string table to the process's tables and selects the user's language.
void loadKivoStrings();

inline constexpr uint32_t kStringLogFilter = 3;     // the log file dialog's filter
inline constexpr uint32_t kStringTraceName = 4;     // "Trace %d"
inline constexpr uint32_t kStringCloseLogging = 5;  // closing while logging
inline constexpr uint32_t kStringReady = 57345;

}  // namespace kivo
