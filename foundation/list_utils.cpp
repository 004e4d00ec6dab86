/*
 * Splits and joins separator lists that may quote their fields, lists files that match a pattern,
 * reads registry values, converts text for HTML and URLs, names weekdays, reads UTF-16 lines and
 * matches "?" patterns. GetListItem, SplitQuotedList and SplitQuotedListByString all go through
 * forEachField, which uses findSeparator to find each separator outside double quotes and unquote
 * to strip one quote from each end of a field. ListFiles hands the directory and name parts of its
 * pattern to listFilesIn. listFilesIn walks sorted directory names, filters them with fnmatch and
 * with fileAttributes, and then descends into real subdirectories. No state is kept between calls.
 */
#include "foundation/list_utils.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cwchar>
#include <iterator>
#include <memory>
#include <optional>

#include "foundation/date_time.h"
#include "foundation/path_utils.h"
#include "foundation/text_utils.h"
#include "platform/locale.h"
#include "platform/registry.h"
#include "platform/text.h"

namespace {

// The text up to its first NUL, as the C string it stands for.
std::string_view cText(std::string_view text) { return text.substr(0, text.find('\0')); }

// The position of the next separator at or after pos that lies outside a quoted stretch, or npos.
size_t findSeparator(std::string_view text, size_t pos, std::string_view separator, bool quotes) {
  // Each '"' flips this flag, so after an unmatched quote no further separator is found and the
  // rest of the text is one field.
  bool quoted = false;
  if (separator.size() == 1) {  // the usual case, every line of a source: one compare a byte
    const char wanted = separator[0];
    for (size_t i = pos; i < text.size(); ++i) {
      const char c = text[i];
      if (quotes && c == '"') {
        quoted = !quoted;
      } else if (!quoted && c == wanted) {
        return i;
      }
    }
    return std::string_view::npos;
  }
  // compare with a tail shorter than the separator returns nonzero, so a separator is never
  // matched past the end of the text.
  for (size_t i = pos; i < text.size(); ++i) {
    if (quotes && text[i] == '"') {
      quoted = !quoted;
    } else if (!quoted && text.compare(i, separator.size(), separator) == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Each end loses at most one quote, and the two ends are tested separately: "\"a" gives "a", and a
// lone "\"" gives "".
std::string unquote(std::string_view field, bool quotes) {
  if (quotes && !field.empty() && field.front() == '"') field.remove_prefix(1);
  if (quotes && !field.empty() && field.back() == '"') field.remove_suffix(1);
  return std::string(field);
}

// Calls take(field) for every field of text; stops early when take returns false.
template <class Take>
void forEachField(std::string_view text, std::string_view separator, bool quotes, Take take) {
  // An empty text gives no field at all, not one empty field.
  if (text.empty()) return;
  if (separator.empty()) {  // nothing separates: the whole text is the one field
    take(unquote(text, quotes));
    return;
  }
  for (size_t pos = 0;;) {
    const size_t end = findSeparator(text, pos, separator, quotes);
    // The last field runs to the end of the text, so "a,,b" gives "a", "" and "b", and "a," gives
    // "a" and "".
    if (!take(unquote(text.substr(pos, end == std::string_view::npos ? text.size() - pos : end - pos), quotes))) return;
    if (end == std::string_view::npos) return;
    pos = end + separator.size();
  }
}

}  // namespace

std::string GetListItem(std::string_view text, int index, char separator, bool quotes) {
  text = cText(text);
  // A comma list with no comma is read as a semicolon list, so "x;y" with index 2 gives "y".
  if (separator == ',' && text.find(',') == std::string_view::npos) separator = ';';
  std::string item;
  int n = 0;
  forEachField(text, std::string_view(&separator, 1), quotes, [&](std::string field) {
    // index counts from 1; an index of 0 or below, or one past the last field, ends at the first
    // field checked that it does not match and leaves item empty.
    if (++n < index) return true;
    if (n == index) item = std::move(field);
    return false;
  });
  return item;
}

int SplitQuotedList(std::string_view text, std::vector<std::string>& out, char separator, bool quotes) {
  // The one-character view points at the parameter itself, which lives until the call returns.
  return SplitQuotedListByString(text, out, std::string_view(&separator, 1), quotes);
}

int SplitQuotedListByString(std::string_view text, std::vector<std::string>& out, std::string_view separator,
                            bool quotes) {
  text = cText(text);
  // out is never cleared, and the count returned is its whole size: two earlier entries plus "a,b"
  // give 4.
  if (text.empty()) return 0;  // no field, whatever the array already holds
  forEachField(text, separator, quotes, [&](std::string field) {
    out.push_back(std::move(field));
    return true;
  });
  return static_cast<int>(out.size());
}

std::string JoinQuotedList(const std::vector<std::string>& items, std::string_view separator, bool quotes) {
  std::string text;
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) text += separator;
    const std::string& item = items[i];
    // Only an item holding the separator is quoted; an item that already holds '"' is wrapped in
    // single quotes. Items {"a,b", "c"} with "," give "\"a,b\",c".
    if (quotes && !separator.empty() && item.find(separator) != std::string::npos) {
      const char quote = item.find('"') != std::string::npos ? '\'' : '"';
      text += quote + item + quote;
    } else {
      text += item;
    }
  }
  return text;
}

// ---- file lists ----

namespace {

// Attributes as the original platform reports them: directories 0x10, files 0x20, read-only
// when the owner may not write, hidden for names beginning with ".".
uint32_t fileAttributes(const std::string& path, const std::string& name) {
  struct stat st {};
  uint32_t attributes = 0;
  // A path that stat cannot read counts as a file (kAttrArchive).
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    attributes |= kAttrDirectory;
  } else {
    attributes |= kAttrArchive;
  }
  // access tests whether this process may write the path.
  if (::access(path.c_str(), W_OK) != 0) attributes |= kAttrReadOnly;
  // "." and ".." are never counted as hidden.
  if (!name.empty() && name[0] == '.' && name != "." && name != "..") attributes |= kAttrHidden;
  return attributes;
}

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

// The names in a directory, sorted (the original platform lists them in name order).
std::vector<std::string> directoryNames(const std::string& dir) {
  std::vector<std::string> names;
  std::unique_ptr<DIR, DirCloser> handle(::opendir(dir.c_str()));
  if (!handle) return names;
  while (const dirent* entry = ::readdir(handle.get())) names.emplace_back(entry->d_name);
  std::sort(names.begin(), names.end());
  return names;
}

bool isRealDirectory(const std::string& path) {
  struct stat st {};
  // lstat: a link to a directory is not followed, so a link loop cannot make the walk endless.
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int listFilesIn(const std::string& dir, const std::string& namePattern, std::vector<std::string>& out,
                uint32_t flags, uint32_t attributeMask) {
  int added = 0;
  const std::vector<std::string> names = directoryNames(dir);
  for (const std::string& name : names) {
    if (::fnmatch(namePattern.c_str(), name.c_str(), FNM_CASEFOLD) != 0) continue;
    const std::string path = CombinePath(dir, name);
    const uint32_t attributes = fileAttributes(path, name);
    if (attributes == kAttrDirectory) continue;
    // A mask of 0 keeps every file; otherwise at least one of its bits must be set.
    if (attributeMask != 0 && (attributes & attributeMask) == 0) continue;
    out.push_back(flags & kListFullPath ? path : name);
    ++added;
  }
  // Subdirectories are visited after this directory's own files, so each directory's matches come
  // before those of its subdirectories.
  if (flags & kListRecursive) {
    for (const std::string& name : names) {
      const std::string path = CombinePath(dir, name);
      // Skipping names that begin with '.' keeps "." and ".." out of the walk; isRealDirectory
      // keeps links to directories out.
      if (name[0] == '.' || !isRealDirectory(path) || fileAttributes(path, name) != kAttrDirectory) continue;
      // kListClear is removed so that the recursive call keeps what is already in out, and
      // subdirectories are listed with no attribute mask.
      added += listFilesIn(path, namePattern, out, flags & ~kListClear, 0);
    }
  }
  return added;
}

}  // namespace

int ListFiles(std::string_view pattern, std::vector<std::string>& out, uint32_t flags, uint32_t attributeMask) {
  // out is cleared before the empty-pattern test, so an empty pattern with kListClear still
  // empties it.
  if (flags & kListClear) out.clear();
  pattern = cText(pattern);
  if (pattern.empty()) return 0;
  std::string namePattern = GetFileNameFromPath(pattern);
  // fnmatch would need a literal dot for "*.*", which would miss names that have no extension.
  if (namePattern == "*.*") namePattern = "*";  // every name, with or without an extension
  return listFilesIn(GetDirectoryFromPath(pattern), namePattern, out, flags, attributeMask);
}

std::string ReplaceFileExtension(std::string_view path, std::string_view extension) {
  // A dot is always inserted, so extension is expected without one of its own.
  return RemoveFileExtension(path) + "." + std::string(extension);
}

// ---- registry ----

std::string ReadRegistryValue(std::string_view path) {
  path = cText(path);
  static constexpr std::string_view kRoots[] = {"HKEY_CLASSES_ROOT", "HKEY_CURRENT_USER", "HKEY_LOCAL_MACHINE",
                                                "HKEY_USERS"};
  // The size test makes the index of the separator valid; a bare root name such as "HKEY_USERS" is
  // not accepted.
  const bool rooted = std::any_of(std::begin(kRoots), std::end(kRoots), [&](std::string_view root) {
    return path.size() > root.size() && path.substr(0, root.size()) == root &&
           (path[root.size()] == '\\' || path[root.size()] == '/');
  });
  if (!rooted) return {};
  std::optional<std::string> value;
  // When the whole path names a key, its default value is read; otherwise the last part of the
  // path is the value name under its parent key. rooted guarantees that a separator exists, so
  // last is never npos.
  if (platform::registryKeyExists(path)) {
    value = platform::registryGetValue(path);
  } else {
    const size_t last = path.find_last_of("\\/");
    value = platform::registryGetValue(path.substr(0, last), path.substr(last + 1));
  }
  std::string text = value.value_or(std::string());
  // Longer values are cut to 255 characters.
  if (text.size() > 255) text.resize(255);
  return text;
}

// ---- HTML and URLs ----

std::string TextTableToHtml(std::string_view text, bool asTable, bool allEntities) {
  std::string html(text);
  if (allEntities) {
    TextToHtml(html, asTable);
    return asTable ? "<table>" + html + "</table>" : html;
  }
  // "&" is replaced first, so the "&" of the entities added after it is not escaped again.
  platform::replaceAll(html, "&", "&amp;");
  platform::replaceAll(html, "<", "&lt;");
  platform::replaceAll(html, ">", "&gt;");
  platform::replaceAll(html, "\"", "&quot;");
  if (!asTable) {
    platform::replaceAll(html, "\r\n", "<br>\r\n");
    platform::replaceAll(html, "\t", "&nbsp;&nbsp;");
    return html;
  }
  platform::replaceAll(html, "\t", "</td><td>");
  // Each CR LF closes the current row and opens a new one, and the first cell and the last closing
  // tags are added around the text.
  platform::replaceAll(html, "\r\n", "</td></tr>\r\n<tr><td>");
  return "<table><tr><td>" + html + "</td></tr></table>";
}

bool IsHtmlText(std::string_view text) {
  // Only the first five characters are tested, ignoring case.
  return text.size() >= 5 && platform::equalsNoCase1252(text.substr(0, 5), "<HTML");
}

std::string UrlEncode(std::string_view text) {
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Only ASCII letters and digits pass unchanged; every other byte, including '-' and '.',
    // becomes %XX, so 'é' (0xE9) becomes "%E9".
    if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || platform::isDigitAscii(byte)) {
      encoded += c;
    } else if (platform::isSpaceAscii(byte)) {
      encoded += '+';
    } else {
      encoded += FormatString("%%%02X", byte);
    }
  }
  return encoded;
}

std::string UrlDecode(std::string_view text) {
  std::string decoded;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      // The test needs two characters after the '%': "%41" decodes to 'A', and a trailing "%4"
      // stays as it is.
      decoded += ' ';
    } else if (text[i] == '%' && i + 2 < text.size() && platform::hexDigitValue(text[i + 1]) >= 0 && platform::hexDigitValue(text[i + 2]) >= 0) {
      // Only a real hex pair is decoded: "%zz" stays as it is instead of becoming a NUL byte.
      decoded += static_cast<char>(platform::hexDigitValue(text[i + 1]) * 16 + platform::hexDigitValue(text[i + 2]));
      // Skips the two hex digits just decoded.
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

std::string ToUtf8(std::string_view text) { return platform::cp1252ToUtf8(text); }

std::string MakeCString(const char* text) { return text == nullptr ? std::string() : std::string(text); }

std::string WideToText(const wchar_t* text) { return WideToAnsiStatic(text); }

// ---- dates in words ----

std::string GetWeekdayName(const COleDateTime& date, std::string_view names) {
  const int dayOfWeek = date.GetDayOfWeek();  // 1 = Sunday
  if (dayOfWeek < 1) return {};
  // The locale's names are indexed with Sunday first.
  if (cText(names).empty()) return platform::userLocale().dayNames[dayOfWeek - 1];
  // Converts Sunday-first to Monday-first: Sunday 1 gives (1+5)%7+1 = 7, and Monday 2 gives 1.
  return GetListItem(names, (dayOfWeek + 5) % 7 + 1, ',', true);  // Monday is field 1
}

std::string FormatDayMonthYear(const COleDateTime& date) {
  static constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  DateTimeFields f;
  if (!date.GetAsSystemTime(f)) return {};
  // f.month is expected to be 1..12 and is used as an index into kMonths.
  return FormatString("%02d-%s-%04d", f.day, kMonths[f.month - 1], f.year);
}

// ---- UTF-16 lines ----

bool ReadUtf16Line(std::FILE* file, std::string& out) {
  out.clear();
  if (file == nullptr) return false;
  // The stream is read ahead by a whole buffer, and this position lets it be set back to just past
  // the CR.
  const long start = std::ftell(file);
  std::array<unsigned char, 2 * 4096> buffer{};
  // Reads at most 4096 UTF-16 units, little-endian; an odd trailing byte is ignored.
  const size_t units = std::fread(buffer.data(), 1, buffer.size(), file) / 2;
  if (units == 0) return false;
  std::wstring line;
  size_t i = 0;
  for (; i < units; ++i) {
    const auto unit = static_cast<wchar_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8));
    // The line ends at a CR; whatever follows the CR, such as an LF, is read as the start of the
    // next line.
    if (unit == L'\r') break;
    // A surrogate half stands for a character that Windows-1252 cannot hold anyway.
    line += (unit >= 0xD800 && unit <= 0xDFFF) ? L'?' : unit;
  }
  // Without a CR in the buffer the stream stays where fread left it, so a line longer than 4096
  // units continues on the next call.
  if (i < units && start >= 0) std::fseek(file, start + static_cast<long>(2 * (i + 1)), SEEK_SET);
  out = WideToText(line.c_str());
  return true;
}

// ---- "?" patterns ----

bool MatchQuestionMarks(std::string_view text, std::string_view pattern) {
  // Each '?' stands for exactly one character, so the lengths must match.
  if (text.size() != pattern.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != text[i]) return false;
  }
  return true;
}

bool MatchWildcardDate(const COleDateTime& date, std::string_view pattern) {
  std::vector<std::string> wanted;
  const int flags = DatePictureToRegex(pattern, &wanted);
  // A result of 0 from DatePictureToRegex means no match.
  if (flags == 0) return false;
  std::vector<std::string> actual;
  // The date is formatted with the flags from the pattern and split the same way, and it must give
  // the same flags as the pattern before the fields are compared one by one.
  if (DatePictureToRegex(FormatOleDateTimeLocale(date, static_cast<uint32_t>(flags)), &actual) != flags) return false;
  for (size_t i = 0; i < wanted.size(); ++i) {
    if (!MatchQuestionMarks(actual[i], wanted[i])) return false;
  }
  return true;
}
