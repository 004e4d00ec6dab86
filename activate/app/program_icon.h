// Tellamire's program icon (icon 128): drawn, in the sizes the window frame and the about box ask for.
#pragma once

#include <QIcon>

namespace activate {

QIcon ProgramIcon();

}  // namespace activate
