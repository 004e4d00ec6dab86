/*
 * Formats each event log entry in a fixed stack buffer and either sends it as one datagram to the
 * syslog socket or, while an EventLogCapture lives, appends it as a line to a file, chosen by an
 * atomic flag, with no allocation on either path.
 */
#include "platform/eventlog.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace platform {
namespace {

constexpr size_t kCapturePathMax = 4096;
// Fixed storage rather than std::string, so writeCapture reads it without allocating; an over-long
// path is cut to 4095 bytes.
char capturePath[kCapturePathMax];
std::atomic<bool> capturing{false};

// Appends to a fixed buffer without formatting functions, which are not signal-safe.
class Line {
 public:
  void add(const char* text) {
    while (text && *text) put(*text++);
  }
  // Digits come out lowest first and are written back reversed: 100 gives '0','0','1', written as
  // "100"; zero still yields "0".
  void add(uint32_t value) {
    char digits[10];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value);
    while (n) put(digits[--n]);
  }
  // Bytes past the 8192 held are dropped, so an overlong entry is cut, possibly losing its final
  // newline.
  void put(char c) {
    if (size_ < sizeof buffer_) buffer_[size_++] = c;
  }
  const char* data() const { return buffer_; }
  size_t size() const { return size_; }

 private:
  char buffer_[8192];
  size_t size_ = 0;
};

int severity(EventType type) {
  switch (type) {
    case EventType::Error: return 3;
    case EventType::Warning: return 4;
    case EventType::Information: return 6;
  }
  return 3;
}

void writeCapture(const char* source, EventType type, uint16_t category, uint32_t eventId, const char* message) {
  Line line;
  line.add(source);
  line.put('\t');
  line.add(static_cast<uint32_t>(type));
  line.put('\t');
  line.add(category);
  line.put('\t');
  line.add(eventId);
  line.put('\t');
  for (const char* p = message; p && *p; ++p) {
    if (*p == '\r') {
      line.add("\\r");
    } else if (*p == '\n') {
      line.add("\\n");
    } else {
      line.put(*p);
    }
  }
  line.put('\n');
  // Reopened per entry with O_APPEND so each line lands at the end in one write, even from forked
  // children; O_NOFOLLOW refuses a symlink at the path.
  const int fd = ::open(capturePath, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t n = ::write(fd, line.data(), line.size());
  ::close(fd);
}

void writeSyslog(const char* source, EventType type, uint16_t category, uint32_t eventId, const char* message) {
  Line line;
  line.put('<');
  // The priority is facility times 8 plus severity: a Warning gives 1<<3|4 = 12, sent as "<12>".
  line.add(static_cast<uint32_t>(1 << 3 | severity(type)));  // facility "user"
  line.put('>');
  const char* slash = source ? std::strrchr(source, '/') : nullptr;
  line.add(slash ? slash + 1 : (source && *source ? source : "Application"));
  line.put('[');
  line.add(static_cast<uint32_t>(::getpid()));
  line.add("]: event ");
  line.add(eventId);
  line.add(" category ");
  line.add(category);
  line.add(": ");
  for (const char* p = message; p && *p; ++p) line.put(*p == '\r' || *p == '\n' ? ' ' : *p);
  const int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::strcpy(addr.sun_path, "/dev/log");
  ::sendto(fd, line.data(), line.size(), MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  ::close(fd);
}

}  // namespace

void reportEvent(const char* source, EventType type, uint16_t category, uint32_t eventId, const char* message) {
  if (capturing.load()) {
    writeCapture(source, type, category, eventId, message);
  } else {
    writeSyslog(source, type, category, eventId, message);
  }
}

EventLogCapture::EventLogCapture(const std::string& path) {
  const size_t n = std::min(path.size(), kCapturePathMax - 1);
  std::memcpy(capturePath, path.data(), n);
  capturePath[n] = '\0';
  // Stored after the path is copied, so a reader that sees true also sees the whole path.
  capturing.store(true);
}

EventLogCapture::~EventLogCapture() { capturing.store(false); }

}  // namespace platform
