/*
 * Registers in-process servers and their type libraries by writing keys below the classes root,
 * and runs a module's own entry points for self-registration. registerServer and unregisterServer
 * open the module and call its exported function by name. registerTypeLib and registerClass build
 * each key path with root and chain the writes with &&, so the first failed write skips every
 * write after it. The unregister functions delete whole keys.
 */
#include "platform/self_registration.h"

#include "platform/dynlib.h"
#include "platform/registry.h"

namespace platform {
namespace {

// Prefixes a path with the classes root and a backslash, e.g. "CLSID\\{id}" becomes the root, then
// "\\CLSID\\{id}".
std::string root(const std::string& path) { return std::string(kClassesRoot) + "\\" + path; }

// A load failure and a missing symbol give distinct results before any entry point runs; otherwise
// the entry point's own result is returned unchanged.
HRESULT callEntry(const std::string& modulePath, const char* symbol) {
  const auto library = DynamicLibrary::open(modulePath);
  if (!library) return E_MODULE_NOT_FOUND;
  const auto entry = library.function<RegisterServerFunction>(symbol);
  if (!entry) return E_PROC_NOT_FOUND;
  return entry();
}

}  // namespace

HRESULT registerServer(const std::string& modulePath) { return callEntry(modulePath, kRegisterServerSymbol); }

HRESULT unregisterServer(const std::string& modulePath) { return callEntry(modulePath, kUnregisterServerSymbol); }

bool registerTypeLib(const TypeLibRegistration& typeLib) {
  const std::string lib = typeLib.libid.toString();
  const std::string key = root("TypeLib\\" + lib + "\\" + typeLib.version);
  bool ok = registrySetValue(key, "", typeLib.helpText) && registrySetValue(key + "\\0\\linux", "", typeLib.modulePath) &&
            registrySetValue(key + "\\FLAGS", "", "0") &&
            registrySetValue(key + "\\HELPDIR", "", folderOf(typeLib.modulePath));
  for (const auto& entry : typeLib.interfaces) {
    const std::string interfaceKey = root("Interface\\" + entry.iid.toString());
    ok = ok && registrySetValue(interfaceKey, "", entry.name) &&
         registrySetValue(interfaceKey + "\\TypeLib", "", lib) &&
         registrySetValue(interfaceKey + "\\TypeLib", "Version", typeLib.version);
  }
  return ok;
}

bool unregisterTypeLib(const TypeLibRegistration& typeLib) {
  bool ok = true;
  // The delete comes before && so that every interface key is tried even after an earlier one
  // failed.
  for (const auto& entry : typeLib.interfaces) ok = registryDeleteKey(root("Interface\\" + entry.iid.toString())) && ok;
  // Removes the library's whole key under TypeLib, not just this version's key.
  return registryDeleteKey(root("TypeLib\\" + typeLib.libid.toString())) && ok;
}

bool registerClass(const ClassRegistration& entry) {
  const std::string key = root("CLSID\\" + entry.clsid.toString());
  bool ok = registrySetValue(key, "", entry.typeName) && registrySetValue(key + "\\InprocServer32", "", entry.modulePath) &&
            registrySetValue(key + "\\InprocServer32", "ThreadingModel", entry.threadingModel);
  // The ProgID is written in both directions, under the class and as its own key, only when one is
  // given.
  if (!entry.progId.empty()) {
    ok = ok && registrySetValue(key + "\\ProgID", "", entry.progId) &&
         registrySetValue(root(entry.progId), "", entry.typeName) &&
         registrySetValue(root(entry.progId + "\\CLSID"), "", entry.clsid.toString());
  }
  if (entry.control) {
    ok = ok && registrySetValue(key + "\\Control", "", "") &&
         registrySetValue(key + "\\MiscStatus", "", "0") &&
         registrySetValue(key + "\\MiscStatus\\1", "", std::to_string(entry.miscStatus));
    if (entry.insertable) ok = ok && registrySetValue(key + "\\Insertable", "", "");
    if (entry.toolboxBitmap != 0)
      ok = ok && registrySetValue(key + "\\ToolboxBitmap32", "", entry.modulePath + ", " + std::to_string(entry.toolboxBitmap));
    if (entry.typeLib != nullptr) {
      ok = ok && registrySetValue(key + "\\TypeLib", "", entry.typeLib->libid.toString()) &&
           registrySetValue(key + "\\Version", "", entry.typeLib->version);
    }
  }
  return ok;
}

bool unregisterClass(const ClassRegistration& entry) { return unregisterClass(entry.clsid, entry.progId); }

}  // namespace platform
