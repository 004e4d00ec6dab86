/*
 * Installs, removes and probes driver files in a folder. installDriver opens the source, takes a
 * shared lock, checks that it loads as a library exporting IoServiceGetName, decides on the
 * target, then copies through a CopyIo into a hidden temporary file and links or renames it into
 * place. The CopyIo hooks carry all reads, writes and the block allocation, so a different table
 * changes how the copy fails without touching the file logic. The remaining functions only compute
 * the driver path and test, delete or load that file.
 */
#include "driver_install.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "iolib/io_service.h"
#include "platform/dynlib.h"
#include "platform/unique_fd.h"
#include "service_table.h"

namespace pendra {
namespace {

// 32768 bytes are copied per round.
constexpr size_t kBlock = 0x8000;

// Default hooks passed straight to the system calls and malloc.
ssize_t systemRead(int fd, void* buf, size_t count) { return ::read(fd, buf, count); }
ssize_t systemWrite(int fd, const void* buf, size_t count) { return ::write(fd, buf, count); }
void* systemAllocate(size_t size) { return std::malloc(size); }

// Blocks from io.allocate are released with free, so any allocate hook must return memory that
// free accepts.
struct FreeBlock {
  void operator()(void* block) const { std::free(block); }
};

// False when the file does not load as a library as well as when it lacks the entry point.
bool exportsGetName(const std::string& file) {
  const auto library = platform::DynamicLibrary::open(file);
  return library && library.symbol("IoServiceGetName") != nullptr;
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// A hidden file beside target that nobody else has, or an invalid descriptor.
platform::UniqueFd createTemporary(const std::string& target, std::string& name) {
  const auto slash = target.rfind('/');
  // For "/d/SIMIO.IOS" the name is "/d/.SIMIO.IOS.XXXXXX"; without a slash, npos + 1 wraps to 0
  // and the name becomes ".SIMIO.IOS.XXXXXX". mkostemp replaces the X's and creates the file
  // exclusively.
  name = target.substr(0, slash + 1) + "." + target.substr(slash + 1) + ".XXXXXX";
  return platform::UniqueFd(::mkostemp(name.data(), O_CLOEXEC));
}

// Retries after EINTR and continues after partial writes; a write of zero bytes counts as failure,
// so the loop cannot spin.
bool writeAll(const CopyIo& io, int fd, const char* data, size_t count) {
  while (count > 0) {
    const ssize_t n = io.write(fd, data, count);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    count -= static_cast<size_t>(n);
  }
  return true;
}

// Copies size bytes from source to target; an InstallResult.
int copyBlocks(const CopyIo& io, int source, int target, off_t size) {
  // Allocating through io lets a hook make this fail with kNoMemory before anything is read.
  std::unique_ptr<char, FreeBlock> block(static_cast<char*>(io.allocate(kBlock)));
  if (!block) return kNoMemory;
  for (off_t left = size; left > 0;) {
    // A 70000-byte source is read as 32768, 32768 and 4464 bytes.
    const size_t want = static_cast<size_t>(std::min<off_t>(left, kBlock));
    const ssize_t got = io.read(source, block.get(), want);
    if (got < 0 && errno == EINTR) continue;
    // The source shrank under us: what was taken would be a truncated driver.
    if (got <= 0) return kReadError;
    if (!writeAll(io, target, block.get(), static_cast<size_t>(got))) return kWriteError;
    left -= got;
  }
  // Data reaches the disk before the copy can appear under the target name.
  return ::fsync(target) == 0 ? kInstalled : kWriteError;
}

// With replace, the target must be there and its folder must let us delete it.
bool replaceable(const std::string& target) {
  struct stat st {};
  // lstat checks the name itself, so a link is not followed; the target must exist and must not be
  // a directory.
  if (::lstat(target.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return false;
  const auto slash = target.rfind('/');
  // Deleting an entry needs write and search permission on its folder, checked with effective ids;
  // a target directly under the root gives "/".
  const std::string folder = slash == 0 ? "/" : target.substr(0, slash);
  return ::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0;
}

}  // namespace

const CopyIo& systemCopyIo() {
  static const CopyIo io{systemRead, systemWrite, systemAllocate};
  return io;
}

// "C:\\drv\\SIMIO.IOS" gives "SIMIO.IOS"; a colon cuts only when there is no slash or backslash,
// so "A:SIMIO.IOS" also gives "SIMIO.IOS".
std::string baseName(const std::string& path) {
  auto cut = path.find_last_of("/\\");
  if (cut == std::string::npos) cut = path.rfind(':');
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

int installDriver(const std::string& folder, const std::string& source, bool replace, const CopyIo& io) {
  platform::UniqueFd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat from {};
  // Only a regular file is accepted; its size and mode are kept from fstat for the copy.
  if (!in || ::fstat(in.get(), &from) != 0 || !S_ISREG(from.st_mode)) return kSourceUnreadable;
  // Writers that lock as we do wait until the copy is done.
  ::flock(in.get(), LOCK_SH);
  // The driver check comes after the lock, so it tests the same content the copy will read.
  if (!exportsGetName(source)) return kNotADriver;

  const std::string target = driverPath(folder, baseName(source));
  struct stat to {};
  // Matching device and inode means the source is the installed file, which counts as installed
  // without copying.
  if (::stat(target.c_str(), &to) == 0 && sameFile(from, to)) return kInstalled;
  if (replace && !replaceable(target)) return kTargetNotReplaced;
  // This is only an early answer; link below still reports an existing target as kTargetExists.
  if (!replace && ::access(target.c_str(), F_OK) == 0) return kTargetExists;

  std::string temporary;
  platform::UniqueFd out = createTemporary(target, temporary);
  if (!out) return kTargetNotCreated;
  ::fchmod(out.get(), from.st_mode & 0777);
  // Exactly the size seen at fstat is copied; a source that shrinks meanwhile fails the copy
  // instead of being installed short.
  int result = copyBlocks(io, in.get(), out.get(), from.st_size);
  if (result == kInstalled) {
    if (replace) {
      // Rename replaces the old target in one step, so the name never refers to a partial file.
      if (::rename(temporary.c_str(), target.c_str()) != 0) result = kTargetNotReplaced;
    } else if (::link(temporary.c_str(), target.c_str()) != 0) {
      // Someone installed it meanwhile; theirs stays.
      result = errno == EEXIST ? kTargetExists : kTargetNotCreated;
    }
  }
  ::unlink(temporary.c_str());  // after a rename it names nothing any more
  // The temporary is removed on every path after it was created; on success only the target name
  // remains.
  return result;
}

// The result of unlink is ignored, so a missing file is not an error.
void uninstallDriver(const std::string& folder, const std::string& serviceName) {
  ::unlink(driverPath(folder, serviceName).c_str());
}

bool driverInstalled(const std::string& folder, const std::string& path) {
  // Only existence under the path's base name is checked, not the content.
  return ::access(driverPath(folder, baseName(path)).c_str(), F_OK) == 0;
}

bool probeDriverName(const std::string& file, char* buf, int len) {
  if (buf == nullptr || len <= 0) return false;
  static constexpr char kInvalid[] = "<invalid DLL>";
  // "<invalid DLL>" needs 14 bytes with its terminator; a shorter buffer gets an empty text.
  if (static_cast<size_t>(len) >= sizeof kInvalid) {
    std::memcpy(buf, kInvalid, sizeof kInvalid);
  } else {
    buf[0] = '\0';
  }
  const auto library = platform::DynamicLibrary::open(file);
  const auto getName = library.function<IoServiceGetNameFn>("IoServiceGetName");
  if (getName == nullptr) return false;
  // The entry point's return value is ignored; success means only that it exists and was called.
  getName(buf, len);
  buf[len - 1] = '\0';  // a driver that fills the whole buffer still leaves a text
  return true;
}

}  // namespace pendra
