#include "version_check.h"

#include <cmath>

#include "commlib/vesk3260.h"
#include "foundation/number_utils.h"
#include "core/string_ids.h"
#include "core/table_text.h"
#include "platform/dynlib.h"
#include "platform/string_table.h"

namespace kestrova {

// The library that carries this export is the one the process uses.
std::string VeskLibraryPath() { return platform::modulePathOf(reinterpret_cast<const void*>(&VeskGetDllInfo)); }

double VeskLibraryVersion() { return GetFileVersionNumber(VeskLibraryPath()); }

std::string LibraryVersionMismatch(const std::string& file, double installed, double required) {
  // Compared as version codes (major * 100 + minor), so 4.99 is too old and 5.0 is enough.
  if (std::lround(installed * 100) >= std::lround(required * 100)) return {};
  // A translated text that asks for other arguments gets its conversions left as they stand,
  // never an argument that is not there.
  return core::tableText(core::strings::kLibraryVersion, file, installed, required);
}

}  // namespace kestrova
