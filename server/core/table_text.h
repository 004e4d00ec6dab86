// Fills string-table texts in, safely: a translated text may carry another printf conversion
// than the caller expects, and must never make the formatter read an argument that is not there.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace core {

// Replaces the first printf conversion of a string-table text by the argument, formatted with
// that conversion's flags and width; "%%" becomes "%". A conversion of the other kind (a number
// where text is given, or the reverse) is left as it stands.
std::string formatTableText(std::string_view format, std::string_view argument);
std::string formatTableNumber(std::string_view format, uint32_t argument);

}  // namespace core
