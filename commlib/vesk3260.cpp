// The library's load and unload: attach when it is loaded, detach when it is unloaded or the
// process ends.
//
// This file comes last in the library's sources (they are taken in name order), so its object
// is built after every other static object of the library and destroyed before any of them:
// the last detach still finds the families' objects alive. The tables the attach creates on its
// way are built inside this constructor and so outlive it as well.
#include "library.h"

namespace vesk {
namespace {

struct LoadedLibrary {
  LoadedLibrary() { libraryAttach(); }
  ~LoadedLibrary() { libraryDetach(); }
  LoadedLibrary(const LoadedLibrary&) = delete;
  LoadedLibrary& operator=(const LoadedLibrary&) = delete;
} loadedLibrary;

}  // namespace
}  // namespace vesk
