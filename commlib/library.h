// Library attach and detach: the first attach of a process prepares every family, the last
// detach closes every port still open. The library's own load and unload call them; tests call
// them directly.
#pragma once

#include <cstdint>

namespace vesk {

// Counts an attach; the first (count 0) leaves frozen time and initialises the serial, modem
// and parallel tables, in that order.
void libraryAttach();
// Counts a detach when the count is above 0; the one that reaches 0 closes every parallel,
// modem and serial port, in that order. With the count at 0 it does nothing.
void libraryDetach();
int32_t libraryAttachCount();

// The file version the library carries: major, minor, build.
inline constexpr uint16_t kFileVersionMajor = 6;
inline constexpr uint16_t kFileVersionMinor = 40;
inline constexpr uint16_t kFileVersionBuild = 1;

}  // namespace vesk
