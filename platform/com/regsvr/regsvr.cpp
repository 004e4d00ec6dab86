// regsvr [-u] <module>: registers an in-process server (or removes it with -u) by calling the
// module's own DllRegisterServer or DllUnregisterServer. Exit status 0 on success, else 1 with
// the result and its name on stderr, e.g. "failed: 0x8007007E (ERROR_MOD_NOT_FOUND)"; a module
// that could not write its entries has the registry named with the reason instead, e.g.
// "cannot write the registry /var/lib/quillane/registry.cfg: Permission denied".
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "platform/registry.h"
#include "platform/self_registration.h"

namespace {

// The result as a number and, where it has one, with its documented name.
std::string resultText(platform::HRESULT hr) {
  static const std::pair<uint32_t, const char*> kNames[] = {
      {0x80004001, "E_NOTIMPL"},          {0x80004002, "E_NOINTERFACE"},       {0x80004003, "E_POINTER"},
      {0x80004005, "E_FAIL"},             {0x8000FFFF, "E_UNEXPECTED"},        {0x80070005, "E_ACCESSDENIED"},
      {0x8007000E, "E_OUTOFMEMORY"},      {0x80070057, "E_INVALIDARG"},        {0x8007007E, "ERROR_MOD_NOT_FOUND"},
      {0x8007007F, "ERROR_PROC_NOT_FOUND"}, {0x80040151, "REGDB_E_WRITEREGDB"}, {0x80040154, "REGDB_E_CLASSNOTREG"},
      {0x80040200, "SELFREG_E_TYPELIB"},  {0x80040201, "SELFREG_E_CLASS"},     {0x800401F3, "CO_E_CLASSSTRING"},
      {0x8002801C, "TYPE_E_REGISTRYACCESS"}, {0x80029C4A, "TYPE_E_CANTLOADLIBRARY"}};
  std::string text = platform::hresultText(hr);
  for (const auto& [code, name] : kNames)
    if (code == static_cast<uint32_t>(hr)) return text + " (" + name + ")";
  return text;
}

// The results a module's entry point gives when a registry write failed: the type library's or
// a class's entries could not be written (or removed).
bool isRegistryWriteFailure(platform::HRESULT hr) {
  return hr == platform::SELFREG_E_TYPELIB || hr == platform::SELFREG_E_CLASS ||
         hr == platform::hresult(0x80040151) /* REGDB_E_WRITEREGDB */;
}

}  // namespace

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
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    if (isRegistryWriteFailure(hr)) {
      std::fprintf(stderr, "regsvr: %s %s: %s\n", entry, module.c_str(), platform::registryWriteFailure().c_str());
    } else {
      std::fprintf(stderr, "regsvr: %s %s failed: %s\n", entry, module.c_str(), resultText(hr).c_str());
    }
    return 1;
  }
  return 0;
}
