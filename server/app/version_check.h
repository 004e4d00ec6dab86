// Kestrova needs the communication library Vesk3260 in file version 5.0 or higher: an older
// library loaded beside it would misread the serial-port records. No Qt here.
#pragma once

#include <string>

namespace kestrova {

inline constexpr double kMinimumVeskVersion = 5.0;

// The path of the Vesk3260 library this process has loaded.
std::string VeskLibraryPath();
// The file version of that library as major.minor (0 when it carries none).
double VeskLibraryVersion();
// The text of the version message (string 1034 in the current language) when installed is
// below required; empty when the version is good.
std::string LibraryVersionMismatch(const std::string& file, double installed, double required);

}  // namespace kestrova
