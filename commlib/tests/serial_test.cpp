// Opening ports: the record's corrections and fatal errors, port-number checks, information.
#include "commlib/serial.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "serial_params.h"
#include "serial_test_fixture.h"

namespace {

using serial_test::record;
using serial_test::SerialTest;

// Each case starts from the default COM3 record and changes one field. The open must still succeed
// on port 3. The error must hold exactly that field's adjust bit, or 0 when the value is accepted
// as given, and the caller's record must come back corrected in place.
TEST_F(SerialTest, SerOpenCorrectsEachFieldWithItsAdjustBit) {
  auto line = fakeCom(3);
  // set changes the default record; corrected checks the record SerOpen wrote back; bits is the
  // exact error word expected.
  struct Case {
    const char* what;
    std::function<void(SerialParams&)> set;
    uint32_t bits;
    std::function<bool(const SerialParams&)> corrected;
  } cases[] = {
      {"baud 10000", [](auto& p) { p.baud = 10000; }, kSerAdjBaud, [](auto& p) { return p.baud == 10472; }},
      {"baud 200000", [](auto& p) { p.baud = 200000; }, kSerAdjBaud, [](auto& p) { return p.baud == 115200; }},
      {"baud 9600", [](auto& p) { p.baud = 9600; }, 0, [](auto& p) { return p.baud == 9600; }},
      {"baud 76800", [](auto& p) { p.baud = 76800; }, kSerAdjBaud, [](auto& p) { return p.baud == 115200; }},
      {"data bits 4", [](auto& p) { p.dataBits = 4; }, kSerAdjDataBits, [](auto& p) { return p.dataBits == 5; }},
      {"data bits 200", [](auto& p) { p.dataBits = static_cast<int8_t>(200); }, kSerAdjDataBits,
       [](auto& p) { return p.dataBits == 5; }},
      {"data bits 9", [](auto& p) { p.dataBits = 9; }, kSerAdjDataBits, [](auto& p) { return p.dataBits == 8; }},
      {"parity X", [](auto& p) { p.parity = 'X'; }, kSerAdjParity, [](auto& p) { return p.parity == 'N'; }},
      {"parity e", [](auto& p) { p.parity = 'e'; }, kSerAdjParity, [](auto& p) { return p.parity == 'N'; }},
      {"parity 0", [](auto& p) { p.parity = 0; }, 0, [](auto& p) { return p.parity == 0; }},
      {"parity M", [](auto& p) { p.parity = 'M'; }, 0, [](auto& p) { return p.parity == 'M'; }},
      {"stop bits 0", [](auto& p) { p.stopBits = 0; }, kSerAdjStopBits, [](auto& p) { return p.stopBits == 1; }},
      {"stop bits 2", [](auto& p) { p.stopBits = 2; }, 0, [](auto& p) { return p.stopBits == 2; }},
      {"handshake 4", [](auto& p) { p.handshake = 4; }, kSerAdjHandshake, [](auto& p) { return p.handshake == 0; }},
      {"handshake -1", [](auto& p) { p.handshake = -1; }, kSerAdjHandshake, [](auto& p) { return p.handshake == 0; }},
      {"xoff limit above input queue",
       [](auto& p) {
         // An xoff limit of 500 cannot fit a 100-byte input queue, so it becomes 100 / 10 + 1 =
         // 11. The xon limit of 100 is left alone, and the adjust bit is kSerAdjInQueue.
         p.inQueue = 100;
         p.xoffLimit = 500;
         p.xonLimit = 100;
       },
       kSerAdjInQueue, [](auto& p) { return p.xoffLimit == 11 && p.xonLimit == 100; }},
      {"input queue 40000, limits checked against the clamped size",
       [](auto& p) {
         // The queue is first clamped to 0x7FFF (32767). The xon limit of 35000 is then out of
         // range against that size and becomes 32767 / 10 + 1 = 3277.
         p.inQueue = 40000;
         p.xonLimit = 35000;
       },
       kSerAdjInQueue, [](auto& p) { return p.inQueue == 0x7FFF && p.xonLimit == 0x7FFF / 10 + 1; }},
      {"output queue 40000", [](auto& p) { p.outQueue = 40000; }, kSerAdjOutQueue,
       [](auto& p) { return p.outQueue == 0x7FFF; }},
  };
  // Port 3 is closed after each case; a second open of a port already open is refused with
  // kSerAlreadyOpen.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SerialParams p = record(3);
    c.set(p);
    uint32_t error = 0;
    EXPECT_EQ(SerOpen(&p, &error), 3);
    // serialErrorText names the bits in the failure message.
    EXPECT_EQ(error, c.bits) << vesk::serialErrorText(error);
    EXPECT_TRUE(c.corrected(p));
    SerClose(3);
  }
}

// Every field here is valid, so nothing is corrected, and the fake device must carry the values as
// given.
TEST_F(SerialTest, SerOpenAppliesTheAcceptedRecordToTheDevice) {
  auto line = fakeCom(1);
  SerialParams p = record(1, 19200);
  p.dataBits = 7;
  p.parity = 'E';
  p.stopBits = 2;
  p.handshake = 2;
  p.xonChar = 'q';
  p.xoffChar = 's';
  p.outQueue = 4096;
  p.inQueue = 2048;
  // open takes the record by value, so p keeps what was written. The comparison further down holds
  // only because no field needed correcting.
  open(p);
  const platform::LineSettings s = line->settings();
  EXPECT_EQ(s.baud, 19200u);
  EXPECT_EQ(s.dataBits, 7);
  EXPECT_EQ(s.parity, platform::Parity::Even);
  EXPECT_EQ(s.stopBits, 2);
  EXPECT_EQ(s.flow, platform::FlowControl::XonXoff);
  EXPECT_EQ(s.xonChar, 'q');
  EXPECT_EQ(s.xoffChar, 's');
  EXPECT_EQ(line->inputQueueSize(), 2048u);
  EXPECT_EQ(line->outputQueueSize(), 4096u);
  // With size equal to the whole record, SerGetParams copies back the record as opened.
  SerialParams back{};
  back.size = sizeof back;
  EXPECT_EQ(SerGetParams(1, &back), 1);
  EXPECT_EQ(std::memcmp(&back, &p, sizeof p), 0);
  back = {};
  back.size = 8;  // only the first size bytes are copied
  EXPECT_EQ(SerGetParams(1, &back), 1);
  EXPECT_EQ(back.baud, 19200u);
  EXPECT_EQ(back.dataBits, 0);
  // A size of 31 is refused, and SerGetParams returns 0.
  back.size = 31;
  EXPECT_EQ(SerGetParams(1, &back), 0);
}

// Each case must fail with 0 and exactly the fatal bits listed. Adjust bits found before the
// failure, such as kSerAdjDataBits on port 5, are reported alongside.
TEST_F(SerialTest, SerOpenFailsWithItsFatalBit) {
  auto line = fakeCom(2);
  auto refusing = fakeCom(5);
  // Port 5 refuses any line settings and port 6 refuses queue sizes, so these cases fail after the
  // device has been opened.
  refusing->setRefuseSettings(true);
  auto noQueues = fakeCom(6);
  noQueues->setRefuseQueueSizes(true);
  struct Case {
    const char* what;
    std::function<void(SerialParams&)> set;
    uint32_t error;
  } cases[] = {
      {"size 31", [](auto& p) { p.size = 31, p.baud = 10000; }, kSerRefused},  // exactly 0x10, nothing corrected
      {"port 0", [](auto& p) { p.port = 0; }, kSerBadPort},
      {"port 34", [](auto& p) { p.port = 34; }, kSerBadPort},
      {"missing device", [](auto& p) { p.port = 4; }, kSerOpenFailed},
      {"infrared port", [](auto& p) { p.port = 33; }, kSerOpenFailed},
      {"baud 0", [](auto& p) { p.baud = 0; }, kSerRefused},
      {"output queue 0", [](auto& p) { p.outQueue = 0; }, kSerRefused},
      {"driver refuses the line settings", [](auto& p) { p.port = 5, p.dataBits = 4; }, kSerRefused | kSerAdjDataBits},
      {"driver refuses the queue sizes", [](auto& p) { p.port = 6; }, kSerRefused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SerialParams p = record(2);
    c.set(p);
    uint32_t error = 0;
    EXPECT_EQ(SerOpen(&p, &error), 0);
    EXPECT_EQ(error, c.error) << vesk::serialErrorText(error);
  }
  EXPECT_FALSE(line->isOpen());  // every failed open let its device go
  EXPECT_FALSE(refusing->isOpen());
  EXPECT_FALSE(noQueues->isOpen());
  // A null record fails without writing through the null error pointer.
  EXPECT_EQ(SerOpen(nullptr, nullptr), 0);
}

// A second open of port 7 fails, yet the baud of 10000 still earns its adjust bit in the same
// error word. The device is opened only once. After SerClose the port opens again normally.
TEST_F(SerialTest, SerOpenRefusesAPortAlreadyOpen) {
  auto line = fakeCom(7);
  open(record(7));
  SerialParams again = record(7, 10000);
  uint32_t error = 0;
  EXPECT_EQ(SerOpen(&again, &error), 0);
  EXPECT_EQ(error, kSerAlreadyOpen | kSerAdjBaud);
  EXPECT_EQ(line->opens(), 1);
  SerClose(7);
  EXPECT_EQ(open(record(7)), 7);
}

// The first handle, other, stays open for the whole test, so SerOpen cannot get the device and
// reports kSerOpenFailed.
TEST_F(SerialTest, DeviceBusyElsewhereIsNotAvailable) {
  auto line = fakeCom(8);
  const platform::OpenResult other = platform::openSerialDevice(fakePath(8));
  ASSERT_EQ(other.status, platform::OpenStatus::Ok);
  SerialParams p = record(8);
  uint32_t error = 0;
  EXPECT_EQ(SerOpen(&p, &error), 0);
  EXPECT_EQ(error, kSerOpenFailed);
}

// The list mixes ports out of range with ports in range that were never opened, since no fake was
// mapped here. Every export must return its neutral value at once: 0 mostly, 1 from SerSendDone
// and kSerBadPort from SerSetParams.
TEST_F(SerialTest, EveryExportIgnoresPortsOutOfRangeOrNotOpen) {
  char text[8] = "x";
  SerialParams p = record(1);
  uint8_t info[12];
  for (int32_t port : {-1, 0, 1, 32, 34, 1000}) {
    SCOPED_TRACE(port);
    EXPECT_EQ(SerClose(port), 0);
    EXPECT_EQ(SerSetParams(port, &p), kSerBadPort);
    EXPECT_EQ(SerGetParams(port, &p), 0);
    EXPECT_EQ(SerSendChar(port, 'a'), 0);  // returns instead of waiting for room that never comes
    SerSendBuffer(port, "abc", 3);
    EXPECT_EQ(SerSendReady(port), 0);
    EXPECT_EQ(SerSendDone(port), 1);
    SerSendFlush(port);
    EXPECT_EQ(SerReceiveReady(port), 0);
    EXPECT_EQ(SerReceiveChar(port), 0);  // returns instead of waiting for ever
    EXPECT_EQ(SerReceiveNext(port), 0);
    EXPECT_EQ(SerReceiveLast(port), 0);
    EXPECT_EQ(SerReceiveBuffer(port, text, sizeof text), 0);
    SerReceiveFlush(port);
    EXPECT_EQ(SerControl(port, kSerRtsOn | kSerQueryRts), 0);
    EXPECT_EQ(SerState(port), 0u);
    EXPECT_EQ(SerGetHardwareInfo(port, info, sizeof info), 0);
  }
}

// Port 33 has no device: SerSetParams fails with the fatal mask, SerSendReady reports a free
// 1024-byte queue, and the queries read 0.
TEST_F(SerialTest, InfraredPortAnswersAsAPortWithoutDevice) {
  SerialParams p = record(33);
  EXPECT_EQ(SerSetParams(33, &p), kSerFatalMask);
  EXPECT_EQ(SerSendReady(33), 1024);
  EXPECT_EQ(SerSendDone(33), 1);
  EXPECT_EQ(SerGetParams(33, &p), 0);
  EXPECT_EQ(SerControl(33, kSerQueryRts), 0);
  EXPECT_EQ(SerState(33), 0u);
}

// SerGetInfo copies at most size - 1 characters plus a terminator and returns the count copied. A
// size of 5 gives 4 characters, and a size of 1 gives an empty string. A size of 0 or a null
// buffer returns 0.
TEST(SerGetInfo, CopiesTheBannerCutToSize) {
  char buffer[64];
  EXPECT_EQ(SerGetInfo(buffer, 5), 4);
  EXPECT_STREQ(buffer, "Vesk");
  EXPECT_EQ(SerGetInfo(buffer, sizeof buffer), 39);
  EXPECT_STREQ(buffer, "Vesk-Serial/Win32/M V5.20 * 07-Jul-2005");
  EXPECT_EQ(SerGetInfo(buffer, 1), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(SerGetInfo(buffer, 0), 0);
  EXPECT_EQ(SerGetInfo(nullptr, 10), 0);
  EXPECT_EQ(SerGetVersion(), 1300);
  EXPECT_EQ(SerGetChip(1), 0);
}

TEST_F(SerialTest, SerGetHardwareInfoDescribesAnUnknownChip) {
  auto line = fakeCom(4);
  open(record(4));
  uint8_t info[16];
  // Filling with 0xAA shows whether any byte past the asked length was written.
  std::memset(info, 0xAA, sizeof info);
  // For a chip it does not know, the block reads 12 in its first byte followed by zeros. Only the
  // requested count is written, and asking for 13 fails with 0.
  EXPECT_EQ(SerGetHardwareInfo(4, info, 12), 1);
  const uint8_t expected[12] = {12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(info, expected, 12), 0);
  EXPECT_EQ(info[12], 0xAA);
  std::memset(info, 0xAA, sizeof info);
  EXPECT_EQ(SerGetHardwareInfo(4, info, 2), 1);
  EXPECT_EQ(info[0], 12);
  EXPECT_EQ(info[2], 0xAA);
  EXPECT_EQ(SerGetHardwareInfo(4, info, 13), 0);
}

// The text is the hex value, followed in parentheses by a name for each known bit; unknown bits
// are reported as other bits.
TEST(SerialErrorText, NamesEveryBit) {
  EXPECT_EQ(vesk::serialErrorText(0), "0x0000");
  EXPECT_EQ(vesk::serialErrorText(kSerAlreadyOpen | kSerAdjBaud), "0x0102 (already open, baud)");
  EXPECT_EQ(vesk::serialErrorText(0x10000), "0x10000 (other bits)");
}

}  // namespace
