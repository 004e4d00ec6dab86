// Splitting and joining paths. Every function that splits accepts both "/" and "\" as separators;
// joining uses "/". Pure text functions: no file-system access, except ExpandPathMacros, which
// asks where the special folders and the program are. Any thread.
#pragma once

#include <string>
#include <string_view>

// The part after the last separator, else the whole text.
std::string GetFileNameFromPath(std::string_view path);

// GetFileNameFromPath cut before its last ".".
std::string GetFileTitleFromPath(std::string_view path);

// The part after the last "." when that "." lies in the last path component, else empty.
std::string GetFileExtension(std::string_view path);

// The path cut before the last "." when that "." lies in the last path component.
std::string RemoveFileExtension(std::string_view path);

// The part before the last separator ("/" for a file in the root), else ".".
std::string GetDirectoryFromPath(std::string_view path);

// dir, a "/" unless dir is empty or already ends in a separator, then name.
std::string CombinePath(std::string_view dir, std::string_view name);

// CombinePath(dir, name + "." + ext).
std::string CombinePathExt(std::string_view dir, std::string_view name, std::string_view ext);

// Every "\" replaced by "/".
std::string BackslashesToSlashes(std::string_view path);

// Replaces, case-sensitively and wherever they occur: "%SystemRoot%" by "/", "%ProgramFiles%"
// and "%CommonProgramFiles%" by those special folders, "%AppPath%" by the running program's
// folder. Other texts between percent signs stay.
std::string ExpandPathMacros(std::string_view path);
