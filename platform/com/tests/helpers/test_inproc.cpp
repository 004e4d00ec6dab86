// An in-process server of the echo class, which registers itself.
#include "platform/dynlib.h"
#include "platform/self_registration.h"
#include "test_object.h"

// C linkage and default visibility let the loader find these entry points by their plain names.
#define EXPORT extern "C" __attribute__((visibility("default")))

EXPORT platform::HRESULT QuillaneComCreateObject(const platform::Guid& clsid,
                                                 std::unique_ptr<platform::ComObject>& object) {
  // Only kInprocClass is served; any other class id gives REGDB_E_CLASSNOTREG.
  if (clsid != com_test::kInprocClass) return platform::REGDB_E_CLASSNOTREG;
  object = std::make_unique<com_test::EchoObject>();
  return platform::S_OK;
}

namespace {
platform::ClassRegistration registration() {
  platform::ClassRegistration entry;
  entry.clsid = com_test::kInprocClass;
  entry.typeName = "Echo";
  entry.progId = "Echo.Self.1";
  // The path is looked up from the address of an exported function, so the registry records
  // wherever this library was actually loaded from.
  entry.modulePath = platform::modulePathOf(reinterpret_cast<const void*>(&QuillaneComCreateObject));
  return entry;
}
}  // namespace

EXPORT platform::HRESULT DllRegisterServer() {
  // Both entry points build the entry the same way, and a false result from the registry call maps
  // to SELFREG_E_CLASS.
  return platform::registerClass(registration()) ? platform::S_OK : platform::SELFREG_E_CLASS;
}

EXPORT platform::HRESULT DllUnregisterServer() {
  return platform::unregisterClass(registration()) ? platform::S_OK : platform::SELFREG_E_CLASS;
}
