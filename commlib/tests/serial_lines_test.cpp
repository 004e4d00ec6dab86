// Modem lines, line errors and output states, and the line monitor.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "commlib/serial.h"
#include "commlib/testing/recording_trace_viewer.h"
#include "commlib/trace.h"
#include "platform/clock.h"
#include "platform/pipe.h"
#include "serial_test_fixture.h"

namespace {

using platform::FlowAction;
using serial_test::eventually;
using serial_test::record;
using serial_test::SerialTest;

TEST_F(SerialTest, SerControlSetsLinesInOrderThenAnswersItsQuery) {
  auto line = fakeCom(1);
  open(record(1));
  EXPECT_NE(SerControl(1, kSerQueryRts), 0);  // recorded as on by the open
  EXPECT_NE(SerControl(1, kSerQueryDtr), 0);
  EXPECT_EQ(SerControl(1, kSerRtsOff | kSerDtrOff | kSerQueryDtr), 0);
  EXPECT_FALSE(line->rts());
  EXPECT_FALSE(line->dtr());
  EXPECT_EQ(SerControl(1, kSerRtsOn | kSerRtsOff | kSerQueryRts), 0);  // on, then off
  EXPECT_NE(SerControl(1, kSerRtsOn | kSerDtrOn | kSerQueryRts), 0);
  EXPECT_TRUE(line->rts());
  EXPECT_TRUE(line->dtr());
  EXPECT_NE(SerControl(1, kSerBreakOn | kSerQueryBreak), 0);
  EXPECT_TRUE(line->breakOn());
  EXPECT_EQ(SerControl(1, kSerBreakOff | kSerQueryBreak), 0);
  EXPECT_FALSE(line->breakOn());
  SerControl(1, kSerSendXoff | kSerSendXon | kSerActAsXoffReceived | kSerActAsXonReceived);
  EXPECT_EQ(line->flowActions(), (std::vector<FlowAction>{FlowAction::ResumeOutput, FlowAction::SuspendOutput,
                                                           FlowAction::SendXon, FlowAction::SendXoff}));
}

TEST_F(SerialTest, SerControlReportsTheModemStatusLines) {
  auto line = fakeCom(2);
  open(record(2));
  struct Case {
    platform::ModemStatus status;
    uint32_t query;
    bool set;
  } cases[] = {
      {{.cts = true}, kSerQueryCts, true},   {{.cts = true}, 0x900, false},     {{.cts = true}, kSerQueryDsr, false},
      {{.dsr = true}, kSerQueryDsr, true},   {{.ring = true}, kSerQueryRing, true}, {{.rlsd = true}, kSerQueryRlsd, true},
      {{.rlsd = true}, kSerQueryCts, false}, {{}, kSerQueryRlsd, false},          {{.cts = true}, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    line->setModemStatus(c.status);
    EXPECT_EQ(SerControl(2, c.query) != 0, c.set);
  }
}

TEST_F(SerialTest, SerControlReportsABreakReceivedSinceTheLastRead) {
  auto line = fakeCom(3);
  open(record(3));
  EXPECT_EQ(SerControl(3, kSerQueryBreakReceived), 0);
  line->addLineErrors({.breaks = 1});
  EXPECT_NE(SerControl(3, kSerQueryBreakReceived), 0);
  EXPECT_EQ(SerControl(3, kSerQueryBreakReceived), 0);
}

TEST_F(SerialTest, SerStateReportsLineErrorsOnceWhoeverReadThemFirst) {
  auto line = fakeCom(4);
  open(record(4));
  EXPECT_EQ(SerState(4), 0u);
  line->addLineErrors({.overrun = 2});
  EXPECT_EQ(SerState(4), kSerStateOverrun);
  EXPECT_EQ(SerState(4), 0u);  // cleared by the read
  line->addLineErrors({.bufferOverrun = 1, .parity = 1, .frame = 3});
  EXPECT_EQ(SerState(4), kSerStateRxOver | kSerStateParity | kSerStateFrame);
  // Polling for bytes reads the driver's error status too; the error is kept for SerState.
  line->addLineErrors({.parity = 1});
  line->deliver("x");
  EXPECT_EQ(SerReceiveReady(4), 1);
  line->addLineErrors({.frame = 1});
  EXPECT_EQ(SerSendReady(4), 1024);
  EXPECT_EQ(SerState(4), kSerStateParity | kSerStateFrame);
}

TEST_F(SerialTest, SerStateReportsHeldAndFullOutput) {
  auto rtsCts = fakeCom(5);
  SerialParams p = record(5);
  p.handshake = 1;
  open(p);
  EXPECT_EQ(SerState(5), kSerStateTxHeld);  // CTS off
  rtsCts->setModemStatus({.cts = true});
  EXPECT_EQ(SerState(5), 0u);

  auto dtrDsr = fakeCom(6);
  p = record(6);
  p.handshake = 3;
  open(p);
  dtrDsr->setModemStatus({.cts = true});
  EXPECT_EQ(SerState(6), kSerStateTxHeld);  // DSR off
  dtrDsr->setModemStatus({.dsr = true});
  EXPECT_EQ(SerState(6), 0u);

  auto xonXoff = fakeCom(7);
  p = record(7);
  p.handshake = 2;
  p.outQueue = 4;
  open(p);
  EXPECT_EQ(SerState(7), 0u);
  SerControl(7, kSerActAsXoffReceived);
  EXPECT_EQ(SerState(7), kSerStateTxHeld);
  SerControl(7, kSerActAsXonReceived | kSerSendXoff);
  EXPECT_EQ(SerState(7), kSerStateXoffSent);
  SerControl(7, kSerSendXon);
  xonXoff->setHoldOutput(true);
  SerSendBuffer(7, "abcd", 4);
  ASSERT_TRUE(eventually([&] { return xonXoff->heldBytes() == 4; }));
  for (char ch : {'e', 'f', 'g', 'h'}) SerSendChar(7, ch);  // queued behind the held write
  EXPECT_EQ(SerState(7), kSerStateTxFull);
  // The driver holds the write and does not drain: output held by an XOFF from the far end.
  EXPECT_EQ(SerState(7), kSerStateTxFull | kSerStateTxHeld);
  xonXoff->setHoldOutput(false);
}


TEST_F(SerialTest, LineMonitorRecordsEveryByteAndMovesItToTheViewer) {
  const std::string ns = "veskmonitor" + std::to_string(::getpid()) + "/";
  ::setenv("QUILLANE_NS", ns.c_str(), 1);
  platform::FakeTickSource ticks(0x40000000);  // far from the last poll of the mask: polls anew
  auto line = fakeCom(1);
  {
    vesk::testing::RecordingTraceViewer viewer(0x01);
    ASSERT_EQ(viewer.awaitMask(), 0x01u);
    open(record(1));  // takes the recording state from the viewer's mask
    EXPECT_EQ(SerLineMonitorOn(), 1);
    SerSendBuffer(1, "ab", 2);
    char ch = 0;
    uint16_t flags = 0;
    ASSERT_EQ(SerLineMonitor(&ch, &flags), 1);
    EXPECT_EQ(ch, 'a');
    EXPECT_EQ(flags, kSerMonitorSent);
    ASSERT_EQ(SerLineMonitor(&ch, &flags), 1);
    EXPECT_EQ(ch, 'b');
    EXPECT_EQ(SerLineMonitor(&ch, &flags), 0);  // empty
    line->deliver("x");
    EXPECT_EQ(SerReceiveReady(1), 1);  // the look-ahead byte is recorded as it is read
    ASSERT_EQ(SerLineMonitor(&ch, &flags), 1);
    EXPECT_EQ(ch, 'x');
    EXPECT_EQ(flags, kSerMonitorReceived);

    SerSendChar(1, 'c');
    line->deliver("yz");
    char buffer[4];
    EXPECT_EQ(SerReceiveBuffer(1, buffer, sizeof buffer), 3);  // x (look-ahead, already recorded), y, z
    SerState(1);  // moves what waits to the viewer
    const auto records = viewer.waitFor(3);
    ASSERT_GE(records.size(), 3u);
    EXPECT_EQ(records[0], (std::vector<uint8_t>{trace_wire::kSentByte, 'c'}));
    EXPECT_EQ(records[1], (std::vector<uint8_t>{trace_wire::kReceivedByte, 'y'}));
    EXPECT_EQ(records[2], (std::vector<uint8_t>{trace_wire::kReceivedByte, 'z'}));
    SerClose(1);
  }
  // The client notices the viewer has gone at its next poll and reads mask 0 at the one after.
  for (int poll = 0; poll < 2; ++poll) {
    ticks.advance(20000);
    SerLineMonitorOn();
  }
  EXPECT_EQ(SerLineMonitorOn(), 0);
  ::unsetenv("QUILLANE_NS");
}

TEST_F(SerialTest, LineMonitorServesAViewerStartedAfterTheOpen) {
  // The usual way to look into a running gateway: its ports are long open when the viewer starts.
  const std::string ns = "vesklatemonitor" + std::to_string(::getpid()) + "/";
  ::setenv("QUILLANE_NS", ns.c_str(), 1);
  platform::FakeTickSource ticks(0x40000000);
  auto line = fakeCom(1);
  open(record(1));  // no viewer: not recording
  SerSendChar(1, 'a');
  {
    vesk::testing::RecordingTraceViewer viewer(0x01);
    ticks.advance(20000);  // the client's next poll finds the viewer
    ASSERT_EQ(viewer.awaitMask(), 0x01u);
    SerState(1);
    SerSendChar(1, 'b');
    line->deliver("y");
    char buffer[2];
    EXPECT_EQ(SerReceiveBuffer(1, buffer, sizeof buffer), 1);
    SerState(1);
    const auto records = viewer.waitFor(2);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0], (std::vector<uint8_t>{trace_wire::kSentByte, 'b'}));  // 'a' came before the viewer
    EXPECT_EQ(records[1], (std::vector<uint8_t>{trace_wire::kReceivedByte, 'y'}));
    SerClose(1);
  }
  ::unsetenv("QUILLANE_NS");
}

}  // namespace
