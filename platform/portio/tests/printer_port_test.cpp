/*
 * Tests openPrinterPort against a temporary regular file standing in for a printer device, and
 * against a FakePrinterPort registered under a path. They cover writing, exclusive opening,
 * devices without status lines, missing paths and every switch on the fake.
 */
#include "platform/printer_port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

using namespace platform;

namespace {

class PrinterFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/printer-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // The file must exist, since openPrinterPort never creates one. It starts empty, so contents()
    // shows exactly what was written.
    close(fd);
    path_ = name;
  }
  void TearDown() override { unlink(path_.c_str()); }
  std::string contents() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string path_;
};

}  // namespace

TEST_F(PrinterFile, WritesReachTheDevice) {
  auto port = openPrinterPort(path_);
  ASSERT_TRUE(port);
  const uint8_t text[] = {'A', 'B', '\r', '\n'};
  EXPECT_EQ(port->write(text, sizeof text), 4);
  // A count of 0 returns 0 before any system call.
  EXPECT_EQ(port->write(text, 0), 0);
  // Dropping the port closes the descriptor and releases its lock before the file is read back.
  port.reset();
  EXPECT_EQ(contents(), "AB\r\n");
}

TEST_F(PrinterFile, IsOpenedExclusively) {
  auto first = openPrinterPort(path_);
  ASSERT_TRUE(first);
  // The first descriptor holds an exclusive flock, so a second open is refused until it is
  // released.
  EXPECT_EQ(openPrinterPort(path_), nullptr);
  first.reset();
  EXPECT_TRUE(openPrinterPort(path_));
}

TEST_F(PrinterFile, DeviceWithoutPrinterLinesReportsNoStatusAndNoReset) {
  auto port = openPrinterPort(path_);
  ASSERT_TRUE(port);
  // A regular file rejects the lp driver's ioctls, so there is no status and reset fails.
  EXPECT_EQ(port->status(), std::nullopt);
  EXPECT_FALSE(port->reset());
}

TEST(PrinterPort, MissingDeviceIsNotCreated) {
  EXPECT_EQ(openPrinterPort("/tmp/no-such-printer-device"), nullptr);
  // Opening must not have created the path.
  EXPECT_NE(access("/tmp/no-such-printer-device", F_OK), 0);
}

TEST(PrinterPort, FakeStandsInForItsPathWhileAlive) {
  const std::string path = "/tmp/no-such-printer-device";
  {
    FakePrinterPort fake(path);
    auto port = openPrinterPort(path);
    ASSERT_TRUE(port);
    EXPECT_TRUE(fake.isOpen());
    // The fake's open flag refuses a second open with EBUSY, as a held device would be refused.
    EXPECT_EQ(openPrinterPort(path), nullptr);  // once at a time, like the device

    const uint8_t byte = 'x';
    EXPECT_EQ(port->write(&byte, 1), 1);
    int refusals = 0;
    fake.refuseWrites(true);
    fake.onRefusedWrite([&] { ++refusals; });
    EXPECT_EQ(port->write(&byte, 1), 0);
    EXPECT_EQ(refusals, 1);
    fake.refuseWrites(false);
    fake.failWrites(true);
    EXPECT_EQ(port->write(&byte, 1), -1);
    // Only the first byte arrived. Refused and failed writes add nothing.
    EXPECT_EQ(fake.received(), std::vector<uint8_t>{'x'});

    fake.setStatus(PrinterStatus{.ioError = false, .notSelected = true, .paperOut = true});
    const auto status = port->status();
    ASSERT_TRUE(status);
    EXPECT_TRUE(status->notSelected);
    EXPECT_TRUE(status->paperOut);
    EXPECT_FALSE(status->ioError);
    EXPECT_TRUE(port->reset());
    EXPECT_EQ(fake.resets(), 1);

    port.reset();
    EXPECT_FALSE(fake.isOpen());
    fake.refuseOpen(true);
    EXPECT_EQ(openPrinterPort(path), nullptr);
  }
  // With the fake gone, the path falls back to the real device, which does not exist.
  EXPECT_EQ(openPrinterPort(path), nullptr);
}
