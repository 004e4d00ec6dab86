// The private-profile engine: reads and writes INI files with the rules that settings files
// have always followed on the original platform, so that files from old installations and
// every program that shares a file keep working.
//
// Rules: section and key names are compared without case (Windows-1252 folding) and with
// blanks trimmed; values are trimmed and one pair of enclosing quotes (double or single) is
// removed when read; the first occurrence of a key wins; lines starting with ';' are comments;
// CRLF and LF files are both read, and a file keeps its line ends when written. Files are UTF-8
// on disk and Windows-1252 inside; bytes that are not UTF-8 are read as Windows-1252. Lines a
// write does not touch stay byte for byte as they were.
//
// Every call sees the file as it is on disk now. Writes replace the file through a temporary
// file in the same folder and a rename, under an exclusive flock on "<file>.lock", so that two
// programs (or two threads) editing one file lose nothing and readers never see half a file.
// Parsed files are cached for the whole process (one cache guarded by one mutex; any thread
// may call), and the cache is checked against the file's identity, size and time stamps on
// every call.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace platform {

// Reads a value, or a list of names, into buffer and returns the number of characters copied
// without the terminating NUL.
// - section null: the NUL-separated section names in file order, each name once, followed by
//   one more NUL; key null: the key names of the section in the same form.
// - key missing: defaultValue (null counts as "") without its trailing blanks.
// - A value that does not fit is cut to buffer.size() - 1 characters; a list that does not
//   fit is cut to buffer.size() - 2 characters and ends with two NULs.
// A missing or unreadable file reads as an empty file.
uint32_t getPrivateProfileString(const char* section, const char* key, const char* defaultValue, std::span<char> buffer,
                                 const std::string& fileName);

// Reads a value as a decimal number: optional blanks and sign, then digits up to the first
// other character ("12abc" is 12, "abc" is 0), clamped to the 32-bit range. A missing key or
// an empty value gives defaultValue.
int32_t getPrivateProfileInt(const char* section, const char* key, int32_t defaultValue, const std::string& fileName);

// Writes "key=value" into the section (the first occurrence of the key is replaced; a new key
// goes after the last key of the section's first block; a new section is appended), creating
// the file when needed.
// - value null: every occurrence of the key in the section is removed.
// - key null: every block of the section is removed.
// - section, key and value all null: nothing to do (writes are never held back); true.
// Refused (false, file unchanged): section null with anything else given; a section name with
// CR, LF or ']'; a key name with CR, LF or '=' or starting with '[' or ';'; a value with CR or
// LF (each would read back as other lines). False too when the file cannot be read or written.
// Removing what is not there, or writing a line that is already there, leaves the file
// untouched and returns true.
bool writePrivateProfileString(const char* section, const char* key, const char* value, const std::string& fileName);

}  // namespace platform
