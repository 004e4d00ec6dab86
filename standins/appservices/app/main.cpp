// appservices: registers the stand-in services server.
//
//   appservices --register [--help FOLDER]    makes libappservices.so (beside this program) the
//                                             in-process server of the services class; relative
//                                             help files are looked for in FOLDER (default: the
//                                             folder Help beside the calling program's folder)
//   appservices --unregister
#include <cstdio>
#include <filesystem>
#include <string>

#include "appservices/app_services.h"
#include "platform/registry.h"
#include "platform/shell.h"

namespace {

constexpr char kDescription[] = "Quillane services server (stand-in)";
constexpr char kModule[] = "libappservices.so";

int usage() {
  std::fprintf(stderr, "usage: appservices --register [--help FOLDER] | --unregister\n");
  return 2;
}

std::string classKey() {
  return std::string(platform::kClassesRoot) + "\\CLSID\\" + appservices::IAppServices::CLSID.toString();
}

int registerModule(const std::string& helpFolder) {
  namespace fs = std::filesystem;
  const std::string module = (fs::path(platform::programPath()).parent_path() / kModule).string();
  if (!fs::exists(module)) {
    std::fprintf(stderr, "appservices: %s not found\n", module.c_str());
    return 1;
  }
  bool written = platform::registerInprocServer(appservices::IAppServices::CLSID, kDescription, module);
  if (written && !helpFolder.empty()) {
    written = platform::registrySetValue(classKey() + "\\Help", "", fs::absolute(helpFolder).lexically_normal().string());
  } else if (written) {
    platform::registryDeleteKey(classKey() + "\\Help");
  }
  if (written) return 0;
  std::fprintf(stderr, "appservices: %s\n", platform::registryWriteFailure().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "--unregister" && argc == 2) return platform::unregisterClass(appservices::IAppServices::CLSID) ? 0 : 1;
  if (command != "--register") return usage();
  if (argc == 2) return registerModule({});
  if (argc == 4 && std::string(argv[2]) == "--help") return registerModule(argv[3]);
  return usage();
}
