#include "core/log_mirror.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/clock.h"
#include "platform/text.h"

namespace core {

namespace {

constexpr int kExitWaitMs = 1000;

std::string formatLine(uint32_t attribute, std::string_view text) {
  char head[16];
  std::snprintf(head, sizeof head, "%08X\t", attribute);
  return head + platform::cp1252ToUtf8(text) + "\n";
}

}  // namespace

LogMirror::LogMirror() {
  const char* target = std::getenv("KESTROVA_LOG_MIRROR");
  if (target == nullptr || *target == '\0') return;
  if (std::strcmp(target, "-") == 0) {
    std::fflush(stdout);
    fd_ = STDOUT_FILENO;
    struct stat info {};
    if (::fstat(fd_, &info) == 0 && (S_ISFIFO(info.st_mode) || S_ISCHR(info.st_mode))) {
      // A file description of our own, so that not blocking stays ours and never reaches the
      // shell or the other programs that share stdout.
      owned_.reset(::open("/proc/self/fd/1", O_WRONLY | O_NONBLOCK | O_CLOEXEC));
      if (owned_) fd_ = owned_.get();
    }
    return;
  }
  path_ = target;
  // Lines before a FIFO's first reader count as dropped, as those after a reader left.
  if (!openPath(true)) readerGone_ = true;
}

bool LogMirror::openPath(bool create) {
  lastTry_ = platform::tickCount();
  // O_NONBLOCK: a FIFO without a reader fails here (ENXIO) instead of holding the window thread.
  // Only the first open creates the file: a log shipper that removes its FIFO to make it anew
  // must not find a plain file in its place.
  const int flags = O_WRONLY | O_APPEND | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (create ? O_CREAT : 0);
  owned_.reset(::open(path_.c_str(), flags, 0666));
  fd_ = owned_.get();
  return isOpen();
}

void LogMirror::retry() {
  if (path_.empty() || platform::tickCount() - lastTry_ < kRetryMs) return;
  openPath(false);
}

LogMirror::~LogMirror() {
  const uint32_t start = platform::tickCount();
  while (isOpen() && !waiting_.empty()) {
    const uint32_t elapsed = platform::tickCount() - start;
    if (elapsed >= kExitWaitMs) break;
    pollfd ready{fd_, POLLOUT, 0};
    if (::poll(&ready, 1, static_cast<int>(kExitWaitMs - elapsed)) < 0 && errno != EINTR) break;
    flush();
  }
}

void LogMirror::close() {
  owned_.reset();
  fd_ = -1;
  // Whatever waited is lost with the reader, a line cut short included.
  dropped_ += static_cast<uint64_t>(std::count(waiting_.begin(), waiting_.end(), '\n'));
  waiting_.clear();
  readerGone_ = true;
  lastTry_ = platform::tickCount();
}

bool LogMirror::flush() {
  size_t taken = 0;
  while (taken < waiting_.size()) {
    const ssize_t n = ::write(fd_, waiting_.data() + taken, waiting_.size() - taken);
    if (n > 0) {
      taken += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      break;  // the reader is behind: the rest waits for the next line
    } else {
      waiting_.erase(0, taken);
      close();
      return false;
    }
  }
  waiting_.erase(0, taken);
  return true;
}

void LogMirror::write(uint32_t attribute, std::string_view text) {
  if (!isOpen()) retry();
  if (!isOpen() || !flush() || waiting_.size() >= kMaxWaiting) {
    if (isEnabled()) ++dropped_;
    return;
  }
  if (dropped_ > 0) {  // where the gap is
    waiting_ += formatLine(0, "[log mirror: " + std::to_string(dropped_) + " lines dropped, " +
                                  (readerGone_ ? "it had no reader]" : "its reader did not keep up]"));
    dropped_ = 0;
    readerGone_ = false;
  }
  waiting_ += formatLine(attribute, text);
  flush();
}

}  // namespace core
