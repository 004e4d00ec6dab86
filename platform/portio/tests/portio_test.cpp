#include "platform/portio.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

using namespace platform;

namespace {

// A regular file stands in for /dev/port: the byte at offset N is "port" N.
class PortFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/portio-XXXXXX";
    const int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0x400), 0);
    close(fd);
    path_ = name;
  }
  void TearDown() override { unlink(path_.c_str()); }
  std::string path_;
};

}  // namespace

TEST_F(PortFile, WritesAndReadsTheByteAtThePortAddress) {
  auto io = openPortIo(path_);
  ASSERT_TRUE(io);
  EXPECT_TRUE(io->write(0x378, 0xA5));
  EXPECT_TRUE(io->write(0x37A, 0x0C));
  EXPECT_EQ(io->read(0x378), 0xA5);
  EXPECT_EQ(io->read(0x379), 0x00);
  EXPECT_EQ(io->read(0x37A), 0x0C);
  // Past the end of the stand-in there is nothing to read: a refused read, not a value.
  EXPECT_EQ(io->read(0x8000), std::nullopt);
}

TEST(PortIo, MissingDriverCannotBeOpened) { EXPECT_EQ(openPortIo("/nonexistent/port"), nullptr); }

TEST(PortIo, FakeReplacesTheDriverWhileAlive) {
  {
    FakePortIo fake;
    fake.set(0x379, 0x78);
    auto io = openPortIo("/nonexistent/port");
    ASSERT_TRUE(io);
    EXPECT_EQ(io->read(0x379), 0x78);
    EXPECT_EQ(io->read(0x278), 0xFF);  // never set: a floating bus
    EXPECT_TRUE(io->write(0x37A, 0x2C));
    EXPECT_EQ(fake.value(0x37A), 0x2C);
    ASSERT_EQ(fake.writes().size(), 1u);
    EXPECT_EQ(fake.writes()[0], (std::pair<uint16_t, uint8_t>{0x37A, 0x2C}));

    fake.refuseAccess(true);
    EXPECT_EQ(io->read(0x379), std::nullopt);
    EXPECT_FALSE(io->write(0x378, 1));
    EXPECT_EQ(fake.writes().size(), 1u);

    fake.refuseOpen(true);
    EXPECT_EQ(openPortIo(), nullptr);
  }
  EXPECT_EQ(openPortIo("/nonexistent/port"), nullptr);
}
