// Bytes per second through a pseudo-terminal with SerSendBuffer and SerReceiveBuffer: the far
// end drains (or feeds) the master as fast as it can, so the library's path is what is measured.
// The target is at least 1 MB/s in each direction; a real port's rate is far below.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "commlib/serial.h"
#include "platform/pseudo_terminal.h"

namespace {

constexpr int32_t kPort = 1;
constexpr size_t kChunk = 4096;

// COM1 on the slave of a fresh pty, opened at 115200 with the largest queues; a thread plays
// the far end on the master until the benchmark ends.
class PtyPort {
 public:
  explicit PtyPort(bool feed) {
    dir_ = std::filesystem::temp_directory_path() / ("serial_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "ports.cfg") << "[Ports]\nCOM1=" << pty_.slavePath() << "\n";
    ::setenv("QUILLANE_PORTS", (dir_ / "ports.cfg").c_str(), 1);
    SerialParams p{};
    p.size = sizeof p;
    p.port = kPort;
    p.baud = 115200;
    p.dataBits = 8;
    p.parity = 'N';
    p.stopBits = 1;
    p.xonChar = 17;
    p.xoffChar = 19;
    p.outQueue = p.inQueue = 0x7FFF;
    p.xoffLimit = p.xonLimit = 128;
    uint32_t error = 0;
    opened_ = SerOpen(&p, &error) == kPort;
    // The far end must notice the stop flag, never block in a read or write.
    ::fcntl(pty_.master(), F_SETFL, ::fcntl(pty_.master(), F_GETFL) | O_NONBLOCK);
    farEnd_ = std::thread([this, feed] { feed ? feedMaster() : drainMaster(); });
  }
  ~PtyPort() {
    stop_ = true;
    farEnd_.join();
    SerClose(kPort);
    std::filesystem::remove_all(dir_);
  }
  bool opened() const { return opened_; }

 private:
  void drainMaster() {
    std::vector<char> buffer(65536);
    while (!stop_) {
      pollfd fd{pty_.master(), POLLIN, 0};
      if (::poll(&fd, 1, 10) > 0 && ::read(pty_.master(), buffer.data(), buffer.size()) < 0 && errno != EAGAIN) return;
    }
  }
  void feedMaster() {
    const std::vector<char> bytes(kChunk, 'x');
    while (!stop_) {
      pollfd fd{pty_.master(), POLLOUT, 0};
      if (::poll(&fd, 1, 10) > 0 && ::write(pty_.master(), bytes.data(), bytes.size()) < 0 && errno != EAGAIN) return;
    }
  }

  platform::PseudoTerminal pty_;
  std::filesystem::path dir_;
  bool opened_ = false;
  std::atomic<bool> stop_{false};
  std::thread farEnd_;
};

void BM_SerSendBuffer(benchmark::State& state) {
  PtyPort port(false);
  if (!port.opened()) {
    state.SkipWithError("COM1 did not open");
    return;
  }
  const std::vector<uint8_t> bytes(kChunk, 'a');
  for (auto _ : state) SerSendBuffer(kPort, bytes.data(), static_cast<int32_t>(bytes.size()));
  while (SerSendDone(kPort) == 0) std::this_thread::yield();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_SerSendBuffer)->UseRealTime();

void BM_SerReceiveBuffer(benchmark::State& state) {
  PtyPort port(true);
  if (!port.opened()) {
    state.SkipWithError("COM1 did not open");
    return;
  }
  std::vector<uint8_t> buffer(kChunk);
  int64_t received = 0;
  for (auto _ : state) {
    const int32_t n = SerReceiveBuffer(kPort, buffer.data(), static_cast<int32_t>(buffer.size()));
    if (n == 0) std::this_thread::yield();
    received += n;
  }
  state.SetBytesProcessed(received);
}
BENCHMARK(BM_SerReceiveBuffer)->UseRealTime();

}  // namespace
