// What the serial tests share: a ports file of their own, fake devices, and records.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "commlib/serial.h"
#include "platform/fake_serial.h"
#include "platform/testing/temp_dir.h"

namespace serial_test {

// A record as Kestrova's sources fill it: 9600 8N1, no handshake, 1024-byte queues.
inline SerialParams record(uint16_t port, uint32_t baud = 9600) {
  SerialParams p{};
  p.size = sizeof(SerialParams);
  p.port = port;
  p.baud = baud;
  p.dataBits = 8;
  p.parity = 'N';
  p.stopBits = 1;
  p.handshake = 0;
  p.xonChar = 17;
  p.xoffChar = 19;
  p.outQueue = 1024;
  p.inQueue = 1024;
  p.xoffLimit = 128;
  p.xonLimit = 128;
  return p;
}

// Waits (without sleeping on a timer) until another thread has made done() true; false after
// ten seconds (time enough for a thread on a busy machine).
template <class Done>
bool eventually(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

// Every test gets its own ports file (COMn mapped as the test says) and fake devices; ports a
// test left open are closed.
class SerialTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUILLANE_PORTS", (dir_ / "ports.cfg").c_str(), 1);
    map("");
  }
  void TearDown() override {
    for (int32_t port = 1; port <= 33; ++port) SerClose(port);
    ::unsetenv("QUILLANE_PORTS");
  }

  // Writes the ports file; lines are "COMn=path".
  void map(const std::string& lines) { std::ofstream(dir_ / "ports.cfg") << "[Ports]\n" << lines; }

  // A fake device at COMn.
  std::shared_ptr<platform::FakeSerialLine> fakeCom(int n) {
    mapped_ += "COM" + std::to_string(n) + "=" + fakePath(n) + "\n";
    map(mapped_);
    return fakes_.add(fakePath(n));
  }
  std::string fakePath(int n) const { return (dir_ / ("fake" + std::to_string(n))).string(); }

  // Opens port with rec (corrected in place); expects success and no error bits.
  int32_t open(SerialParams rec) {
    uint32_t error = 0xDEAD;
    const int32_t port = SerOpen(&rec, &error);
    EXPECT_EQ(error, 0u);
    EXPECT_EQ(port, rec.port);
    return port;
  }

  platform::TempDir temp_{"vesk_serial"};
  std::filesystem::path dir_ = temp_.path();
  std::string mapped_;
  platform::ScopedFakeSerialDevices fakes_;
};

}  // namespace serial_test
