// Pendra32's configuration file MIRK.CFG, beside the library: the driver names of the twenty
// slots ([Pendra] Service1..Service20) and the input filter times ([Settings]).
#pragma once

#include <cstdint>
#include <string>

namespace pendra {

class ServiceTable;

inline constexpr const char* kDelayTimeKey = "InputDelayTime";
inline constexpr const char* kHoldTimeKey = "InputMonoTime";

std::string configPath(const std::string& folder);

// Puts Service1, Service2, ... into slots 0, 1, ... up to the first key that is missing or empty;
// later slots keep their names. Names are cut to ServiceEntry::kMaxName characters.
void readServiceNames(ServiceTable& services, const std::string& file);

// Writes the names of all twenty slots as Service1..Service20; an empty name deletes its key.
// False when the file cannot be written.
bool writeServiceNames(ServiceTable& services, const std::string& file);

// A time of [Settings], 0 when missing; not limited (a stored negative reads as a huge value).
uint32_t readTime(const std::string& file, const char* key);

// Writes a time to [Settings] as a signed decimal; false when the file cannot be written.
bool writeTime(const std::string& file, const char* key, uint32_t ms);

}  // namespace pendra
