// Shared objects loaded at run time (drivers, in-process servers): an owning handle over
// dlopen/dlsym/dlclose, and the path of the shared object that holds a given address, so that a
// library can find files that lie beside it.
#pragma once

#include <memory>
#include <string>

namespace platform {

// A loaded shared object, unloaded when the last owner lets go. Loaded with every symbol
// resolved at once (a library that lacks a symbol it needs fails here, not at its first call)
// and with its symbols kept to itself, so two drivers exporting the same names do not collide.
// Not thread-affine, but not synchronised either: the owner keeps it to one thread.
class DynamicLibrary {
 public:
  DynamicLibrary() = default;

  // Loads path; on failure the object is empty and error() holds the loader's reason.
  static DynamicLibrary open(const std::string& path);

  bool isOpen() const { return handle_ != nullptr; }
  explicit operator bool() const { return isOpen(); }

  // The address of the exported symbol name, or nullptr when the object is empty or lacks it.
  void* symbol(const char* name) const;

  // The typed form of symbol(): the function pointer type F, nullptr when missing.
  template <typename F>
  F function(const char* name) const {
    return reinterpret_cast<F>(symbol(name));
  }

  // Unloads now (the object becomes empty); does nothing when already empty.
  void close();

  // The loader's reason when open() failed; empty for a library that loaded.
  const std::string& error() const { return error_; }

 private:
  struct Closer {
    void operator()(void* handle) const;
  };
  std::unique_ptr<void, Closer> handle_;
  std::string error_;
};

// The absolute path of the shared object (or executable) whose code or data holds address,
// or empty text when the loader does not know it.
std::string modulePathOf(const void* address);

// The folder part of a path (everything before the last '/' or '\\'); "/" for a file in the
// root, empty text when path names no folder.
std::string folderOf(const std::string& path);

}  // namespace platform
