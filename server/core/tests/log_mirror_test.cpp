// The log mirror on a pipe or FIFO whose reader does not read: the window thread is never held,
// and the reader learns how many lines it missed once it catches up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/log_mirror.h"
#include "platform/unique_fd.h"

namespace {

// $KESTROVA_LOG_MIRROR for the life of a test.
class MirrorTarget {
 public:
  explicit MirrorTarget(const std::string& target) { ::setenv("KESTROVA_LOG_MIRROR", target.c_str(), 1); }
  ~MirrorTarget() { ::unsetenv("KESTROVA_LOG_MIRROR"); }
};

std::string readAll(int fd) {
  std::string text;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

TEST(LogMirror, AReaderThatStopsHoldsNothingAndLearnsWhatItMissed) {
  int ends[2];
  ASSERT_EQ(0, ::pipe2(ends, O_CLOEXEC));
  platform::UniqueFd reader(ends[0]);
  platform::UniqueFd writer(ends[1]);
  ASSERT_EQ(0, ::fcntl(reader.get(), F_SETFL, O_NONBLOCK));
  // The pipe stands in for stdout, as for KESTROVA_LOG_MIRROR=-. No assertion may return
  // early while it does.
  std::fflush(stdout);
  const int savedStdout = ::dup(STDOUT_FILENO);
  ASSERT_GE(savedStdout, 0);
  ASSERT_GE(::dup2(writer.get(), STDOUT_FILENO), 0);
  bool open = false;
  bool stillOpen = false;
  std::string text;
  {
    MirrorTarget target("-");
    core::LogMirror mirror;
    open = mirror.isOpen();
    const std::string line(200, 'x');
    // Far more than the pipe and the waiting room hold: returns each time (a blocking write
    // would never come back, since nobody reads yet).
    const size_t lines = 2 * (core::LogMirror::kMaxWaiting + 65536) / line.size();
    for (size_t i = 0; i < lines; ++i) mirror.write(0x8000, line);
    stillOpen = mirror.isOpen();
    // The reader catches up while lines go on coming.
    for (int i = 0; i < 100; ++i) {
      text += readAll(reader.get());
      mirror.write(0xFF, "after");
    }
    text += readAll(reader.get());
  }
  ::dup2(savedStdout, STDOUT_FILENO);
  ::close(savedStdout);
  ASSERT_TRUE(open);
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(0u, text.find("00008000\t" + std::string(200, 'x') + "\n"));
  // Whole lines up to the gap, the note in its place, then every line that came after it.
  const std::string line = "00008000\t" + std::string(200, 'x') + "\n";
  const std::string after = "000000FF\tafter\n";
  const auto note = text.find("00000000\t[log mirror: ");
  ASSERT_NE(std::string::npos, note);
  EXPECT_EQ(0u, note % line.size());
  const auto noteEnd = text.find(" lines dropped, its reader did not keep up]\n", note);
  ASSERT_NE(std::string::npos, noteEnd);
  const auto rest = noteEnd + std::string(" lines dropped, its reader did not keep up]\n").size();
  std::string expectedRest;
  for (int i = 0; i < 100; ++i) expectedRest += after;
  EXPECT_EQ(expectedRest, text.substr(rest));
  EXPECT_EQ(std::string::npos, text.find("[log mirror", noteEnd));  // one gap, one note
}

TEST(LogMirror, AFifoWithoutAReaderNeitherHoldsTheStartNorMirrors) {
  const auto fifo = std::filesystem::temp_directory_path() / ("mirror-fifo-" + std::to_string(::getpid()));
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  {
    MirrorTarget target(fifo.string());
    core::LogMirror mirror;  // a blocking open would wait here for a reader that never comes
    EXPECT_FALSE(mirror.isOpen());
    mirror.write(0, "nobody reads this");
  }
  std::filesystem::remove(fifo);
}

}  // namespace
