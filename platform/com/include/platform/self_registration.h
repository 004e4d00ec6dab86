// Self-registration of in-process servers: a shared object exports DllRegisterServer and
// DllUnregisterServer, which write and remove its registry entries (type library, classes,
// ProgIDs); registerServer and unregisterServer load a module and call them, as regsvr32 does
// on the original platform. The entries follow the original platform's layout:
//
//   HKEY_CLASSES_ROOT\TypeLib\{lib}\<version>            @ = help text
//                                  \<version>\0\linux    @ = module path
//                                  \<version>\FLAGS      @ = 0
//                                  \<version>\HELPDIR    @ = module folder
//   HKEY_CLASSES_ROOT\Interface\{iid}                    @ = name
//                               \TypeLib                 @ = {lib}, Version = <version>
//   HKEY_CLASSES_ROOT\CLSID\{id}                         @ = type name
//                          \InprocServer32               @ = module path, ThreadingModel
//                          \ProgID                       @ = ProgID
//                          \Control, \Insertable         (controls)
//                          \MiscStatus\1                 @ = status bits (decimal)
//                          \ToolboxBitmap32              @ = "<module path>, <bitmap id>"
//                          \TypeLib, \Version
//   HKEY_CLASSES_ROOT\<ProgID>                           @ = type name, \CLSID @ = {id}
//
// Any thread.
#pragma once

#include <string>
#include <vector>

#include "platform/com.h"

namespace platform {

using RegisterServerFunction = HRESULT (*)();
inline constexpr char kRegisterServerSymbol[] = "DllRegisterServer";
inline constexpr char kUnregisterServerSymbol[] = "DllUnregisterServer";

inline constexpr HRESULT SELFREG_E_TYPELIB = hresult(0x80040200);
inline constexpr HRESULT SELFREG_E_CLASS = hresult(0x80040201);
// The module could not be loaded, or lacks the entry point.
inline constexpr HRESULT E_MODULE_NOT_FOUND = hresult(0x8007007E);
inline constexpr HRESULT E_PROC_NOT_FOUND = hresult(0x8007007F);

// Loads the module and calls its entry point; the entry point's result.
HRESULT registerServer(const std::string& modulePath);
HRESULT unregisterServer(const std::string& modulePath);

struct InterfaceRegistration {
  Guid iid;
  std::string name;
};

struct TypeLibRegistration {
  Guid libid;
  std::string version;   // "1.0"
  std::string helpText;
  std::string modulePath;
  std::vector<InterfaceRegistration> interfaces;
};

// Both true when every entry was written, or nothing of them is left.
bool registerTypeLib(const TypeLibRegistration& typeLib);
bool unregisterTypeLib(const TypeLibRegistration& typeLib);

struct ClassRegistration {
  Guid clsid;
  std::string typeName;
  std::string progId;    // may be empty
  std::string modulePath;
  std::string threadingModel = "Apartment";
  // Controls only:
  bool control = false;
  bool insertable = false;
  uint32_t miscStatus = 0;
  int toolboxBitmap = 0;  // 0: none
  const TypeLibRegistration* typeLib = nullptr;
};

bool registerClass(const ClassRegistration& entry);
bool unregisterClass(const ClassRegistration& entry);

}  // namespace platform
