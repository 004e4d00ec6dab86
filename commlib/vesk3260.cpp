// The library's load and unload: attach when it is loaded, detach when it is unloaded or the
// process ends.
//
// The last detach runs from this object's destructor at process exit, after other static
// objects may already be gone. It does not depend on their order: everything attach and detach
// touch is either never destroyed (the attach count, the serial port table, the line monitor,
// the modem layer's link to the serial family, the trace client) or built inside this
// constructor (the modem and parallel tables), and so outlives it.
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
