#include "platform/named_object.h"

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace platform {

std::string namedObjectName(std::string_view kind, std::string_view name) {
  std::string socketName;
  if (const char* ns = std::getenv("QUILLANE_NS")) socketName = ns;
  socketName += "quillane/";
  socketName += kind;
  socketName += '/';
  socketName += name;
  return socketName;
}

socklen_t abstractAddress(std::string_view name, sockaddr_un& addr) {
  std::memset(&addr, 0, sizeof addr);
  addr.sun_family = AF_UNIX;
  if (name.size() + 1 > sizeof addr.sun_path) return 0;
  std::memcpy(addr.sun_path + 1, name.data(), name.size());  // sun_path[0] stays 0: abstract
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size());
}

}  // namespace platform
