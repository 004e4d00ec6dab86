#include "dde_names.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/named_object.h"
#include "platform/text.h"

namespace platform::dde::detail {
namespace {

// Letters, digits and a few marks stay; every other byte (the separator "/" above all) becomes
// %XX, so that one service name can never reach into another's part of the namespace.
std::string escapeService(std::string_view service) {
  static const char hex[] = "0123456789ABCDEF";
  std::string out;
  for (const char ch : service) {
    const auto c = static_cast<unsigned char>(platform::toUpper1252(static_cast<unsigned char>(ch)));
    if ((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '.') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// An abstract socket name holds at most 107 bytes. A registration's own part (time stamp, process,
// instance and registration number, in hexadecimal) takes at most this many:
// 16 + 1 + 8 + 1 + 8 + 1 + 8.
constexpr size_t kMaxName = 107;
constexpr size_t kMaxRegistration = 43;
constexpr size_t kHashPart = 17;  // "~" and 16 hexadecimal digits

std::string baseName() { return platform::namedObjectName("dde", ""); }

}  // namespace

std::string servicePrefix(std::string_view service) {
  if (service.empty()) return baseName();
  const std::string base = baseName();
  std::string escaped = escapeService(service);
  // A name that would leave no room for the registration's own part keeps its start and a hash
  // of the whole, so that every registration of any service fits whatever the process and
  // instance numbers have grown to.
  const size_t room = kMaxName - std::min(kMaxName, base.size() + 1 + kMaxRegistration);
  if (escaped.size() > room) {
    uint64_t hash = 14695981039346656037ull;  // FNV-1a
    for (const char c : escaped) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, "~%016llX", static_cast<unsigned long long>(hash));
    escaped = escaped.substr(0, room > kHashPart ? room - kHashPart : 0) + suffix;
  }
  return base + escaped + "/";
}

std::string registrationName(std::string_view service, uint32_t instance, uint32_t number) {
  // The monotonic clock is the same for every process, so sorted names list registrations in
  // the order they were made.
  timespec ts;
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  char own[64];
  std::snprintf(own, sizeof own, "%016llX.%X.%X.%X",
                static_cast<unsigned long long>(ts.tv_sec) * 1000000000ull + static_cast<unsigned long long>(ts.tv_nsec),
                static_cast<unsigned>(::getpid()), static_cast<unsigned>(instance), static_cast<unsigned>(number));
  return servicePrefix(service) + own;
}

std::vector<std::string> listRegistrations(std::string_view service) {
  // Each line: "Num: RefCount Protocol Flags Type St Inode Path". Flags 00010000 marks a
  // listening socket, type 0005 SOCK_SEQPACKET, and an abstract path starts with "@".
  const std::string prefix = "@" + servicePrefix(service);
  std::ifstream in("/proc/net/unix");
  std::vector<std::string> names;
  std::string line;
  std::getline(in, line);
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string num, refs, protocol, flags, type, state, path;
    unsigned long inode = 0;
    if (!(fields >> num >> refs >> protocol >> flags >> type >> state >> inode >> path)) continue;
    if (flags != "00010000" || type != "0005") continue;
    if (path.compare(0, prefix.size(), prefix) != 0) continue;
    names.push_back(path.substr(1));
  }
  // Oldest registration first: the last part of every name starts with its time stamp.
  std::sort(names.begin(), names.end(), [&](const std::string& a, const std::string& b) {
    return a.substr(a.rfind('/') + 1) < b.substr(b.rfind('/') + 1);
  });
  return names;
}

}  // namespace platform::dde::detail
