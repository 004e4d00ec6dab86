// libappservices.so: the stand-in services server as an in-process server. Its dialogs need the
// calling program's Qt application; without one the class cannot be created.
#include <QApplication>

#include "appservices/stand_in.h"
#include "platform/registry.h"

extern "C" __attribute__((visibility("default"))) platform::HRESULT QuillaneComCreateObject(
    const platform::Guid& clsid, std::unique_ptr<platform::ComObject>& object) {
  using appservices::IAppServices;
  if (clsid != IAppServices::CLSID) return platform::REGDB_E_CLASSNOTREG;
  if (qobject_cast<QApplication*>(QCoreApplication::instance()) == nullptr) return platform::E_UNEXPECTED;
  appservices::Options options;
  // Where `appservices --register --help DIR` put the help files, when it was given.
  const std::string key = std::string(platform::kClassesRoot) + "\\CLSID\\" + clsid.toString() + "\\Help";
  options.helpFolder = platform::registryGetValue(key).value_or("");
  object = appservices::MakeAppServicesObject(std::make_unique<appservices::StandIn>(std::move(options)));
  return platform::S_OK;
}
