// The private-profile engine: reads and writes INI files with the rules that settings files
// have always followed on the original platform, so that files from old installations and
// every program that shares a file keep working.
//
// Rules: section and key names are compared without case (Windows-1252 folding) and with
// blanks trimmed; values are trimmed and one pair of enclosing quotes (double or single) is
// removed when read; the first occurrence of a key wins; lines starting with ';' are comments;
// CRLF and LF files are both read, and a file keeps its line ends when written. Files are UTF-8
// on disk and Windows-1252 inside; bytes that are not UTF-8 are read as Windows-1252. A file
// that starts with a byte-order mark is read as UTF-8 or UTF-16 (either byte order, as Windows
// editors save it) and written back in the encoding it came in. Lines a write does not touch
// stay byte for byte as they were.
//
// Every call sees the file as it is on disk now. Writes replace the file through a temporary
// file in the same folder and a rename, under an exclusive flock on "<file>.lock", so that two
// programs (or two threads) editing one file lose nothing and readers never see half a file.
// A ProfileWriteBatch makes many writes one replace.
// Parsed files are cached for the whole process (one cache guarded by one mutex; any thread
// may call), and the cache is checked against the file's identity, size and time stamps on
// every call.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/file_stamp.h"

namespace platform {

struct BatchState;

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

// The value of key in section as the file holds it: trimmed, enclosing quotes kept; nullopt
// when the key (or the file) is missing. For files with quoting rules of their own.
std::optional<std::string> getProfileValueAsStored(const char* section, const char* key, const std::string& fileName);

// The text to write for value so that reading gives value back: value inside double quotes
// when it has a blank (not a tab; CR and LF, which settings writers store as blanks, count)
// at either edge, which reading trims, or begins and ends with
// the same quote character, which reading removes ("x" is stored as ""x""); else value as it is.
// Files that older writers stored read as they always did: only writing changes.
std::string quoteProfileValue(std::string_view value);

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
// A file the caller may not write is refused (false), as is a file without any write
// permission (mode 0444), which the original platform's read-only attribute stands for; root
// is refused such a file too. A replaced file keeps its mode, owner and group (owner and group
// as far as the caller may set them).
bool writePrivateProfileString(const char* section, const char* key, const char* value, const std::string& fileName);

// Holds the writes this thread makes to fileName (the same text as the writers pass) while it
// lives, and replaces the file once at its end: writing a whole configuration then costs one
// replace instead of one per key, and every other reader (threads and programs) sees either
// the old file or the new one, never a half-saved configuration. Reads on this thread see the
// held writes. The held writes are applied at the end to the file as it is then, under the
// file lock, so that what another program stored meanwhile is kept as a single write would
// keep it. A batch opened while another one on the same file is open on this thread joins it:
// the outer one writes.
// While it holds, a write returns false only when it would be refused at once (a name or value
// that cannot be stored, a file that may not be written or cannot be read); whether the file
// was written is commit()'s answer. Owned by the thread that opened it: open and end it there.
class ProfileWriteBatch {
 public:
  explicit ProfileWriteBatch(const std::string& fileName);
  ~ProfileWriteBatch();  // commit(), the answer lost
  ProfileWriteBatch(const ProfileWriteBatch&) = delete;
  ProfileWriteBatch& operator=(const ProfileWriteBatch&) = delete;

  // Ends the batch: the held writes are written with one replace of the file. True when they
  // reached the file (or there were none); false when the file was refused or could not be
  // replaced, and the file is then as it was. Later writes go to the file one by one.
  bool commit();
  // As commit(); known is the stamp of the file as the caller last read or wrote it. When the
  // file still had that stamp just before this write (looked at under the file lock), known
  // becomes the stamp of the written file; otherwise, or when nothing was written, it stays,
  // so that the caller still sees the change another program made meanwhile.
  bool commit(FileStamp& known);

 private:
  bool commit(FileStamp* known);

  std::unique_ptr<BatchState> owned_;  // null when this batch joined an outer one
  BatchState* state_ = nullptr;        // null once ended
};

}  // namespace platform
