#include "platform/registry.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "platform/ini.h"
#include "platform/text.h"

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
  // Always quoted, so that blanks at the edges and quotes inside come back as they were.
  return writePrivateProfileString(key.c_str(), valueName.c_str(), quoteValue(value).c_str(), file);
}

bool registryDeleteKey(std::string_view keyPath) {
  const std::string key = normalisePath(keyPath);
  if (key.empty()) return false;
  bool ok = true;
  for (const auto& section : readList(nullptr))
    if (isBelowOrEqual(normalisePath(section), key))
      ok = writePrivateProfileString(section.c_str(), nullptr, nullptr, registryFile()) && ok;
  return ok;
}

}  // namespace platform
