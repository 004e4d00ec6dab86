// Linked with -Wl,--wrap for the two symbols below (see quillane_fuzzer's WRAP in CMakeLists.txt).
#include "expr_guard.h"

#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "platform/ini.h"
#include "platform/program_start.h"

// platform::startDetached(const std::vector<std::string>&, const platform::StartOptions&)
extern "C" int
__wrap__ZN8platform13startDetachedERKSt6vectorINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEESaIS6_EERKNS_12StartOptionsE(
    const std::vector<std::string>&, const platform::StartOptions&) {
  return -1;
}

// platform::writePrivateProfileString(const char*, const char*, const char*, const std::string&)
extern "C" bool
__wrap__ZN8platform25writePrivateProfileStringEPKcS1_S1_RKNSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEE(
    const char*, const char*, const char*, const std::string&) {
  return false;
}

namespace fuzz {

void checkExprGuard() {
  // The real calls would give ENOENT and true.
  if (platform::startDetached({"/nonexistent/fuzz-guard"}) != -1) broken("programs are not kept from starting");
  const std::string probe = "/tmp/fuzz-guard-" + std::to_string(::getpid()) + ".ini";
  if (platform::writePrivateProfileString("s", "k", "v", probe)) {
    ::unlink(probe.c_str());
    broken("settings files are not kept from being written");
  }
}

}  // namespace fuzz
