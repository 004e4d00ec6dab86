#include "platform/serial.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <chrono>
#include <fstream>
#include <future>
#include <thread>

#include "platform/pseudo_terminal.h"
#include "platform/testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class PortsFile : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUILLANE_PORTS", (dir_ / "ports.cfg").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QUILLANE_PORTS");
  }
  void write(const std::string& text) { std::ofstream(dir_ / "ports.cfg") << text; }
  platform::TempDir temp_{"serial_ports"};
  fs::path dir_ = temp_.path();
};

TEST_F(PortsFile, MapsPortNamesThroughTheFileWithDefaults) {
  write("[Ports]\r\nCOM1=/dev/ttyUSB0\r\nlpt2 = /dev/usb/lp0\r\n");
  EXPECT_EQ(platform::comDevicePath(1), "/dev/ttyUSB0");
  EXPECT_EQ(platform::comDevicePath(2), "/dev/ttyS1");
  EXPECT_EQ(platform::comDevicePath(32), "/dev/ttyS31");
  EXPECT_EQ(platform::lptDevicePath(2), "/dev/usb/lp0");
  EXPECT_EQ(platform::lptDevicePath(1), "/dev/lp0");
  ::unsetenv("QUILLANE_PORTS");
  EXPECT_EQ(platform::portsFilePath(), "/etc/quillane/ports.cfg");
}

platform::LineSettings settings(uint32_t baud) {
  platform::LineSettings s;
  s.baud = baud;
  return s;
}

// A pseudo-terminal whose slave end a test opens as a serial device.
class TermiosDevice : public ::testing::Test {
 protected:
  // Opens the slave, and applies settings at baud unless it is 0.
  void openDevice(uint32_t baud) {
    opened_ = platform::openSerialDevice(pty_.slavePath());
    ASSERT_EQ(opened_.status, platform::OpenStatus::Ok);
    if (baud != 0) {
      ASSERT_TRUE(opened_.device->applySettings(settings(baud)));
    }
  }
  platform::SerialDevice& device() { return *opened_.device; }

  platform::PseudoTerminal pty_;
  platform::OpenResult opened_;
};

TEST_F(TermiosDevice, PassesEveryByteUnchangedInRawMode) {
  ASSERT_NO_FATAL_FAILURE(openDevice(9600));
  auto& device = this->device();
  std::string all;
  for (int c = 0; c < 256; ++c) all += static_cast<char>(c);
  pty_.send(all);
  std::string got;
  // The pty hands bytes over through a kernel work queue: wait for them, but not for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (got.size() < all.size() && std::chrono::steady_clock::now() < deadline) {
    uint8_t buffer[512];
    const int32_t n = device.read(buffer);
    ASSERT_GE(n, 0);
    got.append(reinterpret_cast<char*>(buffer), static_cast<size_t>(n));
    if (n == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(got, all);  // CR stays CR, no XON/XOFF or signal characters eaten
  ASSERT_TRUE(device.write({reinterpret_cast<const uint8_t*>(all.data()), all.size()}));
  EXPECT_EQ(pty_.receive(all.size()), all);  // no LF to CRLF on the way out
}

TEST_F(TermiosDevice, CountsBytesWaitingInEitherDirection) {
  ASSERT_NO_FATAL_FAILURE(openDevice(115200));
  auto& device = this->device();
  pty_.send("hello");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (device.inputCount() < 5 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(device.inputCount(), 5u);
  device.purge(true, false);
  EXPECT_EQ(device.inputCount(), 0u);
  const uint8_t bytes[3] = {1, 2, 3};
  ASSERT_TRUE(device.write(bytes));
  EXPECT_EQ(device.outputCount(), 0u);  // a pty hands written bytes straight to the master
  EXPECT_EQ(pty_.receive(3), std::string("\1\2\3"));
}

TEST_F(TermiosDevice, AcceptsNonStandardRatesAndRefusesZero) {
  ASSERT_NO_FATAL_FAILURE(openDevice(0));
  EXPECT_TRUE(device().applySettings(settings(10472)));
  EXPECT_TRUE(device().applySettings(settings(57600)));
  EXPECT_FALSE(device().applySettings(settings(0)));
}

TEST_F(TermiosDevice, OpensExclusivelyAndRestoresTheLineOnClose) {
  termios before{};
  {
    auto first = platform::openSerialDevice(pty_.slavePath());
    ASSERT_EQ(first.status, platform::OpenStatus::Ok);
    ::tcgetattr(pty_.master(), &before);
    ASSERT_TRUE(first.device->applySettings(settings(19200)));
    EXPECT_EQ(platform::openSerialDevice(pty_.slavePath()).status, platform::OpenStatus::Busy);
  }
  auto again = platform::openSerialDevice(pty_.slavePath());
  ASSERT_EQ(again.status, platform::OpenStatus::Ok);
  termios after{};
  ASSERT_EQ(::tcgetattr(pty_.master(), &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
}

TEST_F(TermiosDevice, RefusesWhatIsNoSerialDevice) {
  const fs::path file = fs::temp_directory_path() / ("not_a_tty_" + std::to_string(::getpid()));
  std::ofstream(file) << "x";
  EXPECT_EQ(platform::openSerialDevice(file).status, platform::OpenStatus::NotSerial);
  fs::remove(file);
  EXPECT_EQ(platform::openSerialDevice("/dev/no-such-tty").status, platform::OpenStatus::NotFound);
}

TEST_F(TermiosDevice, InterruptEndsAWriteThatWaitsForRoom) {
  ASSERT_NO_FATAL_FAILURE(openDevice(115200));
  auto& device = this->device();
  // Far more than a pty holds while nobody reads the master.
  const std::vector<uint8_t> lots(1 << 20, 'x');
  auto writing = std::async(std::launch::async, [&] { return device.write(lots); });
  EXPECT_EQ(writing.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  device.interruptWrite(true);
  EXPECT_FALSE(writing.get());
  EXPECT_FALSE(device.write(lots));  // for good
}

TEST_F(TermiosDevice, WriteSomeTakesWhatFitsAndNeverWaits) {
  ASSERT_NO_FATAL_FAILURE(openDevice(115200));
  auto& device = this->device();
  const std::vector<uint8_t> lots(1 << 20, 'x');
  const int32_t taken = device.writeSome(lots);  // a pty holds a few KB while nobody reads
  ASSERT_GT(taken, 0);
  ASSERT_LT(taken, static_cast<int32_t>(lots.size()));
  EXPECT_EQ(device.writeSome(lots), 0);
  EXPECT_EQ(pty_.receive(static_cast<size_t>(taken)).size(), static_cast<size_t>(taken));
  // Room comes back once the master has read (the kernel may pass the bytes on a moment later).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  int32_t more = 0;
  while ((more = device.writeSome(std::span(lots).first(1))) == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  EXPECT_EQ(more, 1);
  device.interruptWrite(true);
  EXPECT_EQ(device.writeSome(lots), -1);
}

TEST_F(TermiosDevice, WriteFailsWhenTheFarEndHangsUp) {
  ASSERT_NO_FATAL_FAILURE(openDevice(0));
  EXPECT_FALSE(device().hungUp());
  pty_.hangUp();
  EXPECT_TRUE(device().hungUp());
  const std::vector<uint8_t> lots(1 << 20, 'x');
  EXPECT_FALSE(device().write(lots));
  EXPECT_EQ(device().writeSome(lots), -1);
}

// A pseudo-terminal runs 8 bits without parity whatever it is asked, and glibc calls a change
// it kept nothing of an error: such settings count as applied, at any rate.
TEST_F(TermiosDevice, TakesParityAndCharacterSizesAPseudoTerminalCannotKeep) {
  ASSERT_NO_FATAL_FAILURE(openDevice(9600));
  auto& device = this->device();
  for (const uint32_t baud : {9600u, 10472u}) {
    for (const int bits : {5, 6, 7, 8}) {
      for (const auto parity : {platform::Parity::None, platform::Parity::Even, platform::Parity::Mark}) {
        platform::LineSettings s = settings(baud);
        s.dataBits = bits;
        s.parity = parity;
        EXPECT_TRUE(device.applySettings(s)) << baud << " baud, " << bits << " bits, parity " << int(parity);
      }
    }
  }
  termios kept{};
  ASSERT_EQ(::tcgetattr(pty_.master(), &kept), 0);
  EXPECT_EQ(kept.c_cflag & PARODD, tcflag_t{PARODD});  // what the device can keep, it keeps (mark)
}

TEST_F(TermiosDevice, WriteHeldByAReceivedXoffWaitsAndSaysSo) {
  ASSERT_NO_FATAL_FAILURE(openDevice(0));
  auto& device = this->device();
  platform::LineSettings s = settings(9600);
  s.flow = platform::FlowControl::XonXoff;
  ASSERT_TRUE(device.applySettings(s));
  pty_.send("\x13");
  // The pty takes the XOFF in its own time: a write that still went through is read and tried
  // again, until one waits.
  const uint8_t bytes[3] = {'a', 'b', 'c'};
  std::future<bool> writing;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (std::chrono::steady_clock::now() < deadline) {
    writing = std::async(std::launch::async, [&] { return device.write(bytes); });
    while (!device.writeWaiting() && writing.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
    }
    if (device.writeWaiting()) break;
    ASSERT_TRUE(writing.get());
    ASSERT_EQ(pty_.receive(3), "abc");
  }
  ASSERT_TRUE(device.writeWaiting());
  pty_.send("\x11");
  EXPECT_TRUE(writing.get());
  EXPECT_FALSE(device.writeWaiting());
  EXPECT_EQ(pty_.receive(3), "abc");
}

}  // namespace
