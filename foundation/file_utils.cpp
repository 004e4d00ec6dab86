/*
 * File and path helpers over POSIX calls: existence tests, creating a chain of directories,
 * copying a file with its mode and times, cutting a file down to its tail, reading one text line
 * from a stdio stream, and building absolute or unused file names. The helpers in the anonymous
 * namespace retry calls interrupted by a signal and continue after short counts. The public
 * functions build on them.
 */
#include "foundation/file_utils.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <vector>

#include "foundation/path_utils.h"
#include "foundation/text_utils.h"
#include "platform/unique_fd.h"

namespace {

constexpr size_t kCopyBlock = 32768;
constexpr size_t kTrimBlock = 32000;

bool isSeparator(char c) { return c == '/' || c == '\\'; }

using platform::UniqueFd;

// lstat does not follow links, so a dangling symbolic link still counts as a taken name.
bool pathExists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// stat follows links, so a link to a directory counts as a directory.
bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// pread/pwrite that finish the whole count unless the file ends or fails.
ssize_t readAt(int fd, char* data, size_t size, off_t offset) {
  // Returns the count read, which is short only at end of file; -1 when a call fails other than by
  // interruption, and any part already read is then discarded.
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pread(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(done);
}

bool writeAll(int fd, const char* data, size_t size, off_t offset) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::pwrite(fd, data + done, size - done, offset + static_cast<off_t>(done));
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as failure, so the loop cannot spin without progress.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool appendAll(int fd, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// Copies from the current offset of from to the current offset of to until end of file.
bool copyContent(int from, int to) {
  std::vector<char> block(kCopyBlock);
  for (;;) {
    const ssize_t n = ::read(from, block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    if (!appendAll(to, block.data(), static_cast<size_t>(n))) return false;
  }
}

// Where the kept tail of a file of `length` bytes begins: at the first whole line in the last
// `keep` bytes, or, when those bytes hold no whole line, at the plain cut. -1 on a read error.
off_t tailStart(int fd, off_t length, off_t keep) {
  // The caller ensures length > keep > 0, so cut is at least 1. Example: length 100, keep 30 gives
  // cut 70, and byte 69 is read; if that byte is a line feed, the cut already starts a line.
  const off_t cut = length - keep;
  char previous = '\0';
  if (readAt(fd, &previous, 1, cut - 1) != 1) return -1;
  if (previous == '\n') return cut;
  std::vector<char> block(kTrimBlock);
  for (off_t pos = cut; pos < length;) {
    const ssize_t n = readAt(fd, block.data(), block.size(), pos);
    // Zero here means the file ended early, which is treated as an error just like a failed read.
    if (n <= 0) return -1;
    for (ssize_t i = 0; i < n; ++i) {
      // A line feed that ends the file starts no further line: keeping after it would keep nothing.
      if (block[static_cast<size_t>(i)] == '\n' && pos + i + 1 < length) return pos + i + 1;
    }
    pos += n;
  }
  // No usable line feed in the tail: all keep bytes are kept, starting mid-line.
  return cut;
}

}  // namespace

bool FileExists(std::string_view name) {
  if (name.empty()) return false;
  struct stat st;
  return ::stat(std::string(name).c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool DirectoryExists(std::string_view path) {
  // An empty path answers true.
  if (path.empty()) return true;
  return isDirectory(std::string(path));
}

bool CreateDirectoryPath(std::string_view path) {
  const std::string full = BackslashesToSlashes(path);
  // Every prefix that ends before a separator is one level, then the whole path; the root needs
  // no creating.
  for (size_t end = 0; end <= full.size(); ++end) {
    // Example: "a/b/c" gives levels "a", "a/b" and "a/b/c". A leading slash gives an empty level
    // at 0, and a doubled or trailing slash gives a level ending in '/'; both are skipped.
    if (end < full.size() && full[end] != '/') continue;
    const std::string level = full.substr(0, end);
    if (level.empty() || level.back() == '/' || isDirectory(level)) continue;
    // EEXIST for a directory means another creator made this level first, so that is accepted.
    if (::mkdir(level.c_str(), 0777) != 0 && !(errno == EEXIST && isDirectory(level))) return false;
  }
  return true;
}

bool RemoveDirectoryPath(std::string_view path) { return ::rmdir(std::string(path).c_str()) == 0; }

int ChangeCurrentDirectory(std::string_view path) { return ::chdir(std::string(path).c_str()) == 0 ? 0 : -1; }

bool RemoveFile(std::string_view name) { return ::unlink(std::string(name).c_str()) == 0; }

bool CopyFileWithStatus(std::string_view src, std::string_view dst) {
  UniqueFd in(::open(std::string(src).c_str(), O_RDONLY | O_CLOEXEC));
  struct stat from;
  if (!in.valid() || ::fstat(in.get(), &from) != 0) return false;
  // Not truncated at open: when both names lead to one file, truncating would destroy the source.
  UniqueFd out(::open(std::string(dst).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  struct stat to;
  if (!out.valid() || ::fstat(out.get(), &to) != 0) return false;
  // Both names reach the same inode, so the copy is refused before ftruncate could empty the
  // source.
  if (from.st_dev == to.st_dev && from.st_ino == to.st_ino) return false;
  if (::ftruncate(out.get(), 0) != 0 || !copyContent(in.get(), out.get())) return false;
  // Times are set after the content is written, since writing would change the modification time
  // again.
  const std::array<timespec, 2> times{from.st_atim, from.st_mtim};
  if (::fchmod(out.get(), from.st_mode & 07777) != 0 || ::futimens(out.get(), times.data()) != 0) return false;
  return out.close();
}

bool TrimFileToTail(std::string_view path, uint32_t keep) {
  UniqueFd file(::open(std::string(path).c_str(), O_RDWR | O_CLOEXEC));
  struct stat st;
  if (!file.valid() || ::fstat(file.get(), &st) != 0) return false;
  const off_t length = st.st_size;
  // A file no longer than keep is left alone. With keep 0, start is length, nothing is copied and
  // the file is truncated to empty.
  if (length <= static_cast<off_t>(keep)) return true;
  const off_t start = keep == 0 ? length : tailStart(file.get(), length, keep);
  if (start < 0) return false;
  // Moves the tail to the front block by block; every block is read before it is written, and
  // writing stays behind reading, so nothing is overwritten before it has been copied.
  std::vector<char> block(kTrimBlock);
  off_t written = 0;
  for (off_t pos = start; pos < length;) {
    const ssize_t n = readAt(file.get(), block.data(), block.size(), pos);
    if (n < 0) return false;
    if (n == 0) break;
    if (!writeAll(file.get(), block.data(), static_cast<size_t>(n), written)) return false;
    pos += n;
    written += n;
  }
  // Example: length 100 and start 76 move 24 bytes to offset 0, and the file is cut to 24 bytes.
  return ::ftruncate(file.get(), written) == 0 && file.close();
}

// Reads up to kFormatLimit bytes at once, takes the text before the first CR, LF or FF, then seeks
// back over the unused bytes. Returns the bytes consumed including the line end, so an empty line
// gives 1 and only end of input or a null file gives 0. Example: "ab\r\ncd" sets line to "ab",
// consumes 4 and seeks back 2.
int ReadTextLine(std::FILE* file, std::string& line) {
  line.clear();
  if (file == nullptr) return 0;
  std::array<char, kFormatLimit> buffer;
  const size_t n = std::fread(buffer.data(), 1, buffer.size(), file);
  if (n == 0) return 0;
  size_t end = 0;
  while (end < n && buffer[end] != '\r' && buffer[end] != '\n' && buffer[end] != '\f') ++end;
  line.assign(buffer.data(), end);
  // A line longer than the buffer is returned in pieces, one per call.
  if (end == n) return static_cast<int>(n);  // no line end within the limit: the piece is a line
  size_t consumed = end + 1;
  if (buffer[end] == '\r' && consumed < n && buffer[consumed] == '\n') ++consumed;
  std::fseek(file, -static_cast<long>(n - consumed), SEEK_CUR);
  if (buffer[end] == '\r' && consumed == n) {
    // The CR was the last byte read: its LF, if any, belongs to this line too.
    const int next = std::fgetc(file);
    if (next == '\n') {
      ++consumed;
    } else if (next != EOF) {
      std::ungetc(next, file);
    }
  }
  return static_cast<int>(consumed);
}

int WriteFormatted(std::FILE* file, const char* fmt, ...) {
  if (file == nullptr) return 0;
  va_list args;
  va_start(args, fmt);
  const std::string text = FormatStringV(fmt, args);
  va_end(args);
  // A short write returns 0 even when part of the text was written.
  if (std::fwrite(text.data(), 1, text.size(), file) != text.size()) return 0;
  return static_cast<int>(text.size());
}

std::string GetTempDirectory() {
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
  if (dir.back() != '/') dir += '/';
  return dir;
}

std::string GetCurrentDirectoryText() {
  std::vector<char> buffer(256);
  // The buffer doubles (256, 512, ...) while getcwd reports ERANGE; any other error gives an empty
  // text.
  while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
    if (errno != ERANGE) return {};
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

// Purely textual: a relative path is joined to the current directory, empty and "." parts are
// dropped, and ".." drops the previous part (at the root, nothing). Links are not resolved.
// Example: "/a/./b/../c" keeps "a" and "c" and gives "/a/c"; "/.." gives "/".
std::string GetFullPath(std::string_view path) {
  std::string text = BackslashesToSlashes(path);
  if (text.empty() || text.front() != '/') {
    const std::string cwd = GetCurrentDirectoryText();
    if (cwd.empty()) return {};
    text = cwd + "/" + text;
  }
  std::vector<std::string> parts;
  size_t begin = 0;
  // Because the condition is <=, the piece after the last slash is handled; begin then becomes
  // size + 1, which ends the loop.
  while (begin <= text.size()) {
    size_t end = text.find('/', begin);
    if (end == std::string::npos) end = text.size();
    const std::string part = text.substr(begin, end - begin);
    if (part == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    begin = end + 1;
  }
  std::string full;
  for (const std::string& part : parts) full += "/" + part;
  return full.empty() ? "/" : full;
}

// The name is at most four characters of prefix, the thread id as 8 hex digits, a 4-digit counter
// and the optional extension. Example: prefix "logfile", thread 0x1A2B and ext "tmp" try
// "logf00001A2B0000.tmp" first. Empty when all 10000 counters are taken.
std::string MakeUniqueFileName(std::string_view dir, std::string_view prefix, std::string_view ext) {
  std::string base = dir.empty() ? GetTempDirectory() : std::string(dir);
  if (!base.empty() && !isSeparator(base.back())) base += '/';
  base += prefix.substr(0, 4);
  base += FormatString("%08X", static_cast<unsigned>(::gettid()));
  for (int n = 0; n <= 9999; ++n) {
    // Anything of that name counts as taken, a directory too.
    std::string candidate = base + FormatString("%04d", n);
    if (!ext.empty()) {
      candidate += '.';
      candidate += ext;
    }
    if (!pathExists(candidate)) return candidate;
  }
  return {};
}

// Tries 8-digit hex counters from 00000000 upward and returns the first free one; out holds its
// path. When the counter wraps back to 0, the result is 0 with out empty, which differs from a
// success at counter 0 only by the empty out.
int32_t MakeNumberedFileName(std::string_view dir, std::string_view ext, std::string& out) {
  out.clear();
  std::string base(dir);
  if (!base.empty() && !isSeparator(base.back())) base += '/';
  uint32_t counter = 0;
  do {
    std::string candidate = base + FormatString("%08X", static_cast<unsigned>(counter));
    if (!ext.empty()) {
      candidate += '.';
      candidate += ext;
    }
    if (!pathExists(candidate)) {
      out = std::move(candidate);
      return static_cast<int32_t>(counter);
    }
  } while (++counter != 0);
  return 0;
}
