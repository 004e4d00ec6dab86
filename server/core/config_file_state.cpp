#include "core/config_file_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>
#include <vector>

#include "foundation/profile.h"

namespace core {
namespace {

// Bytes that no text file holds: control characters other than TAB, LF, VT, FF, CR and the end
// mark 0x1A that old editors left at the end.
bool isForeignByte(unsigned char c) {
  return c < 0x20 && c != '\t' && c != '\n' && c != '\v' && c != '\f' && c != '\r' && c != 0x1A;
}

bool hasUtf16Mark(std::string_view bytes) {
  return bytes.size() >= 2 && ((bytes[0] == '\xFF' && bytes[1] == '\xFE') || (bytes[0] == '\xFE' && bytes[1] == '\xFF'));
}

// True when some line holds more than blanks or a comment.
bool hasContent(std::string_view bytes) {
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    const std::string_view line = bytes.substr(start, end - start);
    const size_t first = line.find_first_not_of(" \t\r\v\f\x1A");
    if (first != std::string_view::npos && line[first] != ';') return true;
    start = end + 1;
  }
  return false;
}

ConfigFileState state(ConfigFileState::Kind kind, std::string detail = {}) { return {kind, std::move(detail)}; }

}  // namespace

ConfigFileState InspectConfigFile(const std::string& path) {
  using Kind = ConfigFileState::Kind;
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return state(Kind::kMissing);
    return state(Kind::kUnreadable, std::strerror(errno));
  }
  struct stat st {};
  std::string bytes;
  int readError = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) {
        bytes.append(buffer, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        readError = n < 0 ? errno : 0;
        break;
      }
    }
  }
  ::close(fd);
  if (S_ISDIR(st.st_mode)) return state(Kind::kFolder);
  if (!S_ISREG(st.st_mode)) return state(Kind::kNotAFile);
  if (readError != 0) return state(Kind::kUnreadable, std::strerror(readError));
  const bool utf16 = hasUtf16Mark(bytes);
  if (!utf16 && !hasContent(bytes)) return state(Kind::kRead);
  // The sections as the profile engine reads them, with its own rules for encodings.
  std::vector<std::string> sections;
  CProfile profile(path.c_str());
  if (profile.GetSectionNames(sections) > 0) return state(Kind::kRead);
  if (!utf16) {
    for (const char c : bytes)
      if (isForeignByte(static_cast<unsigned char>(c))) return state(Kind::kNotText);
  }
  return state(utf16 && bytes.size() <= 2 ? Kind::kRead : Kind::kNoSection);
}

}  // namespace core
