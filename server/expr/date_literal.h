// Date literals of the expression language ("DT#2024-01-31-23:59:59"): the current time as a
// literal and the two date operators.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace expr {

// The current local time formatted "DT#%Y-%m-%d-%H:%M:%S".
std::string currentDateLiteral();

// literal plus seconds, formatted as above; false when the literal cannot be read as a date.
bool addSecondsToDateLiteral(std::string_view literal, int32_t seconds, std::string& out);

// a - b in whole seconds, rounded to the nearest second; false when either is no date.
bool subtractDateLiterals(std::string_view a, std::string_view b, int32_t& out);

}  // namespace expr
