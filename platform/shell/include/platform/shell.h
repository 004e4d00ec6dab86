// Where things live on this machine: the special folders the system knows by name, and the path
// of the running program. Linux has no shell folders; the meanings chosen here are the ones the
// installation layout expects (programs under $QUILLANE_ROOT, default /opt; user data in the XDG
// folders).
#pragma once

#include <string>

namespace platform {

enum class SpecialFolder {
  ProgramFiles,        // $QUILLANE_ROOT, else "/opt"
  CommonProgramFiles,  // the program-files folder + "/Common Files"
  AppData,             // the user's data: $XDG_DATA_HOME, else $HOME/.local/share
  CommonAppData,       // data shared by all users: the first folder of $XDG_DATA_DIRS, else /usr/local/share
};

// The folder's path without a trailing "/" (except for "/" itself). Empty when it cannot be
// determined (AppData without XDG_DATA_HOME and HOME). Does not create the folder.
std::string specialFolder(SpecialFolder folder);

// The absolute path of the running program's file (/proc/self/exe); empty when unknown.
std::string programPath();

}  // namespace platform
