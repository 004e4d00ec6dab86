#include "version_check.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "commlib/vesk3260.h"
#include "foundation/number_utils.h"
#include "platform/dynlib.h"
#include "platform/string_table.h"

namespace kestrova {

// The library that carries this export is the one the process uses.
std::string VeskLibraryPath() { return platform::modulePathOf(reinterpret_cast<const void*>(&VeskGetDllInfo)); }

double VeskLibraryVersion() { return GetFileVersionNumber(VeskLibraryPath()); }

std::string LibraryVersionMismatch(const std::string& file, double installed, double required) {
  // Compared as version codes (major * 100 + minor), so 4.99 is too old and 5.0 is enough.
  if (std::lround(installed * 100) >= std::lround(required * 100)) return {};
  const std::string format = platform::strings().load(kStringLibraryVersion);
  std::vector<char> text(format.size() + file.size() + 64);
  std::snprintf(text.data(), text.size(), format.c_str(), file.c_str(), installed, required);
  return text.data();
}

}  // namespace kestrova
