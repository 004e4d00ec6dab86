// Sending and receiving: pseudo-terminal loopback for the data path, fake devices for the
// writer thread and the queue.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <string>

#include "commlib/serial.h"
#include "commlib/testing/recording_trace_viewer.h"
#include "foundation/trace_wire.h"
#include "platform/clock.h"
#include "platform/pseudo_terminal.h"
#include "serial_test_fixture.h"

namespace {

using serial_test::eventually;
using serial_test::record;
using serial_test::SerialTest;

class SerialPtyTest : public SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    map("COM1=" + pty_.slavePath() + "\n");
  }
  // Waits until count bytes are ready at COM1.
  bool ready(int32_t count) {
    return eventually([&] { return SerReceiveReady(1) >= count; });
  }
  platform::PseudoTerminal pty_;
};

TEST_F(SerialPtyTest, SendsBytesUnchanged) {
  open(record(1, 115200));
  const std::string text("AT\r\n\x11\x13\x00\xFF end", 12);
  SerSendBuffer(1, text.data(), static_cast<int32_t>(text.size()));
  EXPECT_EQ(SerSendChar(1, '!'), 1);
  EXPECT_EQ(pty_.receive(text.size() + 1), text + "!");
  EXPECT_TRUE(eventually([] { return SerSendDone(1) != 0; }));
  EXPECT_EQ(SerSendReady(1), 1024);
}

TEST_F(SerialPtyTest, ReceivesWithLookAhead) {
  open(record(1));
  pty_.send("ab\rc");
  ASSERT_TRUE(ready(4));
  EXPECT_EQ(SerReceiveReady(1), 4);   // the look-ahead byte counts
  EXPECT_EQ(SerReceiveNext(1), 'a');  // not consumed
  EXPECT_EQ(SerReceiveLast(1), 'a');
  EXPECT_EQ(SerReceiveReady(1), 4);
  EXPECT_EQ(SerReceiveChar(1), 'a');
  char buffer[8] = {};
  EXPECT_EQ(SerReceiveBuffer(1, buffer, 2), 2);  // no more than size
  EXPECT_EQ(std::string(buffer, 2), "b\r");     // CR stays CR
  EXPECT_EQ(SerReceiveBuffer(1, buffer, sizeof buffer), 1);
  EXPECT_EQ(buffer[0], 'c');
  EXPECT_EQ(SerReceiveReady(1), 0);
  EXPECT_EQ(SerReceiveNext(1), 0);
  EXPECT_EQ(SerReceiveBuffer(1, buffer, sizeof buffer), 0);
}

TEST_F(SerialPtyTest, ReceiveFlushKeepsTheLookAheadByte) {
  open(record(1));
  pty_.send("xyz");
  ASSERT_TRUE(ready(3));
  SerReceiveFlush(1);
  EXPECT_EQ(SerReceiveReady(1), 1);
  EXPECT_EQ(SerReceiveChar(1), 'x');
  EXPECT_EQ(SerReceiveReady(1), 0);
}

TEST_F(SerialPtyTest, OpensAtANonStandardRate) {
  SerialParams p = record(1, 10000);
  uint32_t error = 0;
  ASSERT_EQ(SerOpen(&p, &error), 1);
  EXPECT_EQ(error, kSerAdjBaud);
  EXPECT_EQ(p.baud, 10472u);
  pty_.send("ok");
  ASSERT_TRUE(ready(2));
}

// A pseudo-terminal (a socat bridge, serial over the network) runs 8 bits without parity
// whatever it is told; the port still opens as asked, at any rate, and the record says so.
TEST_F(SerialPtyTest, ParityAndSmallCharactersOpenOnAPseudoTerminal) {
  SerialParams p = record(1);
  open(p);
  p.dataBits = 7;
  p.parity = 'E';
  EXPECT_EQ(SerSetParams(1, &p), 0u);
  p.baud = 10000;
  EXPECT_EQ(SerSetParams(1, &p), kSerAdjBaud);
  SerialParams got{};
  got.size = sizeof got;
  ASSERT_EQ(SerGetParams(1, &got), 1);
  EXPECT_EQ(got.dataBits, 7);
  EXPECT_EQ(got.parity, 'E');
  EXPECT_EQ(got.baud, 10472u);

  // A crash leaves the line at 7E1: the next start finds nothing to change and must open.
  termios left{};
  ASSERT_EQ(::tcgetattr(pty_.master(), &left), 0);
  SerClose(1);
  ASSERT_EQ(::tcsetattr(pty_.master(), TCSANOW, &left), 0);
  for (const char* format : {"7E", "7O", "5N", "6S", "8M"}) {
    SerialParams again = record(1, 10000);
    again.dataBits = static_cast<int8_t>(format[0] - '0');
    again.parity = format[1];
    uint32_t error = 0;
    EXPECT_EQ(SerOpen(&again, &error), 1) << format;
    EXPECT_EQ(error, kSerAdjBaud) << format;
    SerClose(1);
  }
  open(record(1));
  pty_.send("ok");
  EXPECT_TRUE(ready(2));
}

TEST_F(SerialPtyTest, FarEndHangingUpIsReportedAndTheReopenedPortWorks) {
  const std::string ns = "veskhangup" + std::to_string(::getpid()) + "/";
  ::setenv("QUILLANE_NS", ns.c_str(), 1);
  platform::FakeTickSource ticks(0x20000000);  // far from the last poll of the mask: polls anew
  {
    vesk::testing::RecordingTraceViewer viewer(0);  // no line monitor: the hang-up is traced all the same
    open(record(1));
    EXPECT_EQ(SerState(1), 0u);
    pty_.hangUp();
    SerSendBuffer(1, "lost", 4);
    EXPECT_EQ(SerState(1), kSerStateFrame | kSerStateTxHeld);  // said once as a broken line
    EXPECT_EQ(SerState(1), kSerStateTxHeld);                   // held while it lasts
    const auto records = viewer.waitFor(1);
    const bool traced = std::any_of(records.begin(), records.end(), [](const std::vector<uint8_t>& r) {
      return !r.empty() && r[0] == trace_wire::kText &&
             std::string(r.begin() + 1, r.end()).find("COM1: the far end hung up") != std::string::npos;
    });
    EXPECT_TRUE(traced);
    EXPECT_EQ(SerClose(1), 1);
  }
  // The client notices the viewer has gone at its next poll and reads mask 0 at the one after.
  for (int poll = 0; poll < 2; ++poll) {
    ticks.advance(20000);
    SerLineMonitorOn();
  }
  ::unsetenv("QUILLANE_NS");

  platform::PseudoTerminal reconnected;  // as socat makes a new one when its peer comes back
  map("COM1=" + reconnected.slavePath() + "\n");
  open(record(1));
  SerSendBuffer(1, "back", 4);
  EXPECT_EQ(reconnected.receive(4), "back");
  EXPECT_EQ(SerState(1), 0u);
}

TEST_F(SerialPtyTest, OutputHeldByAReceivedXoffShowsInSerState) {
  SerialParams p = record(1);
  p.handshake = 2;
  open(p);
  pty_.send("\x13");
  // The pty takes the XOFF in its own time: what still went through is read, and sent again.
  std::string early;
  const auto held = [&] {
    SerSendBuffer(1, "x", 1);
    return eventually([] { return (SerState(1) & kSerStateTxHeld) != 0 || SerSendDone(1) != 0; }) &&
           (SerState(1) & kSerStateTxHeld) != 0;
  };
  bool wasHeld = false;
  for (int attempt = 0; attempt < 1000 && !(wasHeld = held()); ++attempt) early += pty_.receive(1, 100);
  ASSERT_TRUE(wasHeld);
  pty_.send("\x11");
  EXPECT_EQ(pty_.receive(1), "x");
  EXPECT_TRUE(eventually([] { return SerSendDone(1) != 0; }));
  EXPECT_EQ(SerState(1) & kSerStateTxHeld, 0u);
}

TEST_F(SerialPtyTest, SendsMoreThanTheQueueHoldsInPieces) {
  SerialParams p = record(1, 115200);
  p.outQueue = 64;
  open(p);
  std::string text;
  for (int i = 0; i < 5000; ++i) text += static_cast<char>('a' + i % 26);
  auto sending = std::async(std::launch::async, [&] { SerSendBuffer(1, text.data(), static_cast<int32_t>(text.size())); });
  EXPECT_EQ(pty_.receive(text.size()), text);
  sending.get();
}

// Many sends of uneven sizes through a small queue while the far end reads in its own time: some
// bytes go straight to the device, some through the writer thread, and none overtakes another.
TEST_F(SerialPtyTest, BytesKeepTheirOrderWhetherWrittenAtOnceOrQueued) {
  SerialParams p = record(1, 115200);
  p.outQueue = 1024;
  open(p);
  std::string text;
  for (int i = 0; text.size() < 300000; ++i) text += std::to_string(i) + ',';
  auto sending = std::async(std::launch::async, [&] {
    for (size_t at = 0, size = 1; at < text.size(); at += size, size = size % 3001 + 97) {
      const size_t n = std::min(size, text.size() - at);
      if (n == 1) {
        SerSendChar(1, static_cast<uint8_t>(text[at]));
      } else {
        SerSendBuffer(1, text.data() + at, static_cast<int32_t>(n));
      }
    }
  });
  std::string got;
  while (got.size() < text.size()) {
    const std::string piece = pty_.receive(std::min<size_t>(700, text.size() - got.size()));
    if (piece.empty()) break;
    got += piece;
  }
  sending.get();
  EXPECT_TRUE(got == text) << "the bytes arrived out of order from byte "
                           << std::mismatch(got.begin(), got.end(), text.begin(), text.end()).first - got.begin();
}

TEST_F(SerialTest, SerCloseStopsTheWriterBeforeTheDeviceGoes) {
  auto line = fakeCom(2);
  line->setHoldOutput(true);  // the writer's write waits, as under flow control
  open(record(2));
  SerSendBuffer(2, "late", 4);
  ASSERT_TRUE(eventually([&] { return line->heldBytes() == 4; }));  // the writer is inside its write
  EXPECT_EQ(SerClose(2), 1);
  EXPECT_EQ(line->heldBytes(), 0u);  // its write had returned before the device went
  EXPECT_FALSE(line->isOpen());
  EXPECT_FALSE(line->rts());
  EXPECT_FALSE(line->dtr());
  line->setHoldOutput(false);
  EXPECT_EQ(line->written(), "");  // nothing written after the close
  EXPECT_EQ(SerSendChar(2, 'x'), 0);
}

TEST_F(SerialTest, SerCloseEndsASendWaitingOnAnotherThread) {
  auto line = fakeCom(2);
  line->setHoldOutput(true);
  SerialParams p = record(2);
  p.outQueue = 4;
  open(p);
  auto sending = std::async(std::launch::async, [] {
    SerSendBuffer(2, "0123456789", 10);  // more than the held write and the queue take
    return SerSendChar(2, 'x');
  });
  ASSERT_TRUE(eventually([&] { return line->heldBytes() == 4 && SerSendReady(2) == 0; }));
  SerClose(2);
  EXPECT_EQ(sending.get(), 0);
}

TEST_F(SerialTest, SerSendFlushDropsQueuedAndHeldBytes) {
  auto line = fakeCom(3);
  line->setHoldOutput(true);
  SerialParams p = record(3);
  p.outQueue = 8;
  open(p);
  SerSendBuffer(3, "held", 4);
  ASSERT_TRUE(eventually([&] { return line->heldBytes() == 4; }));  // the writer holds "held"
  EXPECT_EQ(SerSendReady(3), 4);
  SerSendBuffer(3, "queued", 6);
  EXPECT_EQ(SerSendReady(3), 2);
  SerSendFlush(3);
  EXPECT_TRUE(eventually([] { return SerSendDone(3) != 0; }));
  EXPECT_EQ(line->outputPurges(), 2);  // one at open, one now
  line->setHoldOutput(false);
  SerSendBuffer(3, "next", 4);
  EXPECT_TRUE(eventually([&] { return line->written() == "next"; }));
}

// A device with room for three bytes while its output is held: the send hands those over at once
// and queues the rest, and while the writer holds that rest, later bytes queue behind it (though
// the device has room again), with the queue's size counting as before.
TEST_F(SerialTest, BytesTheDeviceTookAtOnceStayAheadAndLaterOnesQueueBehindTheWriter) {
  auto line = fakeCom(8);
  SerialParams p = record(8);
  p.outQueue = 8;
  open(p);
  line->setHoldOutput(true);
  line->setWriteRoom(3);
  SerSendBuffer(8, "abcdefgh", 8);
  EXPECT_EQ(line->written(), "abc");
  ASSERT_TRUE(eventually([&] { return line->heldBytes() == 5; }));  // the writer waits with the rest
  line->setWriteRoom(100);
  SerSendBuffer(8, "ij", 2);
  EXPECT_EQ(line->written(), "abc");
  EXPECT_EQ(SerSendReady(8), 6);
  EXPECT_EQ(SerState(8) & kSerStateTxFull, 0u);
  SerSendBuffer(8, "klmnop", 6);
  EXPECT_EQ(SerSendReady(8), 0);
  EXPECT_EQ(SerState(8) & kSerStateTxFull, kSerStateTxFull);
  EXPECT_EQ(SerSendDone(8), 0);
  line->setHoldOutput(false);
  EXPECT_TRUE(eventually([&] { return line->written() == "abcdefghijklmnop"; }));
  EXPECT_TRUE(eventually([] { return SerSendDone(8) != 0; }));
  EXPECT_EQ(SerState(8) & kSerStateTxFull, 0u);
}

// Output held as if an XOFF had been received: nothing goes to the device past the writer, even
// where its driver would take bytes, until the caller says an XON came.
TEST_F(SerialTest, NothingIsWrittenAtOnceWhileOutputIsHeldByXoff) {
  auto line = fakeCom(9);
  SerialParams p = record(9);
  p.handshake = 2;
  open(p);
  SerControl(9, kSerActAsXoffReceived);
  line->setHoldOutput(true);
  line->setWriteRoom(100);
  SerSendBuffer(9, "abc", 3);
  SerSendChar(9, 'd');
  ASSERT_TRUE(eventually([&] { return line->heldBytes() > 0; }));
  EXPECT_EQ(line->written(), "");
  SerControl(9, kSerActAsXonReceived);
  line->setHoldOutput(false);
  EXPECT_TRUE(eventually([&] { return line->written() == "abcd" && SerSendDone(9) != 0; }));
  SerSendBuffer(9, "e", 1);  // straight to the device again
  EXPECT_EQ(line->written(), "abcde");
}

TEST_F(SerialTest, SerSetParamsResizesTheQueueWithoutLosingBytes) {
  auto line = fakeCom(4);
  line->setHoldOutput(true);
  SerialParams p = record(4);
  p.outQueue = 100;
  open(p);
  const std::string first(60, 'a');
  SerSendBuffer(4, first.data(), 60);
  ASSERT_TRUE(eventually([&] { return line->heldBytes() == 60; }));
  const std::string second = "bcdefghijklmnopqrstuvwxyz";
  SerSendBuffer(4, second.data(), 25);  // waits in the queue behind the held write
  p.outQueue = 10;
  EXPECT_EQ(SerSetParams(4, &p), 0u);
  EXPECT_EQ(SerSendReady(4), 0);  // 25 bytes queued against room for 10: none, not -15
  line->setHoldOutput(false);
  EXPECT_TRUE(eventually([&] { return line->written().size() == 85; }));
  EXPECT_EQ(line->written(), first + second);
  EXPECT_TRUE(eventually([] { return SerSendReady(4) == 10; }));
  EXPECT_EQ(line->outputQueueSize(), 10u);
}

TEST_F(SerialTest, SerSendReadyNeverGoesNegative) {
  auto line = fakeCom(5);
  line->setHoldOutput(true);
  SerialParams p = record(5);
  p.outQueue = 50;
  open(p);
  const std::string bytes(50, 'z');
  SerSendBuffer(5, bytes.data(), 50);
  ASSERT_TRUE(eventually([&] { return line->heldBytes() == 50; }));
  p.outQueue = 20;
  EXPECT_EQ(SerSetParams(5, &p), 0u);
  // Nothing queued, but the device still holds 50 bytes against a queue of 20.
  EXPECT_EQ(SerSendReady(5), 0);
  line->setHoldOutput(false);
}

TEST_F(SerialTest, SerSetParamsAppliesOnlyWhatChanged) {
  auto line = fakeCom(6);
  SerialParams p = record(6, 10000);
  uint32_t error = 0;
  ASSERT_EQ(SerOpen(&p, &error), 6);
  EXPECT_EQ(SerSetParams(6, &p), 0u);  // equal to the accepted record: nothing to do
  EXPECT_EQ(line->outputPurges(), 1);
  p.baud = 200000;
  p.parity = 'O';
  EXPECT_EQ(SerSetParams(6, &p), kSerAdjBaud);
  EXPECT_EQ(line->settings().baud, 115200u);
  EXPECT_EQ(line->settings().parity, platform::Parity::Odd);
  EXPECT_EQ(line->outputPurges(), 2);  // the port was reset
  p.size = 31;
  EXPECT_EQ(SerSetParams(6, &p), kSerRefused);
  p.size = 30;
  p.baud = 0;
  EXPECT_EQ(SerSetParams(6, &p), kSerRefused);  // refused by the driver, not divided by
  SerialParams kept{};
  kept.size = sizeof kept;
  SerGetParams(6, &kept);
  EXPECT_EQ(kept.baud, 115200u);  // the refused record was not taken
  EXPECT_EQ(SerSetParams(6, nullptr), kSerRefused);
  line->setRefuseQueueSizes(true);
  p.baud = 9600;
  p.inQueue = 2000;
  EXPECT_EQ(SerSetParams(6, &p), kSerRefused);
}

TEST_F(SerialTest, FailedReadCountsAsNothing) {
  auto line = fakeCom(7);
  open(record(7));
  line->deliver("ab");
  line->setFailReads(true);
  char buffer[4];
  EXPECT_EQ(SerReceiveBuffer(7, buffer, sizeof buffer), 0);
  line->setFailReads(false);
  EXPECT_EQ(SerReceiveBuffer(7, buffer, sizeof buffer), 2);
}

}  // namespace
