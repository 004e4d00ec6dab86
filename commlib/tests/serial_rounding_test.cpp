// Settings a port cannot take as asked, on a pseudo-terminal: SerOpen opens it with what it can
// take, says so with the adjust bit, puts the value in the caller's record, and the line runs
// at exactly that.
//
// The kernel's termios2 is read here (the rate of a line, standard or not); its header cannot
// meet the C library's termios.h, so this file includes neither that nor anything built on it.
#include <asm/termbits.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>

#include <cstdint>

#include "commlib/serial.h"
#include "platform/pseudo_terminal.h"
#include "serial_test_fixture.h"

namespace {

using serial_test::record;
using serial_test::SerialTest;

TEST_F(SerialTest, EveryRoundedSettingOpensAtWhatThePortTakesAndSaysSo) {
  platform::PseudoTerminal pty;
  map("COM1=" + pty.slavePath() + "\n");
  struct Line {
    uint32_t baud;
    int dataBits;
    int stopBits;
  };
  const struct {
    Line asked;
    uint32_t bit;
    Line taken;  // in the record and on the line
  } cases[] = {
      {{10000, 8, 1}, kSerAdjBaud, {10472, 8, 1}},   {{56000, 8, 1}, kSerAdjBaud, {57600, 8, 1}},
      {{200000, 8, 1}, kSerAdjBaud, {115200, 8, 1}}, {{250000, 8, 1}, kSerAdjBaud, {115200, 8, 1}},
      {{9600, 9, 2}, kSerAdjDataBits, {9600, 8, 2}}, {{9600, 8, 3}, kSerAdjStopBits, {9600, 8, 1}},
      {{57600, 8, 2}, 0, {57600, 8, 2}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.asked.baud << " " << c.asked.dataBits << " " << c.asked.stopBits);
    SerialParams p = record(1, c.asked.baud);
    p.dataBits = static_cast<int8_t>(c.asked.dataBits);
    p.stopBits = static_cast<int8_t>(c.asked.stopBits);
    uint32_t error = 0xDEAD;
    ASSERT_EQ(SerOpen(&p, &error), 1);
    EXPECT_EQ(error, c.bit);
    EXPECT_EQ(uint32_t{p.baud}, c.taken.baud);
    EXPECT_EQ(int{p.dataBits}, c.taken.dataBits);
    EXPECT_EQ(int{p.stopBits}, c.taken.stopBits);

    termios2 line{};
    ASSERT_EQ(::ioctl(pty.master(), TCGETS2, &line), 0);
    EXPECT_EQ(line.c_ospeed, c.taken.baud);
    EXPECT_EQ(line.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ((line.c_cflag & CSTOPB) != 0, c.taken.stopBits == 2);
    SerClose(1);
  }
}

}  // namespace
