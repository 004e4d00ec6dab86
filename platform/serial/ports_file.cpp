/*
 * Looks up COMn and LPTn in the [Ports] section of the ports file; a key that yields no characters
 * gives the default /dev/ttyS or /dev/lp path, numbered from n-1.
 */
#include <array>
#include <cstdlib>
#include <string>

#include "platform/ini.h"
#include "platform/serial.h"

namespace platform {
namespace {

std::string lookUp(const std::string& key, const std::string& fallback) {
  std::array<char, 1024> value{};
  const uint32_t n = getPrivateProfileString("Ports", key.c_str(), "", value, portsFilePath());
  return n > 0 ? std::string(value.data(), n) : fallback;
}

}  // namespace

std::string portsFilePath() {
  const char* path = std::getenv("QUILLANE_PORTS");
  // An unset or empty QUILLANE_PORTS both fall back to the default file.
  return path != nullptr && *path != '\0' ? path : "/etc/quillane/ports.cfg";
}

std::string comDevicePath(int n) { return lookUp("COM" + std::to_string(n), "/dev/ttyS" + std::to_string(n - 1)); }

std::string lptDevicePath(int n) { return lookUp("LPT" + std::to_string(n), "/dev/lp" + std::to_string(n - 1)); }

}  // namespace platform
