// File and directory helpers. They report failure by their result (false, 0 or an empty text),
// never by an exception, and leave errno as the failing system call set it. Paths are used as
// given, except where a function splits them into levels (CreateDirectoryPath), which accepts
// both "/" and "\". Any thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// True when the name exists and is not a directory.
bool FileExists(std::string_view name);

// True for "/" and for an empty text (the current folder); else when the path is a directory.
bool DirectoryExists(std::string_view path);

// Creates every level of the path in turn; false at the first level that neither exists nor
// can be created.
bool CreateDirectoryPath(std::string_view path);

// Removes an empty directory; true on success.
bool RemoveDirectoryPath(std::string_view path);

// chdir: 0 on success, -1 on failure.
int ChangeCurrentDirectory(std::string_view path);

// Removes a file (not a directory); true on success.
bool RemoveFile(std::string_view name);

// Copies src to dst, then gives dst the times and permission bits of src. False when src cannot
// be read, dst cannot be written, or both name the same file (which is left untouched).
bool CopyFileWithStatus(std::string_view src, std::string_view dst);

// Shortens a file to its last `keep` bytes, starting with the first whole line among them. A
// file of at most keep bytes is left as it is. When those bytes hold no whole line, the last keep
// bytes are kept as they are, so that a file never ends up empty unless keep is 0.
bool TrimFileToTail(std::string_view path, uint32_t keep);

// Reads one line of at most kFormatLimit bytes from the file's current position into line. A
// line ends at CR, LF, CR LF or form feed; the file is left just after that end. Returns the
// number of bytes consumed (so an empty line still gives 1 or 2), 0 at the end of the file.
int ReadTextLine(std::FILE* file, std::string& line);

// Formats as FormatString and writes the text to the file. Returns the number of bytes written,
// 0 when writing failed.
int WriteFormatted(std::FILE* file, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// $TMPDIR, else "/tmp", always ending in "/".
std::string GetTempDirectory();

// The absolute form of path (relative to the current folder), with "." and ".." resolved in the
// text alone (the path need not exist) and separators written as "/". Empty on failure.
std::string GetFullPath(std::string_view path);

// The current folder; empty on failure.
std::string GetCurrentDirectoryText();

// A name that does not exist at the time of the call: dir (GetTempDirectory() when empty), up to
// 4 characters of prefix, the thread id as 8 hex digits, a number 0000..9999 and "." + ext when
// ext is given. Empty when all 10000 names are taken.
std::string MakeUniqueFileName(std::string_view dir, std::string_view prefix, std::string_view ext);

// out := dir + counter as 8 hex digits + "." + ext, the counter running from 0 until no such name
// exists; returns the counter. Returns 0 with an empty out when every counter is taken.
int32_t MakeNumberedFileName(std::string_view dir, std::string_view ext, std::string& out);
