// How openSerialDevice() reaches the fake devices of a live ScopedFakeSerialDevices.
#pragma once

#include <optional>
#include <string>

#include "platform/serial.h"

namespace platform::detail {

// The fake registered at path, or nullopt when no fake is registered there.
std::optional<OpenResult> openFakeDevice(const std::string& path);

}  // namespace platform::detail
