// The log mirror on a pipe or FIFO whose reader does not read: the window thread is never held,
// and the reader learns how many lines it missed once it catches up.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/log_mirror.h"
#include "platform/clock.h"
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

// A log shipper reading the mirror's FIFO that starts late, goes away and comes back: nothing
// holds the caller, the mirror looks for a reader again once a second, and the lines after the
// shipper's return arrive, led by a note of how many it missed.
TEST(LogMirror, AFifoIsOpenedAgainWhenItsReaderComesBack) {
  ::signal(SIGPIPE, SIG_IGN);  // as the programs have it
  platform::FakeTickSource ticks(5000);
  const auto fifo = std::filesystem::temp_directory_path() / ("mirror-fifo-" + std::to_string(::getpid()));
  std::filesystem::remove(fifo);
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  const auto openReader = [&] { return platform::UniqueFd(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)); };
  const auto note = [](int lines) {
    return "00000000\t[log mirror: " + std::to_string(lines) + " lines dropped, it had no reader]\n";
  };
  {
    MirrorTarget target(fifo.string());
    core::LogMirror mirror;  // a blocking open would wait here for a reader that never comes
    EXPECT_FALSE(mirror.isOpen());
    EXPECT_TRUE(mirror.isEnabled());
    mirror.write(0, "before any reader");

    platform::UniqueFd reader = openReader();
    ticks.advance(core::LogMirror::kRetryMs - 1);
    mirror.write(0, "too soon to look again");
    EXPECT_EQ("", readAll(reader.get()));
    ticks.advance(1);
    mirror.write(0xFF, "first read");
    EXPECT_EQ(note(2) + "000000FF\tfirst read\n", readAll(reader.get()));

    // The shipper restarts: the lines meanwhile are counted, the ones after its return arrive.
    reader.reset();
    mirror.write(0, "gone 1");
    EXPECT_FALSE(mirror.isOpen());
    mirror.write(0, "gone 2");
    reader = openReader();
    mirror.write(0, "back, not yet looked for");
    ticks.advance(core::LogMirror::kRetryMs);
    mirror.write(0x8000, "after the return");
    mirror.write(0x8000, "and on");
    EXPECT_EQ(note(3) + "00008000\tafter the return\n00008000\tand on\n", readAll(reader.get()));

    // A shipper that makes its FIFO anew finds no plain file in its place.
    reader.reset();
    std::filesystem::remove(fifo);
    mirror.write(0, "no FIFO");
    ticks.advance(core::LogMirror::kRetryMs);
    mirror.write(0, "still none");
    EXPECT_FALSE(std::filesystem::exists(fifo));
    ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
    reader = openReader();
    ticks.advance(core::LogMirror::kRetryMs);
    mirror.write(0, "new FIFO");
    EXPECT_EQ(note(2) + "00000000\tnew FIFO\n", readAll(reader.get()));
  }
  std::filesystem::remove(fifo);
}

}  // namespace
