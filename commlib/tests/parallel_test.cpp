/*
 * Tests the parallel-port exports against fake printer devices, a fake register file and a fake
 * tick source. The fixture writes a ports file that maps LPT1 to LPT4 to device paths and points
 * QUILLANE_PORTS at it. It then attaches the port table with vesk::initParallelTable, and TearDown
 * detaches it and restores the variable. Each test opens a port before it sends, queries or
 * touches registers, since calls on a closed or out-of-range port return 0 and write nothing. The
 * last test uses a plain file as the device in place of the fixture.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "commlib/parallel.h"
#include "platform/clock.h"
#include "platform/portio.h"
#include "platform/printer_port.h"
#include "parallel_table.h"
#include "platform/testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

// Printer ports LPT1 to LPT3 on fake devices, the port driver on a fake register file, and a
// ports file that names them. LPT4 names a device that does not exist.
class ParallelPorts : public ::testing::Test {
 protected:
  void SetUp() override {
    // Only slots 1 to 3 get a fake device; slot 0 stays empty and LPT4's path is never created,
    // which is why opening LPT4 fails.
    for (int n = 1; n <= 3; ++n) printers_[n] = std::make_unique<platform::FakePrinterPort>(devicePath(n));
    // An empty argument leaves section [386Enh] with no keys, so no port has a base-address
    // setting unless a test rewrites the file.
    writePortsFile("");
    // The old value is kept so TearDown can put it back; otherwise the temporary path would stay
    // set for tests outside this fixture.
    if (const char* old = std::getenv("QUILLANE_PORTS")) oldPortsFile_ = old;
    setenv("QUILLANE_PORTS", portsFile().c_str(), 1);
    // The table is attached only after QUILLANE_PORTS names this test's ports file.
    vesk::initParallelTable();
  }

  void TearDown() override {
    // The table is closed first, while the ports file and the fake devices still exist.
    vesk::closeParallelTable();
    if (oldPortsFile_) {
      setenv("QUILLANE_PORTS", oldPortsFile_->c_str(), 1);
    } else {
      unsetenv("QUILLANE_PORTS");
    }
  }

  std::string devicePath(int n) const { return dir_ + "/lp" + std::to_string(n); }
  std::string portsFile() const { return dir_ + "/ports.cfg"; }

  // The ports file with the given lines of section [386Enh].
  void writePortsFile(const std::string& systemSettings) {
    std::ofstream out(portsFile());
    out << "[Ports]\n";
    for (int n = 1; n <= 4; ++n) out << "LPT" << n << "=" << devicePath(n) << "\n";
    out << "[386Enh]\n" << systemSettings;
  }

  platform::FakePrinterPort& printer(int n) { return *printers_[n]; }

  int32_t open(int32_t port) {
    // The sentinel makes the check meaningful: if ParOpen leaves the error untouched, 0xDEAD fails
    // the comparison with 0.
    uint32_t error = 0xDEAD;
    const int32_t result = ParOpen(port, &error);
    EXPECT_EQ(error, 0u) << "LPT" << port;
    return result;
  }

  // Makes the printer refuse every byte and lets time run on by 300 ms at each refusal.
  void jam(int n) {
    printer(n).refuseWrites(true);
    // This callback is replaced wholesale by any later onRefusedWrite, so a replacement must
    // advance the ticks itself, or the send would never see time pass.
    printer(n).onRefusedWrite([this] { ticks_.advance(300); });
  }

  platform::TempDir temp_{"parallel-test"};
  std::string dir_ = temp_.path().string();
  std::optional<std::string> oldPortsFile_;
  platform::FakeTickSource ticks_{1000};
  platform::FakePortIo registers_;
  std::unique_ptr<platform::FakePrinterPort> printers_[4];
};

}  // namespace

TEST_F(ParallelPorts, OpenReportsWhyItFailed) {
  struct Case {
    int32_t port;
    uint32_t error;
  };
  // Ports 0, 5 and -1 lie outside 1 to 4 and count as bad ports; 4 is in range, but its device is
  // missing, so the open itself fails.
  const Case cases[] = {{0, kParBadPort}, {5, kParBadPort}, {-1, kParBadPort}, {4, kParOpenFailed}};
  for (const Case& c : cases) {
    uint32_t error = 0xDEAD;
    EXPECT_EQ(ParOpen(c.port, &error), 0) << c.port;
    EXPECT_EQ(error, c.error) << c.port;
  }
  // A null error pointer is accepted, and the result is still the port number.
  EXPECT_EQ(ParOpen(1, nullptr), 1);
}

TEST_F(ParallelPorts, SecondOpenOfAPortIsRefused) {
  EXPECT_EQ(open(2), 2);
  uint32_t error = 0;
  EXPECT_EQ(ParOpen(2, &error), 0);
  EXPECT_EQ(error, kParAlreadyOpen);
  ParClose(2);
  EXPECT_FALSE(printer(2).isOpen());
  // After ParClose the same port opens again, so closing clears the already-open mark.
  EXPECT_EQ(open(2), 2);
}

TEST_F(ParallelPorts, SendWritesTheBytesToThePrinter) {
  ASSERT_EQ(open(1), 1);
  EXPECT_EQ(ParSendChar(1, 'A'), 1);
  ParSendBuffer(1, "BC\f", 3);
  // A zero length sends nothing, even with a non-empty buffer.
  ParSendBuffer(1, "ignored", 0);
  EXPECT_EQ(printer(1).received(), (std::vector<uint8_t>{'A', 'B', 'C', '\f'}));
  EXPECT_EQ(ParSendChar(2, 'x'), 0);  // not open
}

TEST_F(ParallelPorts, SendGivesUpOnAPrinterThatKeepsRefusing) {
  ASSERT_EQ(open(1), 1);
  jam(1);
  int refusals = 0;
  // This replaces jam's callback, so it also advances 300 ms to keep the fake clock moving.
  printer(1).onRefusedWrite([&] {
    ++refusals;
    ticks_.advance(300);
  });
  // Each refusal moves time on by 300 ms, so 2 to 5 refusals means the send gave up after 600 to
  // 1500 ms of fake time.
  EXPECT_EQ(ParSendChar(1, 'A'), 0);
  EXPECT_GT(refusals, 1);  // offered again, not dropped at the first refusal
  EXPECT_LE(refusals, 5);  // and not beyond the bounded wait
  EXPECT_EQ(ParState(1), kParStateTimeout);
  EXPECT_EQ(ParState(1), 0);  // reading the state clears the time-out

  // A buffer stops at the first byte that timed out instead of waiting again for every byte.
  refusals = 0;
  ParSendBuffer(1, "XYZ", 3);
  EXPECT_LE(refusals, 5);
  EXPECT_TRUE(printer(1).received().empty());
}

TEST_F(ParallelPorts, SendStopsAtOnceWhenTheDeviceFails) {
  ASSERT_EQ(open(1), 1);
  printer(1).failWrites(true);
  EXPECT_EQ(ParSendChar(1, 'A'), 0);
  EXPECT_EQ(ParState(1), 0);  // a failure, not a time-out
}

TEST_F(ParallelPorts, StateReportsThePrinterLines) {
  ASSERT_EQ(open(3), 3);
  struct Case {
    platform::PrinterStatus lines;
    int32_t state;
  };
  const Case cases[] = {
      {{}, 0},
      {{.ioError = true}, kParStateIoError},
      {{.notSelected = true}, kParStateNotSelected},
      {{.paperOut = true}, kParStatePaperOut},
      {{.ioError = true, .notSelected = true, .paperOut = true}, 13},
  };
  for (const Case& c : cases) {
    printer(3).setStatus(c.lines);
    EXPECT_EQ(ParState(3), c.state);
  }
  printer(3).setStatus(std::nullopt);  // a device without printer lines
  EXPECT_EQ(ParState(3), 0);
}

TEST_F(ParallelPorts, StateCombinesTimeOutAndPaperOut) {
  ASSERT_EQ(open(1), 1);
  jam(1);
  ParSendChar(1, 'A');
  printer(1).setStatus(platform::PrinterStatus{.paperOut = true});
  // The send on the jammed printer leaves a time-out behind, so the expected 10 covers both the
  // time-out and paper out.
  EXPECT_EQ(ParState(1), 10);
}

TEST_F(ParallelPorts, ControlAnswersOneQueryAndResets) {
  ASSERT_EQ(open(1), 1);
  printer(1).setStatus(platform::PrinterStatus{.ioError = false, .notSelected = true, .paperOut = false});
  struct Case {
    uint32_t flags;
    int32_t answer;
  };
  // Only the named query flags give an answer; unknown bits such as 0x100 and 0x500, and no flags
  // at all, give 0.
  const Case cases[] = {{kParQueryNotSelected, 1}, {kParQueryPaperOut, 0}, {kParQueryIoError, 0},
                        {0x100, 0},                {0x500, 0},           {0, 0}};
  for (const Case& c : cases) EXPECT_EQ(ParControl(1, c.flags), c.answer) << std::hex << c.flags;
  EXPECT_EQ(printer(1).resets(), 0);
  // A reset combined with a query still answers the query and counts one reset on the device.
  EXPECT_EQ(ParControl(1, kParReset | kParQueryNotSelected), 1);
  EXPECT_EQ(printer(1).resets(), 1);
  EXPECT_EQ(ParControl(2, kParReset), 0);  // not open
}

TEST_F(ParallelPorts, BaseAddressComesFromTheSystemSettings) {
  // The values are read as hex (3BC); "zz" cannot be parsed, so LPT3 gets base 0.
  writePortsFile("LPT2Base=3BC\nLPT3Base=zz\n");
  struct Case {
    int32_t port;
    uint16_t base;
  };
  // LPT1 without a key has its conventional address; LPT3 has none to fall back on.
  const Case cases[] = {{1, 0x378}, {2, 0x3BC}, {3, 0}};
  for (const Case& c : cases) {
    ASSERT_EQ(open(c.port), c.port);
    uint8_t info[4] = {};
    EXPECT_EQ(ParGetHardwareInfo(c.port, info, 4), 1);
    // The info block is two little-endian 16-bit words: its size (4), then the base address.
    EXPECT_EQ(info[0] | info[1] << 8, 4);
    EXPECT_EQ(info[2] | info[3] << 8, c.base) << "LPT" << c.port;
  }
}

TEST_F(ParallelPorts, DirectAccessUsesTheThreeRegisters) {
  ASSERT_EQ(open(1), 1);
  // With base 0x378, data is read at base and status at base+1, and the control register is
  // base+2, as the write to 0x37A shows.
  registers_.set(0x378, 0x55);
  registers_.set(0x379, 0x78);
  EXPECT_EQ(ParDirectIn(1), 0x55);
  EXPECT_EQ(ParReadChar(1), 0x55);
  EXPECT_EQ(ParDirectState(1), 0x78);
  EXPECT_EQ(ParDirectOut(1, 0xA1), 1);
  EXPECT_EQ(ParDirectSetState(1, 0x0C), 1);
  using Write = std::pair<uint16_t, uint8_t>;
  EXPECT_EQ(registers_.writes(), (std::vector<Write>{{0x378, 0xA1}, {0x37A, 0x0C}}));
}

TEST_F(ParallelPorts, DataDirectionChangesOnlyTheInputBit) {
  ASSERT_EQ(open(1), 1);
  registers_.set(0x37A, 0x0C);
  EXPECT_EQ(ParSetDataDirection(1, 1), 1);
  // 0x0C becomes 0x2C: only bit 0x20 changes, and the other control bits read before the write are
  // kept.
  EXPECT_EQ(registers_.value(0x37A), 0x2C);
  EXPECT_EQ(ParSetDataDirection(1, 0), 1);
  EXPECT_EQ(registers_.value(0x37A), 0x0C);
  // A control register that cannot be read is not overwritten with a guess.
  registers_.refuseAccess(true);
  EXPECT_EQ(ParSetDataDirection(1, 1), 0);
  registers_.refuseAccess(false);
  // The two writes are from the two successful direction changes; the refused attempt added none.
  EXPECT_EQ(registers_.writes().size(), 2u);
}

TEST_F(ParallelPorts, DirectAccessWithoutBaseAddressOrDriverDoesNothing) {
  ASSERT_EQ(open(3), 3);  // no base address
  EXPECT_EQ(ParDirectIn(3), 0);
  EXPECT_EQ(ParDirectOut(3, 1), 0);
  EXPECT_EQ(ParSetDataDirection(3, 1), 0);
  EXPECT_EQ(ParDirectOut(9, 1), 0);

  // Attach without the privilege to open the port driver.
  registers_.refuseOpen(true);
  // Attaching again while the fixture's table is attached is allowed; here the port driver is not
  // available to it.
  vesk::initParallelTable();
  ASSERT_EQ(open(1), 1);
  registers_.set(0x378, 0x55);
  EXPECT_EQ(ParDirectIn(1), 0);
  EXPECT_EQ(ParDirectOut(1, 1), 0);
  EXPECT_TRUE(registers_.writes().empty());
}

TEST_F(ParallelPorts, AttachClosesWhatWasOpen) {
  ASSERT_EQ(open(1), 1);
  vesk::initParallelTable();
  EXPECT_FALSE(printer(1).isOpen());
  uint8_t info[4];
  // Re-attaching closed LPT1, so a query on it fails until it is opened again.
  EXPECT_EQ(ParGetHardwareInfo(1, info, 4), 0);
  EXPECT_EQ(open(1), 1);
  vesk::closeParallelTable();
  EXPECT_FALSE(printer(1).isOpen());
}

TEST_F(ParallelPorts, HardwareInfoChecksPortAndSize) {
  ASSERT_EQ(open(1), 1);
  uint8_t info[5] = {9, 9, 9, 9, 9};
  // A size larger than the 4-byte block is refused, while a smaller one copies only that many
  // bytes.
  EXPECT_EQ(ParGetHardwareInfo(1, info, 5), 0);
  EXPECT_EQ(ParGetHardwareInfo(1, info, 2), 1);
  EXPECT_EQ(info[0], 4);
  EXPECT_EQ(info[2], 9);  // only size bytes copied
  EXPECT_EQ(ParGetHardwareInfo(0, info, 4), 0);
  EXPECT_EQ(ParGetHardwareInfo(2, info, 4), 0);  // not open
}

TEST_F(ParallelPorts, EveryExportIgnoresPortsOutOfRange) {
  registers_.set(0x378, 0x55);
  // 1000 checks a value far past the table, not only its neighbours.
  for (const int32_t port : {-1, 0, 5, 1000}) {
    SCOPED_TRACE(port);
    ParClose(port);
    EXPECT_EQ(ParSendChar(port, 'A'), 0);
    ParSendBuffer(port, "BC", 2);
    EXPECT_EQ(ParState(port), 0);
    EXPECT_EQ(ParControl(port, kParReset | kParQueryNotSelected), 0);
    EXPECT_EQ(ParDirectIn(port), 0);
    EXPECT_EQ(ParReadChar(port), 0);
    EXPECT_EQ(ParDirectState(port), 0);
    EXPECT_EQ(ParDirectOut(port, 1), 0);
    EXPECT_EQ(ParDirectSetState(port, 1), 0);
    EXPECT_EQ(ParSetDataDirection(port, 1), 0);
    uint8_t info[4] = {};
    EXPECT_EQ(ParGetHardwareInfo(port, info, 4), 0);
  }
  // LPT1's register at 0x378 is set, but with no port open no export wrote any register.
  EXPECT_TRUE(registers_.writes().empty());
}

TEST(ParGetInfo, CopiesTheBannerCutToTheBuffer) {
  char buffer[64];
  // 39 is the banner's length without its terminator; a buffer of 5 gets 4 characters plus the
  // terminator, and size 1 holds only the terminator.
  EXPECT_EQ(ParGetInfo(buffer, sizeof buffer), 39);
  EXPECT_STREQ(buffer, "Vesk-Parallel/Win32 V1.00 * 17-Nov-1998");
  EXPECT_EQ(ParGetInfo(buffer, 5), 4);
  EXPECT_STREQ(buffer, "Vesk");
  EXPECT_EQ(ParGetInfo(buffer, 1), 0);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(ParGetInfo(buffer, 0), 0);
  EXPECT_EQ(ParGetInfo(nullptr, 10), 0);
  EXPECT_EQ(ParGetVersion(), 256);
}

// This test has no fixture, so it sets and restores QUILLANE_PORTS itself and names only LPT3.
TEST(ParallelDevice, RealDeviceFromThePortsFileReceivesTheBytes) {
  const platform::TempDir folder("parallel-dev");
  const std::string device = folder.file("printer");
  const std::string ports = folder.file("ports.cfg");
  // The device is created empty beforehand so that opening LPT3 finds an existing file.
  std::ofstream(device).close();
  std::ofstream(ports) << "[Ports]\nLPT3=" << device << "\n";
  const char* old = std::getenv("QUILLANE_PORTS");
  const std::optional<std::string> saved = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
  setenv("QUILLANE_PORTS", ports.c_str(), 1);

  uint32_t error = 0;
  EXPECT_EQ(ParOpen(3, &error), 3);
  ParSendBuffer(3, "line\r\n", 6);
  EXPECT_EQ(ParState(3), 0);  // a plain file has no printer lines to complain with
  ParClose(3);
  // The file is read back only after ParClose, once the port has released the device.
  std::ifstream in(device, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "line\r\n");

  if (saved) {
    setenv("QUILLANE_PORTS", saved->c_str(), 1);
  } else {
    unsetenv("QUILLANE_PORTS");
  }
}
