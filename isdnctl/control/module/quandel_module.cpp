// libquandel.so: the control and its property page as an in-process server that registers
// itself. Loading the module binds the CAPI driver library; unloading releases it.
#include "isdnctl/capi_binding.h"
#include "isdnctl/quandel_ctrl.h"
#include "isdnctl/quandel_ids.h"
#include "isdnctl/quandel_prop_page.h"
#include "platform/dynlib.h"
#include "platform/self_registration.h"

// Gives the entry points default visibility, so they can be found by name in the loaded library
// even when the build hides other symbols.
#define QUANDEL_EXPORT extern "C" __attribute__((visibility("default")))

using platform::HRESULT;

// Declared ahead so modulePath can take its address.
QUANDEL_EXPORT HRESULT QuillaneComCreateObject(const platform::Guid& clsid, std::unique_ptr<platform::ComObject>& object);

namespace {

// The module's start and end.
struct ModuleLife {
  // A global object: its constructor binds the CAPI library when the module loads and its
  // destructor releases it when the module unloads.
  ModuleLife() { quandel::CapiBind(); }
  ~ModuleLife() { quandel::CapiUnbind(); }
} moduleLife;

// The path comes from the address of a function inside this module, so it names the library file
// and not the host program.
std::string modulePath() { return platform::modulePathOf(reinterpret_cast<const void*>(&QuillaneComCreateObject)); }

platform::TypeLibRegistration typeLib() {
  // The type library entry with the module's two dispatch interfaces, the control's methods and
  // its events.
  return {quandel::LIBID_QUANDELLib,
          quandel::kTypeLibVersion,
          quandel::kTypeLibHelpText,
          modulePath(),
          {{quandel::DIID__DQuandel, "_DQuandel"}, {quandel::DIID__DQuandelEvents, "_DQuandelEvents"}}};
}

// The control's entry points to the type library, so lib must outlive the entry; the registration
// functions use it while lib is still in scope.
platform::ClassRegistration controlClass(const platform::TypeLibRegistration& lib) {
  platform::ClassRegistration entry;
  entry.clsid = quandel::CLSID_Quandel;
  entry.typeName = "Quandel";  // string 1
  entry.progId = quandel::kQuandelProgId;
  entry.modulePath = lib.modulePath;
  entry.control = true;
  entry.insertable = true;
  entry.miscStatus = quandel::kQuandelMiscStatus;
  entry.toolboxBitmap = quandel::kQuandelToolBitmap;
  entry.typeLib = &lib;
  return entry;
}

// The page entry sets no control or insertable flag and no type library.
platform::ClassRegistration pageClass(const platform::TypeLibRegistration& lib) {
  platform::ClassRegistration entry;
  entry.clsid = quandel::CLSID_QuandelPropPage;
  entry.typeName = "Quandel Properties";  // string 2
  entry.progId = quandel::kQuandelPropPageProgId;
  entry.modulePath = lib.modulePath;
  return entry;
}

}  // namespace

// Any other class id gets REGDB_E_CLASSNOTREG and leaves object as it was.
QUANDEL_EXPORT HRESULT QuillaneComCreateObject(const platform::Guid& clsid, std::unique_ptr<platform::ComObject>& object) {
  if (clsid == quandel::CLSID_Quandel) {
    object = std::make_unique<quandel::CQuandelCtrl>();
  } else if (clsid == quandel::CLSID_QuandelPropPage) {
    object = std::make_unique<quandel::CQuandelPropPage>();
  } else {
    return platform::REGDB_E_CLASSNOTREG;
  }
  return platform::S_OK;
}

QUANDEL_EXPORT HRESULT DllRegisterServer() {
  const auto lib = typeLib();
  // The type library is registered first, and a failure there registers no class; the page class
  // is tried only if the control class succeeded.
  if (!platform::registerTypeLib(lib)) return platform::SELFREG_E_TYPELIB;
  if (!platform::registerClass(controlClass(lib)) || !platform::registerClass(pageClass(lib)))
    return platform::SELFREG_E_CLASS;
  return platform::S_OK;
}

QUANDEL_EXPORT HRESULT DllUnregisterServer() {
  const auto lib = typeLib();
  // The same order as registering: a type library failure stops before the classes.
  if (!platform::unregisterTypeLib(lib)) return platform::SELFREG_E_TYPELIB;
  if (!platform::unregisterClass(controlClass(lib)) || !platform::unregisterClass(pageClass(lib)))
    return platform::SELFREG_E_CLASS;
  return platform::S_OK;
}
