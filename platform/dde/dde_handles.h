// The process-wide tables behind string handles and data handles. Internal to platform_dde.
// Both tables are shared by every thread of the process and guarded by one lock each.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dde.h"

namespace platform::dde::detail {

// A handle for text (one reference); equal texts share a handle. 0 for an empty text.
HSZ makeString(std::string_view text);
bool keepString(HSZ hsz);
bool freeString(HSZ hsz);
std::optional<std::string> stringText(HSZ hsz);
// The text, or an empty one for 0 or an unknown handle.
std::string textOf(HSZ hsz);

HDDEDATA makeData(DWORD instance, std::vector<uint8_t> bytes, UINT fmt, std::string item, bool appOwned);
// A copy of the bytes; nullopt for an unknown handle.
std::optional<std::vector<uint8_t>> dataBytes(HDDEDATA data);
bool isAppOwned(HDDEDATA data);
bool freeData(HDDEDATA data);
// Frees every data handle made in instance.
void freeInstanceData(DWORD instance);

}  // namespace platform::dde::detail
