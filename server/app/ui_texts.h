// Texts of Kestrova's own menus and dialogs in its three languages: the application shell's
// three-language texts (platform/ui), under the names Kestrova's code uses.
#pragma once

#include "platform/ui/ui_text.h"

namespace kestrova {

using platform::ui::UiText;
using platform::ui::uiText;
using platform::ui::uiText1252;

}  // namespace kestrova
