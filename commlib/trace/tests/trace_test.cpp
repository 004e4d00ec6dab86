#include "commlib/trace.h"
#include "commlib/testing/recording_trace_viewer.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/pipe.h"

namespace {


class VeskTraceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string ns = "vesktrace" + std::to_string(::getpid()) + "/";
    ::setenv("QUILLANE_NS", ns.c_str(), 1);
  }
  void TearDown() override { ::unsetenv("QUILLANE_NS"); }
  // Each test starts later than the last, so the library's one client sees time go on.
  static uint32_t nextStart() {
    static uint32_t start = 0;
    return start += 1000000;
  }
  platform::FakeTickSource ticks{nextStart()};
};

std::vector<uint8_t> bytes(std::initializer_list<int> list) { return {list.begin(), list.end()}; }

TEST_F(VeskTraceTest, SendsShortTextsWholeAndLongTextsInPieces) {
  vesk::CTraceClient& client = vesk::traceClient();  // the one TracePrintf uses
  client.SendLevel(0);  // drops a pipe to a viewer of an earlier test, should there be one
  vesk::testing::RecordingTraceViewer viewer(0x0F);
  ticks.advance(10000);
  EXPECT_EQ(viewer.awaitMask(), 0x0Fu);
  client.SendText("ab");
  client.SendByte(true, 0x55);
  client.SendLevel(0x02);
  vesk::TracePrintf("%d-%s", 7, "x");
  // 29999 characters with their NUL make 30000 bytes, which the viewer would take for the
  // first piece of a longer text: such texts go in pieces.
  client.SendText(std::string(29999, 'z').c_str());
  const auto messages = viewer.waitFor(6);
  ASSERT_EQ(messages.size(), 6u);
  EXPECT_EQ(messages[0], bytes({4, 'a', 'b', 0}));
  EXPECT_EQ(messages[1], bytes({8, 0x55}));
  EXPECT_EQ(messages[2], bytes({9, 2, 0, 0, 0}));
  EXPECT_EQ(messages[3], bytes({4, '7', '-', 'x', 0}));
  EXPECT_EQ(messages[4].size(), 30001u);
  EXPECT_EQ(messages[4].back(), 0);
  EXPECT_EQ(messages[5], bytes({4, 0}));
}

TEST_F(VeskTraceTest, KeepsMaskWhenViewerIsGone) {
  auto viewer = std::make_unique<vesk::testing::RecordingTraceViewer>(0x0F);
  vesk::CTraceClient client;
  EXPECT_EQ(viewer->awaitMask(client), 0x0Fu);
  viewer.reset();
  client.SendText("fails");
  client.SendText("no pipe");
  EXPECT_EQ(client.GetMask(), 0x0Fu);
  ticks.advance(10000);
  EXPECT_EQ(client.GetMask(), 0u);  // the poll finds no viewer
}

}  // namespace
