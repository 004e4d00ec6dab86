/*
 * Splits paths into folder, file name, title and extension, joins folders and names, and expands a
 * fixed set of %…% folder macros. Both '/' and '\' count as separators when reading a path, but
 * joining only ever inserts '/'. The file-local helpers find the last separator and the extension
 * dot, and the public functions build on them.
 */
#include "foundation/path_utils.h"

#include <array>

#include "platform/shell.h"

namespace {

constexpr std::string_view kSeparators = "/\\";

bool isSeparator(char c) { return c == '/' || c == '\\'; }

size_t lastSeparator(std::string_view path) { return path.find_last_of(kSeparators); }

// Position of the "." that starts the extension, or npos when the last component has none.
size_t extensionDot(std::string_view path) {
  const size_t dot = path.rfind('.');
  if (dot == std::string_view::npos) return dot;
  const size_t sep = lastSeparator(path);
  // A dot before the last separator belongs to a folder, so "dir.v1/file" has no extension and
  // yields npos.
  return (sep == std::string_view::npos || dot > sep) ? dot : std::string_view::npos;
}

// Yields an empty string rather than "." when the program path is unknown, so %AppPath% then
// expands to nothing.
std::string programFolder() {
  const std::string program = platform::programPath();
  return program.empty() ? std::string() : GetDirectoryFromPath(program);
}

}  // namespace

std::string GetFileNameFromPath(std::string_view path) {
  const size_t sep = lastSeparator(path);
  return std::string(sep == std::string_view::npos ? path : path.substr(sep + 1));
}

// Cuts at the last dot of the name only: "a/arch.tar.gz" gives "arch.tar", and ".cfg" gives an
// empty title.
std::string GetFileTitleFromPath(std::string_view path) {
  std::string name = GetFileNameFromPath(path);
  const size_t dot = name.rfind('.');
  if (dot != std::string::npos) name.resize(dot);
  return name;
}

std::string GetFileExtension(std::string_view path) {
  const size_t dot = extensionDot(path);
  return dot == std::string_view::npos ? std::string() : std::string(path.substr(dot + 1));
}

// substr with npos keeps the whole path when there is no extension, so "dir.d/file" comes back
// unchanged.
std::string RemoveFileExtension(std::string_view path) {
  return std::string(path.substr(0, extensionDot(path)));
}

std::string GetDirectoryFromPath(std::string_view path) {
  const size_t sep = lastSeparator(path);
  // A bare name such as "file" lives in the current folder.
  if (sep == std::string_view::npos) return ".";
  if (sep == 0) return "/";  // the root stands where a drive would
  return std::string(path.substr(0, sep));
}

std::string CombinePath(std::string_view dir, std::string_view name) {
  std::string path(dir);
  // An empty dir yields name alone, and no '/' is added after a dir that already ends in either
  // separator: "a/" + "b" gives "a/b".
  if (!path.empty() && !isSeparator(path.back())) path += '/';
  path += name;
  return path;
}

// ext is given without its dot: ("d", "a", "txt") gives "d/a.txt", and an empty ext leaves a
// trailing "a.".
std::string CombinePathExt(std::string_view dir, std::string_view name, std::string_view ext) {
  std::string file(name);
  file += '.';
  file += ext;
  return CombinePath(dir, file);
}

std::string BackslashesToSlashes(std::string_view path) {
  std::string out(path);
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

std::string ExpandPathMacros(std::string_view path) {
  struct Macro {
    std::string_view name;
    std::string (*value)();
  };
  static constexpr std::array<Macro, 4> kMacros{{
      {"%SystemRoot%", [] { return std::string("/"); }},
      {"%ProgramFiles%", [] { return platform::specialFolder(platform::SpecialFolder::ProgramFiles); }},
      {"%CommonProgramFiles%", [] { return platform::specialFolder(platform::SpecialFolder::CommonProgramFiles); }},
      {"%AppPath%", programFolder},
  }};
  // One pass: the text a macro expands to is not searched for macros again.
  std::string out;
  for (size_t i = 0; i < path.size();) {
    bool expanded = false;
    if (path[i] == '%') {
      for (const Macro& m : kMacros) {
        // Macros are tried in table order and the first whose full name starts here wins; the
        // names are case-sensitive.
        if (path.substr(i).starts_with(m.name)) {
          out += m.value();
          i += m.name.size();
          expanded = true;
          break;
        }
      }
    }
    // A '%' that starts no known macro is copied as it is, so "100%" survives.
    if (!expanded) out += path[i++];
  }
  return out;
}
