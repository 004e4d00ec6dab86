// Copying I/O-service drivers into the folder of Pendra32 and removing them again.
//
// A copy goes to a hidden temporary file beside the target and takes the target's name only when
// it is whole (link, or rename when replacing), so a failed or interrupted copy never leaves a
// truncated driver under a name that counts as installed. Source and target are compared by file
// identity (device and inode), so another spelling of the same path, or a hard link, is the same
// file.
//
// Owned by the thread that loaded Pendra32; no state of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <sys/types.h>

namespace pendra {

// Results of installDriver (PendraInstall).
enum InstallResult : int {
  kInstalled = 0,         // copied, or the source already is the target file
  kSourceUnreadable = 1,  // the source cannot be opened for reading
  kNotADriver = 2,        // no library, or no IoServiceGetName
  kTargetExists = 3,      // without replace
  kTargetNotCreated = 4,
  kTargetNotReplaced = 5,  // with replace: missing, or it cannot be deleted
  kReadError = 6,
  kWriteError = 7,
  kNoMemory = 8,
};

// The file name of path: the part after its last '/', '\\' or ':'.
std::string baseName(const std::string& path);

// Where a copy reads, writes and gets its block; tests put failures in.
struct CopyIo {
  ssize_t (*read)(int fd, void* buf, size_t count);
  ssize_t (*write)(int fd, const void* buf, size_t count);
  void* (*allocate)(size_t size);  // null: no memory
};
const CopyIo& systemCopyIo();

// Copies source into folder as its base name with the extension ".IOS".
int installDriver(const std::string& folder, const std::string& source, bool replace,
                  const CopyIo& io = systemCopyIo());

// Deletes the driver file of a service (its name with the extension ".IOS" in folder); every
// file error is ignored.
void uninstallDriver(const std::string& folder, const std::string& serviceName);

// True when folder holds the driver file for path (its base name with the extension ".IOS").
bool driverInstalled(const std::string& folder, const std::string& path);

// Writes "<invalid DLL>" into buf (an empty text when that does not fit), loads file and lets
// its IoServiceGetName fill buf; true when that entry point exists.
bool probeDriverName(const std::string& file, char* buf, int len);

}  // namespace pendra
