/*
 * Death tests for the crash handler: each body runs in a child process that installs a handler and
 * then faults, aborts, terminates, exits or writes dumps by hand. The parent then inspects what
 * the child left behind: the dump file in the temporary folder and the lines of the event-log
 * capture. The fixture sets TMPDIR, UTC and a fake clock so the dump name is fixed, and it starts
 * the capture before any child runs. Because every child appends to the same capture file, counts
 * in later checks include entries from earlier children of the same test.
 */
#include "foundation/crash_handler.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/testing/crash_triggers.h"
#include "platform/testing/temp_dir.h"

namespace {

using platform::testing::overflowStack;
using platform::testing::touch;

// An ifstream that failed to open yields no characters, so a missing file reads as an empty
// string.
std::string readFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Each case gets an empty temporary folder, an event-log capture file in it, UTC and the clock
// at 5 March 2026 14:07:09; the crashing code runs in a child process.
class CrashHandlerDeathTest : public ::testing::Test {
 protected:
  // tzset() must follow the TZ change so local-time conversions, and with them the dump file name,
  // use UTC. The capture is started only after the environment is in place.
  void SetUp() override {
    ::setenv("TMPDIR", folder_.c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    capture_.emplace(folder_ + "/events.log");
  }
  // The capture is stopped before the environment is restored.
  void TearDown() override {
    capture_.reset();
    ::unsetenv("TMPDIR");
    ::unsetenv("TZ");
    ::tzset();
  }
  // The handler name followed by the fake clock time as YYYYMMDD_HHMMSS, in UTC because of the
  // fixture's TZ.
  std::string dumpPath() const { return folder_ + "/Kestrova_20260305_140709.dmp"; }
  // Each event is one line, because line breaks inside the message are written as the literal
  // two-character sequences \r\n. Fields within a line are separated by tabs.
  std::vector<std::string> events() const {
    std::vector<std::string> lines;
    std::istringstream in(readFile(folder_ + "/events.log"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  platform::TempDir temp_{"crashhandler"};
  std::string folder_ = temp_.path().string();
  std::optional<platform::EventLogCapture> capture_;
  platform::FakeNow clock_{std::chrono::sys_days{std::chrono::year{2026} / 3 / 5} + std::chrono::hours{14} +
                           std::chrono::minutes{7} + std::chrono::seconds{9}};
};

TEST_F(CrashHandlerDeathTest, FaultLeavesDumpFileAndOneEventLogEntry) {
  EXPECT_EXIT(
      {
        CCrashHandler handler("Kestrova");
        handler.SetDumpFileName("");
        touch(0x10);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  // The dump must exist and be readable and writable by its owner only (mode 0600).
  struct stat st {};
  ASSERT_EQ(::stat(dumpPath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // Signal 11 is SIGSEGV on Linux, the signal raised by touch(0x10).
  EXPECT_NE(readFile(dumpPath()).find("Signal: 11\n"), std::string::npos);
  const auto lines = events();
  ASSERT_EQ(lines.size(), 1u);
  // The address is wherever the compiler put the store.
  const std::string prefix =
      "Kestrova\t1\t0\t0\t\\r\\nException code C0000005:Access violation.\\r\\n\\r\\nException at address ";
  const std::string suffix = ".\\r\\nSaved dump file to:\\r\\n" + dumpPath() + ".\\r\\n";
  const std::string& line = lines[0];
  ASSERT_TRUE(line.starts_with(prefix) && line.ends_with(suffix)) << line;
  // Whatever lies between the fixed prefix and suffix is the fault address, which must be at least
  // eight upper-case hex digits.
  const std::string address = line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
  EXPECT_TRUE(address.size() >= 8 && address.find_first_not_of("0123456789ABCDEF") == std::string::npos) << line;
}

TEST_F(CrashHandlerDeathTest, AbortReportsWithEventId200AndEndsBySignal) {
  // Even with the second constructor argument set, the child still dies by SIGABRT, so the handler
  // writes its dump and lets the signal end the process.
  EXPECT_EXIT(
      {
        CCrashHandler handler("Kestrova", true);
        handler.SetDumpFileName("");
        abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  EXPECT_TRUE(std::filesystem::exists(dumpPath()));
  EXPECT_EQ(events(), std::vector<std::string>{"Kestrova\t1\t0\t200\tSaved dump file to:\\r\\n" + dumpPath() + ".\\r\\n"});
}

TEST_F(CrashHandlerDeathTest, TerminateExitsNonZeroAfterExitDump) {
  // After std::terminate the child exits with code 3 rather than by a signal, and logs event id
  // 100.
  EXPECT_EXIT(
      {
        CCrashHandler handler("Kestrova", true);
        handler.SetDumpFileName("");
        std::terminate();
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EQ(events(), std::vector<std::string>{"Kestrova\t1\t0\t100\tSaved dump file to:\\r\\n" + dumpPath() + ".\\r\\n"});
}

TEST_F(CrashHandlerDeathTest, ExitDumpRunsAtExitUnlessCancelled) {
  // The handler is static because std::exit runs destructors of static objects but not of locals,
  // and the exit dump depends on that. The second child cancels the exit dump, so the shared
  // capture still holds one line.
  EXPECT_EXIT(
      {
        static CCrashHandler handler("Kestrova", true);
        handler.SetDumpFileName("");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(events().size(), 1u);
  EXPECT_TRUE(std::filesystem::exists(dumpPath()));
  EXPECT_EXIT(
      {
        static CCrashHandler handler("Kestrova", true);
        handler.CancelExitDump();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(CrashHandlerDeathTest, SecondDumpOverwritesFirstAndLinksAreNotFollowed) {
  const std::string target = folder_ + "/precious";
  std::ofstream(target) << "keep";
  const std::string link = folder_ + "/planted.dmp";
  std::filesystem::create_symlink(target, link);
  // _exit(0) skips exit-time handlers, so only the three explicit writes are logged. Writing twice
  // to the default name overwrites and logs "saved" twice. Naming a symlink fails with EEXIST, and
  // the file it points to keeps its content.
  EXPECT_EXIT(
      {
        CCrashHandler handler("Kestrova");
        handler.SetDumpFileName("");
        handler.WriteDumpNow();
        handler.WriteDumpNow();
        handler.SetDumpFileName(link.c_str());
        handler.WriteDumpNow();
        _exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_EQ(readFile(target), "keep");
  const std::string saved = "Kestrova\t1\t0\t0\tSaved dump file to:\\r\\n" + dumpPath() + ".\\r\\n";
  EXPECT_EQ(events(), (std::vector<std::string>{
                          saved, saved,
                          "Kestrova\t1\t0\t0\tFailed to create dump file (error " + std::to_string(EEXIST) +
                              ")\\r\\n" + link + ".\\r\\n"}));
}

// Someone who can write to the temporary folder creates the predictable name first, readable
// by them: the dump must not land in their file.
TEST_F(CrashHandlerDeathTest, FilePlantedAtTheDumpNameReceivesNothing) {
  // A pre-existing file at the dump name, even one writable by everyone, makes the handler report
  // EEXIST instead of writing into it.
  std::ofstream(dumpPath()) << "planted";
  ::chmod(dumpPath().c_str(), 0666);
  EXPECT_EXIT(
      {
        CCrashHandler handler("Kestrova");
        handler.SetDumpFileName("");
        touch(0x10);
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_EQ(readFile(dumpPath()), "planted");
  const auto lines = events();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Failed to create dump file (error " + std::to_string(EEXIST) + ")"), std::string::npos)
      << lines[0];
}

// Serial writers, socket and mail threads run beside the window thread: their crashes count too.
TEST_F(CrashHandlerDeathTest, StackOverflowOnAnotherThreadLeavesDumpAndEvent) {
  // The overflow runs on a second thread, so the handler must catch a SIGSEGV raised on a thread
  // whose own stack is exhausted and still write both the dump and the event.
  EXPECT_EXIT(
      {
        CCrashHandler handler("Kestrova");
        handler.SetDumpFileName("");
        std::thread([] { overflowStack(0); }).join();
      },
      ::testing::KilledBySignal(SIGSEGV), "");
  EXPECT_NE(readFile(dumpPath()).find("Signal: 11\n"), std::string::npos);
  const auto lines = events();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("Access violation"), std::string::npos) << lines[0];
  EXPECT_NE(lines[0].find("Saved dump file to:"), std::string::npos) << lines[0];
}

// Each byte is written as two upper-case hex digits and a space, then two spaces, then one
// character per byte, then \r\n, with no padding for short lines. Bytes from 0x20 to 0x7D are
// shown as themselves and all others as '.': {0x41,0x00,0x7E} gives "41 00 7E " + "  " + "A..".
TEST(FormatMemoryLine, ShowsHexThenPrintableCharacters) {
  auto repeat = [](const std::string& text, int times) {
    std::string out;
    while (times--) out += text;
    return out;
  };
  struct Case {
    std::vector<uint8_t> bytes;
    std::string line;
  } cases[] = {
      {{0x41, 0x00, 0x7E}, "41 00 7E   A..\r\n"},
      {{0x20, 0x7D, 0x1F, 0xFF}, "20 7D 1F FF    }..\r\n"},
      {{}, "  \r\n"},
      {std::vector<uint8_t>(16, 'a'), repeat("61 ", 16) + "  " + std::string(16, 'a') + "\r\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatMemoryLine(c.bytes), c.line);
}

}  // namespace
