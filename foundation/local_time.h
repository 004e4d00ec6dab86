// Local wall-clock fields to a moment, shared by the date classes. Internal to foundation.
#pragma once

#include <ctime>
#include <optional>

namespace foundation_detail {

// The moment of the local fields (month 1-12; isdst < 0: let the time zone decide, 0 standard
// time, > 0 summer time); nullopt when mktime cannot represent them.
std::optional<std::time_t> localTimeOf(int year, int month, int day, int hour, int minute, int second, int isdst);

}  // namespace foundation_detail
