// Bytes per second through a pseudo-terminal with SerSendBuffer and SerReceiveBuffer: the far
// end drains (or feeds) the master as fast as it can, so the library's path is what is measured.
// The target is at least 1 MB/s in each direction; a real port's rate is far below. Sends go
// through output queues of 1 KB, 4 KB and 32 KB; BM_RawPtyWrite is the peer: the same chunks
// written straight to a pty slave, waiting in poll() for room (bench/compare prints the ratio).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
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
  explicit PtyPort(bool feed, uint32_t queueSize = 0x7FFF) {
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
    p.outQueue = p.inQueue = queueSize;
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
  PtyPort port(false, static_cast<uint32_t>(state.range(0)));
  if (!port.opened()) {
    state.SkipWithError("COM1 did not open");
    return;
  }
  const std::vector<uint8_t> bytes(kChunk, 'a');
  for (auto _ : state) SerSendBuffer(kPort, bytes.data(), static_cast<int32_t>(bytes.size()));
  while (SerSendDone(kPort) == 0) std::this_thread::yield();
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_SerSendBuffer)->Arg(1024)->Arg(4096)->Arg(0x7FFF)->UseRealTime();

// The peer: a raw non-blocking write loop on a pty slave set raw, as fast as the kernel takes it.
void BM_RawPtyWrite(benchmark::State& state) {
  platform::PseudoTerminal pty;
  const int slave = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (slave < 0) {
    state.SkipWithError("the pty slave did not open");
    return;
  }
  termios raw{};
  ::tcgetattr(slave, &raw);
  ::cfmakeraw(&raw);
  ::tcsetattr(slave, TCSANOW, &raw);
  ::fcntl(pty.master(), F_SETFL, ::fcntl(pty.master(), F_GETFL) | O_NONBLOCK);
  std::atomic<bool> stop{false};
  std::thread drain([&] {
    std::vector<char> buffer(65536);
    while (!stop) {
      pollfd fd{pty.master(), POLLIN, 0};
      if (::poll(&fd, 1, 10) > 0 && ::read(pty.master(), buffer.data(), buffer.size()) < 0 && errno != EAGAIN) return;
    }
  });
  const std::vector<uint8_t> bytes(kChunk, 'a');
  for (auto _ : state) {
    size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::write(slave, bytes.data() + done, bytes.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN) break;
      pollfd fd{slave, POLLOUT, 0};
      ::poll(&fd, 1, 100);
    }
  }
  ::tcdrain(slave);
  stop = true;
  drain.join();
  ::close(slave);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kChunk));
}
BENCHMARK(BM_RawPtyWrite)->UseRealTime();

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
