#include "isdnctl/trace_window.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <vector>

#include "capi_fixture.h"
#include "foundation/testing/trace_mask.h"
#include "isdnctl/capi_session.h"

extern char** environ;

namespace quandel {
namespace {

using testing::CapiFixture;

// The small recording window, run as its own process in this test's namespace: it answers the
// mask queries with the mask given and writes down everything else it receives.
class RecordingWindow {
 public:
  explicit RecordingWindow(uint32_t mask, int textResult = 1) {
    file_ = "/tmp/quandel-trace-" + std::to_string(::getpid()) + "-" + std::to_string(++count_) + ".txt";
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string maskText = std::to_string(mask);
    const std::string resultText = std::to_string(textResult);
    char* argv[] = {const_cast<char*>(TRACE_RECORDER_PATH), const_cast<char*>(maskText.c_str()),
                    const_cast<char*>(file_.c_str()), const_cast<char*>(resultText.c_str()), nullptr};
    if (posix_spawn(&pid_, TRACE_RECORDER_PATH, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // The window exists once the recorder says so.
    pollfd entry{out[0], POLLIN, 0};
    char ready[16] = {};
    if (pid_ > 0 && ::poll(&entry, 1, 5000) == 1) ready_ = ::read(out[0], ready, sizeof ready - 1) > 0;
    ::close(out[0]);
  }
  ~RecordingWindow() {
    stop();
    ::unlink(file_.c_str());
  }
  bool ready() const { return ready_; }
  // A viewer whose process is stopped, and goes on again.
  void stopProcess() { ::kill(pid_, SIGSTOP); }
  void continueProcess() { ::kill(pid_, SIGCONT); }

  // Closes the window and returns what it received, one line per message.
  std::vector<std::string> stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGCONT);
      ::kill(pid_, SIGTERM);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
    std::vector<std::string> lines;
    std::ifstream in(file_);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

 private:
  static inline int count_ = 0;
  std::string file_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

bool contains(const std::vector<std::string>& lines, const std::string& line) {
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// The client never waits for the viewer: the mask comes with its answer to a query, a moment
// after the first call. Asks until it is want (at most 5 s).
uint32_t answeredMask(uint32_t want) {
  return foundation::testing::awaitTraceMask(TraceWindowQuery, want);
}

class TraceWindow : public CapiFixture {};

TEST_F(TraceWindow, WithoutAViewerNothingIsSent) {
  EXPECT_EQ(TraceWindowQuery(), 0u);
  ASSERT_TRUE(TraceWindowFlush(5000));  // the query found no viewer
  EXPECT_EQ(TraceWindowQuery(), 0u);
  TraceWindowLevel(kTraceCategoryIsdn);
  TraceWindowPrintf("CAPI:%s\n", "nobody");
  TraceWindowByte(true, 0x41);
  ASSERT_TRUE(TraceWindowFlush(5000));
  // A viewer that starts later sees none of it.
  RecordingWindow viewer(kTraceMaskIsdn);
  ASSERT_TRUE(viewer.ready());
  EXPECT_TRUE(viewer.stop().empty());
}

TEST_F(TraceWindow, CapiLinesReachTheViewerInAnotherProcess) {
  RecordingWindow viewer(kTraceMaskIsdn);
  ASSERT_TRUE(viewer.ready());
  ASSERT_EQ(answeredMask(kTraceMaskIsdn), kTraceMaskIsdn);
  {
    CCapiSession session;
    ASSERT_TRUE(session.Register(1, -1));
    ASSERT_TRUE(session.ListenOn());
    const uint8_t truncated[] = {13, 0, 1, 0, CAPI_INFO, CAPI_IND, 1, 0, 1, 1, 0, 0, 0x34};
    capi_standin_queue_bytes(truncated, sizeof truncated);
    const uint8_t releaseCut[] = {13, 0, 1, 0, CAPI_DISCONNECT, CAPI_IND, 2, 0, 1, 1, 0, 0, 0x34};
    capi_standin_queue_bytes(releaseCut, sizeof releaseCut);
    session.Poll();
  }
  ASSERT_TRUE(TraceWindowFlush(5000));
  const auto lines = viewer.stop();
  EXPECT_TRUE(contains(lines, "level 32"));
  EXPECT_TRUE(contains(lines, "text CAPI_LISTEN_REQ[-1] (1)\\n"));
  EXPECT_TRUE(contains(lines, "text CAPI_LISTEN_CONF[-1] (1)\\n"));
  EXPECT_TRUE(contains(lines, "text CAPI:dropped message from the driver (08/82, length 13: parameters missing)\\n"));
  EXPECT_TRUE(contains(lines, "text CAPI:04/82, length 13: parameters missing; taken as the release of its call\\n"));
  // Each line is led by its category.
  const auto request = std::find(lines.begin(), lines.end(), "text CAPI_LISTEN_REQ[-1] (1)\\n");
  ASSERT_NE(request, lines.begin());
  EXPECT_EQ(*(request - 1), "level 32");
}

TEST_F(TraceWindow, AViewerThatDoesNotAskForCapiLinesGetsNone) {
  RecordingWindow viewer(kTraceMaskData);
  ASSERT_TRUE(viewer.ready());
  ASSERT_EQ(answeredMask(kTraceMaskData), kTraceMaskData);
  {
    CCapiSession session;
    ASSERT_TRUE(session.Register(1, -1));
    ASSERT_TRUE(session.ListenOn());
  }
  ASSERT_TRUE(TraceWindowFlush(5000));
  EXPECT_TRUE(viewer.stop().empty());
}

TEST_F(TraceWindow, AViewerThatAnswersTheBlockWithZeroGetsTheTextCharacterByCharacter) {
  RecordingWindow viewer(kTraceMaskIsdn, 0);
  ASSERT_TRUE(viewer.ready());
  EXPECT_EQ(answeredMask(kTraceMaskIsdn), kTraceMaskIsdn);
  TraceWindowText("ok");
  ASSERT_TRUE(TraceWindowFlush(5000));
  const std::vector<std::string> expected = {"text ok", "char 111", "char 107"};
  EXPECT_EQ(viewer.stop(), expected);
}

TEST_F(TraceWindow, BytesAndCategoriesGoAsCommands) {
  RecordingWindow viewer(kTraceMaskData);
  ASSERT_TRUE(viewer.ready());
  EXPECT_EQ(answeredMask(kTraceMaskData), kTraceMaskData);
  TraceWindowByte(false, 0x0D);
  TraceWindowByte(true, 0xFF);
  TraceWindowLevel(32);
  TraceWindowPrintf("%0*d", 5000, 0);  // cut to 3999 characters
  ASSERT_TRUE(TraceWindowFlush(5000));
  const auto lines = viewer.stop();
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "byte 0 13");
  EXPECT_EQ(lines[1], "byte 1 255");
  EXPECT_EQ(lines[2], "level 32");
  EXPECT_EQ(lines[3], "text " + std::string(kTraceWindowPrintfLimit - 1, '0'));
}

// A stopped viewer never holds the caller (the gateway's window thread): every call returns at
// once, what does not fit is dropped, and the viewer, once it goes on, gets one line saying what
// it missed before the lines that follow.
TEST_F(TraceWindow, AStoppedViewerHoldsNobodyAndHearsWhatItMissedOnceItGoesOn) {
  RecordingWindow viewer(kTraceMaskIsdn);
  ASSERT_TRUE(viewer.ready());
  ASSERT_EQ(answeredMask(kTraceMaskIsdn), kTraceMaskIsdn);
  viewer.stopProcess();
  // 2,000 lines, each with its query and category, as the control traces them. A caller that
  // waited for the viewer would wait 2 s for each message until the viewer goes on.
  const auto started = std::chrono::steady_clock::now();
  for (int i = 0; i < 2000; ++i) {
    if ((TraceWindowQuery() & kTraceMaskIsdn) == 0) continue;
    TraceWindowLevel(kTraceCategoryIsdn);
    TraceWindowPrintf("line %d\n", i);
  }
  for (int i = 0; i < 10; ++i) TraceWindowByte(false, 0x30);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
  ASSERT_TRUE(TraceWindowFlush(10000));  // the thread has given up on what waited
  viewer.continueProcess();
  EXPECT_EQ(answeredMask(kTraceMaskIsdn), kTraceMaskIsdn);
  ASSERT_TRUE(TraceWindowFlush(5000));
  TraceWindowText("after\n");
  ASSERT_TRUE(TraceWindowFlush(5000));
  const auto lines = viewer.stop();
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "text after\\n");
  const auto marker = std::find_if(lines.begin(), lines.end(),
                                   [](const std::string& line) { return line.starts_with("text *** trace: "); });
  ASSERT_NE(marker, lines.end()) << "no marker line";
  EXPECT_NE(marker->find(" data bytes dropped while the viewer did not answer ***"), std::string::npos) << *marker;
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("text ***"); }), 1);
  // Only lines of the start (the messages that were on their way when the viewer stopped) come
  // before the marker; after it only the last line.
  EXPECT_EQ(marker + 2, lines.end());
}

}  // namespace
}  // namespace quandel
