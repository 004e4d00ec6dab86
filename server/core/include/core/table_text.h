// Kestrova fills its string-table texts in with the platform's safe formatter.
#pragma once

#include "platform/table_text.h"

namespace core {

using platform::formatTable;
using platform::TableArg;
using platform::tableText;

}  // namespace core
