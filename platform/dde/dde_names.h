// Where DDE services live in the abstract socket namespace, and the small socket helpers the
// layer uses. Internal to platform_dde.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dde::detail {

// "<ns>quillane/dde/<SERVICE>/" for a service (upper-cased and escaped, so names match without
// regard to case), "<ns>quillane/dde/" for an empty one (every service).
std::string servicePrefix(std::string_view service);

// The socket name one registration of a service listens on: a time stamp, then the process,
// instance and registration number, so several instances and processes may register one name.
std::string registrationName(std::string_view service, uint32_t instance, uint32_t number);

// The listening sockets under servicePrefix(service), oldest registration first.
std::vector<std::string> listRegistrations(std::string_view service);

}  // namespace platform::dde::detail
