// regsvr [-u] <module>: registers an in-process server (or removes it with -u) by calling the
// module's own DllRegisterServer or DllUnregisterServer. Exit status 0 on success, else 1 with
// the result on stderr.
#include <cstdio>
#include <string>

#include "platform/self_registration.h"

int main(int argc, char** argv) {
  bool unregister = false;
  std::string module;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (argument == "-u" || argument == "/u") {
      unregister = true;
    } else if (module.empty()) {
      module = argument;
    } else {
      module.clear();
      break;
    }
  }
  if (module.empty()) {
    std::fprintf(stderr, "usage: regsvr [-u] <module>\n");
    return 2;
  }
  const platform::HRESULT hr = unregister ? platform::unregisterServer(module) : platform::registerServer(module);
  if (platform::failed(hr)) {
    std::fprintf(stderr, "regsvr: %s %s failed: %s\n", unregister ? "DllUnregisterServer" : "DllRegisterServer",
                 module.c_str(), platform::hresultText(hr).c_str());
    return 1;
  }
  return 0;
}
