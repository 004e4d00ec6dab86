#include "platform/dynlib.h"

#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>

namespace platform {

DynamicLibrary DynamicLibrary::open(const std::string& path) {
  DynamicLibrary library;
  dlerror();  // forget an older failure, so error() describes this one only
  library.handle_.reset(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL));
  if (!library.handle_) {
    const char* reason = dlerror();
    library.error_ = reason ? reason : "dlopen() failed";
  }
  return library;
}

void* DynamicLibrary::symbol(const char* name) const {
  if (!handle_ || !name) return nullptr;
  return dlsym(handle_.get(), name);
}

void DynamicLibrary::close() { handle_.reset(); }

void DynamicLibrary::Closer::operator()(void* handle) const {
  if (handle) dlclose(handle);
}

std::string modulePathOf(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname) return {};
  // A library found through a relative path reports that path; anchor it now, since the
  // working folder may change later.
  char resolved[PATH_MAX];
  if (realpath(info.dli_fname, resolved)) return resolved;
  return info.dli_fname;
}

std::string folderOf(const std::string& path) {
  const auto cut = path.find_last_of("/\\");
  if (cut == std::string::npos) return {};
  if (cut == 0) return "/";
  return path.substr(0, cut);
}

}  // namespace platform
