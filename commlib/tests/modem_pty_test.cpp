// The modem layer over a real serial port: a pseudo-terminal whose master plays the modem.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "commlib/modem.h"
#include "platform/pseudo_terminal.h"
#include "serial_test_fixture.h"
#include "modem_table.h"

namespace {

class ModemOnPty : public serial_test::SerialTest {
 protected:
  void SetUp() override {
    SerialTest::SetUp();
    vesk::initModemTable();
    map("COM5=" + modem_.slavePath() + "\n");
  }
  void TearDown() override {
    vesk::closeModemTable();
    SerialTest::TearDown();
  }

  // Polls ModemResult until it reports something (the bytes travel through the pty first).
  uint32_t nextResult() {
    uint32_t result = 0;
    serial_test::eventually([&] { return (result = ModemResult(5)) != 0; });
    return result;
  }

  platform::PseudoTerminal modem_;
};

}  // namespace

TEST_F(ModemOnPty, DialsAndRecognisesTheModemsAnswers) {
  uint32_t error = 0xDEAD;
  ASSERT_EQ(ModemOpen(5, 9600, 8, 'N', 0, &error), 5);
  EXPECT_EQ(error, 0u);

  ModemSendCommand(5, "ATZ^MATD123~ATH^M");
  EXPECT_EQ(modem_.receive(10), "ATZ\rATD123");
  EXPECT_EQ(ModemSendCommandDone(5), 0);  // ATH waits for the pause

  modem_.send("\r\nOK\r\n\r\nRINGING\r\n\r\nNO CARRIER\r\n\x10" "b");
  EXPECT_EQ(nextResult(), kModemOk);
  EXPECT_EQ(nextResult(), kModemRinging);
  EXPECT_EQ(nextResult(), kModemNoCarrier);
  EXPECT_EQ(nextResult(), static_cast<uint32_t>('b'));
  EXPECT_EQ(ModemResultTriggered(5, kModemOk), 1);

  modem_.send("+GMI: Quillane\r");
  char response[32];
  ASSERT_TRUE(serial_test::eventually([] { return SerReceiveReady(5) >= 15; }));
  EXPECT_EQ(ModemResponse(5, response, 31, '\r'), 14);
  EXPECT_STREQ(response, "+GMI: Quillane");

  EXPECT_EQ(ModemClose(5), 1);
  uint32_t again = 0;
  EXPECT_EQ(ModemOpen(5, 9600, 8, 'N', 0, &again), 5);  // closed for real, so it opens again
}
