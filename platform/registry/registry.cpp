#include "platform/registry.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/ini.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

constexpr char kDefaultValueName[] = "@";

// "a/b\\c\" → "a\b\c": one backslash between names, none at either end.
std::string normalisePath(std::string_view path) {
  std::string out;
  for (char c : path) {
    if (c == '/' || c == '\\') {
      if (!out.empty() && out.back() != '\\') out += '\\';
    } else {
      out += c;
    }
  }
  if (!out.empty() && out.back() == '\\') out.pop_back();
  return out;
}

// A NUL-separated list (sections, or the keys of one section) read in full.
std::vector<std::string> readList(const char* section) {
  const std::string file = registryFile();
  std::vector<char> buffer(4096);
  uint32_t size;
  while ((size = getPrivateProfileString(section, nullptr, "", buffer, file)) + 2 >= buffer.size())
    buffer.resize(buffer.size() * 2);
  std::vector<std::string> names;
  for (size_t start = 0; start < size;) {
    const std::string name(buffer.data() + start);
    start += name.size() + 1;
    if (!name.empty()) names.push_back(name);
  }
  return names;
}

// Values are stored as registry files have always written them: inside double quotes, with
// every '"' and '\\' inside escaped by a backslash. A value that is not one such quoted text
// (written by hand: /usr/bin/browser, or "/usr/bin/browser" -new "%1") is taken as it stands.
std::string quoteValue(std::string_view value) {
  std::string out = "\"";
  for (char c : value) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out += '"';
}

std::string unquoteValue(std::string_view stored) {
  if (stored.size() < 2 || stored.front() != '"' || stored.back() != '"') return std::string(stored);
  const std::string_view inner = stored.substr(1, stored.size() - 2);
  std::string out;
  for (size_t i = 0; i < inner.size(); ++i) {
    const bool escape = inner[i] == '\\' && i + 1 < inner.size() && (inner[i + 1] == '"' || inner[i + 1] == '\\');
    if (escape) {
      out += inner[++i];
    } else if (inner[i] == '"') {
      return std::string(stored);  // a quote inside that is not escaped: not one quoted text
    } else {
      out += inner[i];  // a backslash before anything else is a backslash (C:\Program Files)
    }
  }
  return out;
}

// The registry's folder, made on the first write: a fresh account has no ~/.config/quillane, and
// a service user's $QUILLANE_REGISTRY may name a folder nobody made yet. Every folder made here
// is private to the user (0700), as the registry names the programs this user runs; folders that
// exist keep their mode.
bool makeFolderOf(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  const std::string folder = file.substr(0, slash);
  struct stat st {};
  if (::stat(folder.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  for (size_t end = folder.find('/', 1);; end = folder.find('/', end + 1)) {
    const std::string part = folder.substr(0, end);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return false;
    if (end == std::string::npos) break;
  }
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string folderPart(const std::string& file) {
  const size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

// The file the profile engine replaces: a symbolic link's target, as it writes through links.
std::string writtenFile(const std::string& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    const std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(file.c_str(), nullptr), &std::free);
    if (resolved) return resolved.get();
  }
  return file;
}

// The profile engine's lock file beside the file it writes (platform/ini.h).
std::string lockFileOf(const std::string& written) { return written + ".lock"; }

// Every write of the registry holds an exclusive flock on the registry's folder, which no write
// replaces, and removes the profile engine's lock file beside the registry before it lets go:
// no other writer of the registry can hold that lock file then, as each one waits here first.
// So a registration leaves nothing behind but the registry, also when it failed; and a lock file
// that an older write left, one that root made and the service user cannot open, is cleared
// before the write instead of refusing every registration after it. Without a folder that can be
// opened the write goes on without this lock, as the profile engine alone would do it.
class RegistryWriteLock {
 public:
  explicit RegistryWriteLock(const std::string& file)
      : lockFile_(lockFileOf(writtenFile(file))),
        folder_(::open(folderPart(writtenFile(file)).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {
    while (folder_ && ::flock(folder_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) folder_.reset();
    }
    removeLockFile();
  }
  ~RegistryWriteLock() { removeLockFile(); }  // before the folder's lock goes with folder_
  RegistryWriteLock(const RegistryWriteLock&) = delete;
  RegistryWriteLock& operator=(const RegistryWriteLock&) = delete;

 private:
  void removeLockFile() const {
    if (folder_) ::unlink(lockFile_.c_str());
  }

  std::string lockFile_;
  UniqueFd folder_;
};

std::string systemText(int error) { return std::strerror(error); }

// Why a write to file would fail, as far as its folder, the file itself, the profile engine's
// lock file and the disk tell; empty when nothing tells.
std::string whyNotWritable(const std::string& file) {
  const std::string written = writtenFile(file);
  const std::string folder = folderPart(written);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    if (errno != ENOENT) return systemText(errno);
    // The folder would be made below the nearest one that exists.
    std::string above = folderPart(folder);
    while (::stat(above.c_str(), &st) != 0 && errno == ENOENT && above != "/" && above != ".") above = folderPart(above);
    const std::string cannot = "its folder " + folder + " cannot be made: ";
    if (::stat(above.c_str(), &st) != 0) return cannot + systemText(errno);
    if (!S_ISDIR(st.st_mode)) return cannot + systemText(ENOTDIR);
    if (::faccessat(AT_FDCWD, above.c_str(), W_OK | X_OK, AT_EACCESS) != 0) return cannot + systemText(errno);
    return "its folder " + folder + " does not exist";
  }
  if (!S_ISDIR(st.st_mode)) return systemText(ENOTDIR);
  if (::stat(written.c_str(), &st) == 0) {
    if (!S_ISREG(st.st_mode)) return "not a regular file";
    // The profile engine refuses a file without any write permission, as a read-only file.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return "the file is read-only";
    if (::faccessat(AT_FDCWD, written.c_str(), W_OK, AT_EACCESS) != 0) return systemText(errno);
    // A file that cannot be read is never written over: what it holds would be lost.
    if (::faccessat(AT_FDCWD, written.c_str(), R_OK, AT_EACCESS) != 0) return systemText(errno);
  } else if (errno != ENOENT) {
    return systemText(errno);
  }
  // The new file is made beside the old one and renamed over it.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) != 0)
    return "its folder " + folder + ": " + systemText(errno);
  const std::string lock = lockFileOf(written);
  if (::stat(lock.c_str(), &st) == 0) {
    const UniqueFd opened(::open(lock.c_str(), O_RDWR | O_CLOEXEC));
    if (!opened) return "its lock file " + lock + ": " + systemText(errno);
  }
  // What only a try tells: a full disk, a quota, a file system mounted read-only.
  const std::string probe = folder + "/.registry-probe." + std::to_string(::getpid());
  const UniqueFd fd(::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd) return systemText(errno);
  const bool stored = ::write(fd.get(), "x", 1) == 1 && ::fdatasync(fd.get()) == 0;
  const int error = errno;
  ::unlink(probe.c_str());
  return stored ? std::string() : systemText(error);
}

bool isBelowOrEqual(std::string_view section, std::string_view key) {
  if (section.size() < key.size() || !equalsNoCase1252(section.substr(0, key.size()), key)) return false;
  return section.size() == key.size() || section[key.size()] == '\\';
}

}  // namespace

std::string registryFile() {
  if (const char* path = std::getenv("QUILLANE_REGISTRY"); path && *path) return path;
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
    return std::string(config) + "/quillane/registry.cfg";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.config/quillane/registry.cfg";
}

bool registryKeyExists(std::string_view keyPath) {
  const std::string key = normalisePath(keyPath);
  if (key.empty()) return false;
  for (const auto& section : readList(nullptr))
    if (isBelowOrEqual(normalisePath(section), key)) return true;
  return false;
}

std::optional<std::string> registryGetValue(std::string_view keyPath, std::string_view name) {
  const std::string key = normalisePath(keyPath);
  const std::string valueName = name.empty() ? kDefaultValueName : std::string(name);
  if (key.empty()) return std::nullopt;
  const std::optional<std::string> stored = getProfileValueAsStored(key.c_str(), valueName.c_str(), registryFile());
  if (!stored) return std::nullopt;
  return unquoteValue(*stored);
}

bool registrySetValue(std::string_view keyPath, std::string_view name, std::string_view value) {
  const std::string key = normalisePath(keyPath);
  const std::string valueName = name.empty() ? kDefaultValueName : std::string(name);
  if (key.empty()) return false;
  const std::string file = registryFile();
  if (!makeFolderOf(file)) return false;
  const RegistryWriteLock lock(file);
  // Always quoted, so that blanks at the edges and quotes inside come back as they were.
  return writePrivateProfileString(key.c_str(), valueName.c_str(), quoteValue(value).c_str(), file);
}

bool registryDeleteKey(std::string_view keyPath) {
  const std::string key = normalisePath(keyPath);
  if (key.empty()) return false;
  const std::string file = registryFile();
  const RegistryWriteLock lock(file);
  bool ok = true;
  for (const auto& section : readList(nullptr))
    if (isBelowOrEqual(normalisePath(section), key))
      ok = writePrivateProfileString(section.c_str(), nullptr, nullptr, file) && ok;
  return ok;
}

std::string registryWriteFailure() {
  const std::string file = registryFile();
  const std::string why = whyNotWritable(file);
  return "cannot write the registry " + file + ": " + (why.empty() ? "the file could not be replaced" : why);
}

}  // namespace platform
