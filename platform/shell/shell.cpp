/*
 * Computes the special folders from environment variables with fixed fallbacks, trimming trailing
 * slashes, and reads the running program's path from the /proc/self/exe link.
 */
#include "platform/shell.h"

#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace platform {
namespace {

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// Folders from the environment may carry a trailing "/"; the callers add their own separator.
std::string withoutTrailingSlash(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

std::string programFiles() {
  const std::string root = environment("QUILLANE_ROOT");
  return withoutTrailingSlash(root.empty() ? "/opt" : root);
}

std::string userData() {
  // XDG: a relative XDG_DATA_HOME is invalid and must be ignored.
  const std::string xdg = environment("XDG_DATA_HOME");
  if (!xdg.empty() && xdg.front() == '/') return withoutTrailingSlash(xdg);
  const std::string home = environment("HOME");
  // Without HOME there is no user data folder, and the result is empty.
  if (home.empty()) return "";
  return withoutTrailingSlash(home) + "/.local/share";
}

std::string sharedData() {
  const std::string dirs = environment("XDG_DATA_DIRS");
  // With XDG_DATA_DIRS unset, find yields npos and first is empty; an empty or relative first
  // entry falls back to /usr/local/share.
  const std::string first = dirs.substr(0, dirs.find(':'));
  if (!first.empty() && first.front() == '/') return withoutTrailingSlash(first);
  return "/usr/local/share";
}

}  // namespace

std::string specialFolder(SpecialFolder folder) {
  switch (folder) {
    case SpecialFolder::ProgramFiles:
      return programFiles();
    case SpecialFolder::CommonProgramFiles: {
      const std::string base = programFiles();
      // A base of "/" would give "//Common Files", so it becomes "/Common Files".
      return (base == "/" ? "" : base) + "/Common Files";
    }
    case SpecialFolder::AppData:
      return userData();
    case SpecialFolder::CommonAppData:
      return sharedData();
  }
  return "";
}

std::string programPath() {
  std::vector<char> buffer(256);
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    // readlink adds no terminator and cuts silently, so only a result shorter than the buffer is
    // known to be complete; otherwise 256 grows to 512 and so on.
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), static_cast<size_t>(n));
    buffer.resize(buffer.size() * 2);  // possibly cut: try again with more room
  }
}

}  // namespace platform
