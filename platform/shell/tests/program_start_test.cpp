/*
 * Tests splitting, lookup and detached starts. The last test has a shell report its environment,
 * folder, session and input through an inherited pipe.
 */
#include "platform/program_start.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/unique_fd.h"
#include "shell_folder_fixture.h"

namespace {

using platform::findProgram;
using platform::splitCommandLine;
using platform::StartOptions;
using platform::startDetached;
using platform::UniqueFd;

TEST(SplitCommandLine, GroupsQuotedArguments) {
  const std::vector<std::string> expected{"/opt/a b/server", "--journal", "x", ""};
  EXPECT_EQ(expected, splitCommandLine("\"/opt/a b/server\"  --journal\tx \"\""));
  EXPECT_TRUE(splitCommandLine("  ").empty());
  // Quotes inside a word join its parts, and a backslash is an ordinary character.
  EXPECT_EQ(splitCommandLine("a\"b c\"d C:\\x"), (std::vector<std::string>{"ab cd", "C:\\x"}));
}

using ProgramStart = ShellFolderTest;

TEST_F(ProgramStart, FindsBareNamesInTheFolderThenOnPath) {
  std::filesystem::create_directory(folder_ + "/dir");
  ::setenv("PATH", ("/nonexistent::" + folder_).c_str(), 1);
  struct Case {
    std::string name, folder, expected;
  } cases[] = {
      {"run.sh", "", folder_ + "/run.sh"},              // on PATH
      {"run.sh", "/nonexistent", folder_ + "/run.sh"},  // not in the folder: PATH
      {"notes.txt", folder_, folder_ + "/notes.txt"},   // the folder's file, executable or not
      {"notes.txt", "", ""},                            // PATH takes only executables
      {"dir", "", ""},                                  // ... and no folders
      {"./x/y", folder_, "./x/y"},                      // a name with "/" is taken as it is
      {"", "", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(findProgram(c.name, c.folder), c.expected) << c.name << " in " << c.folder;
  ::setenv("PATH", ":", 1);  // empty entries are the current folder
  const auto here = std::filesystem::current_path();
  std::filesystem::current_path(folder_);
  // The empty entry gives ".", so the result stays relative.
  EXPECT_EQ(findProgram("run.sh"), "./run.sh");
  std::filesystem::current_path(here);
}

TEST_F(ProgramStart, ReportsWhyAProgramCannotStart) {
  EXPECT_EQ(startDetached({}), EINVAL);
  EXPECT_EQ(startDetached({""}), ENOENT);
  EXPECT_EQ(startDetached({"no-such-program-here"}), ENOENT);
  EXPECT_EQ(startDetached({folder_ + "/notes.txt"}), EACCES);
  StartOptions elsewhere;
  elsewhere.folder = folder_ + "/missing";
  // chdir to the missing folder fails in the program process, and its ENOENT comes back.
  EXPECT_EQ(startDetached({folder_ + "/run.sh"}, elsewhere), ENOENT);
  EXPECT_EQ(startDetached({folder_ + "/run.sh"}), 0);
  errno = 0;
  // The intermediate process was reaped and the program belongs to init, so no child remains to
  // wait for.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "no child of ours is left";
  EXPECT_EQ(errno, ECHILD);
}

// The program runs in its folder, in a session of its own, reads nothing from our input, sees
// the environment given and writes to the one descriptor it was given.
TEST_F(ProgramStart, TheProgramRunsDetachedWithTheGivenEnvironmentAndDescriptor) {
  int ends[2];
  ASSERT_EQ(::pipe2(ends, O_CLOEXEC), 0);
  const UniqueFd readEnd(ends[0]);
  UniqueFd writeEnd(ends[1]);
  ::setenv("PROGRAM_START_X", "ours", 1);
  StartOptions options;
  options.folder = folder_;
  // REPORT_FD tells the script which number the pipe has; inheritFd keeps it open across exec
  // although it was made close-on-exec.
  options.environment = {"PROGRAM_START_X=given", "REPORT_FD=" + std::to_string(writeEnd.get())};
  options.inheritFd = writeEnd.get();
  const std::string script =
      "echo \"$PROGRAM_START_X|$(pwd)|$(cut -d' ' -f6 /proc/$$/stat)|$$|$(cat)\" >&$REPORT_FD";
  ASSERT_EQ(startDetached({"/bin/sh", "-c", script}, options), 0);
  ::unsetenv("PROGRAM_START_X");
  // Closing our write end lets the read loop end once the program exits; poll waits at most 10
  // seconds each time.
  writeEnd.reset();
  std::string report;
  char buffer[256];
  pollfd pfd{readEnd.get(), POLLIN, 0};
  while (::poll(&pfd, 1, 10000) > 0) {
    const ssize_t n = ::read(readEnd.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    report.append(buffer, static_cast<size_t>(n));
  }
  std::vector<std::string> fields;
  // Splitting at bars with "<=" keeps a trailing field; the report has four bars, so it gives five
  // fields.
  for (size_t at = 0; at <= report.size();) {
    const size_t bar = std::min(report.find('|', at), report.size());
    fields.push_back(report.substr(at, bar - at));
    at = bar + 1;
  }
  ASSERT_EQ(fields.size(), 5u) << report;
  EXPECT_EQ(fields[0], "given");
  EXPECT_EQ(fields[1], folder_);
  EXPECT_NE(fields[2], std::to_string(::getsid(0))) << "a session of its own";
  // The session id differs from the program's pid because the intermediate process, not the
  // program, called setsid.
  EXPECT_NE(fields[2], fields[3]) << "not its leader, so it can never take a controlling terminal";
  // echo ends the line, so an empty input leaves only the newline.
  EXPECT_EQ(fields[4], "\n") << "its input is empty";
}

}  // namespace
