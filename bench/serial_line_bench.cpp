// The serial cases a gateway meets on pseudo-terminals (socat bridges, serial over the network):
// opening at 7E1 and a non-standard rate, where the device keeps 8N1 and the settings are judged
// by what it kept; and SerState as an output port asks it before every send, with XON/XOFF,
// where output held by the far end is inferred. Targets: an open and close under 1 ms, a
// SerState under 5 us.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "commlib/serial.h"
#include "platform/pseudo_terminal.h"

namespace {

constexpr int32_t kPort = 1;

SerialParams record7E1(int8_t handshake) {
  SerialParams p{};
  p.size = sizeof p;
  p.port = kPort;
  p.baud = 10000;  // becomes 10472, a rate no termios constant names
  p.dataBits = 7;
  p.parity = 'E';
  p.stopBits = 1;
  p.handshake = handshake;
  p.xonChar = 17;
  p.xoffChar = 19;
  p.outQueue = p.inQueue = 1024;
  p.xoffLimit = p.xonLimit = 128;
  return p;
}

// COM1 on the slave of a fresh pty, through a ports file of its own.
class PtyCom1 {
 public:
  PtyCom1() {
    dir_ = std::filesystem::temp_directory_path() / ("serial_line_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    std::ofstream(dir_ / "ports.cfg") << "[Ports]\nCOM1=" << pty_.slavePath() << "\n";
    ::setenv("QUILLANE_PORTS", (dir_ / "ports.cfg").c_str(), 1);
  }
  ~PtyCom1() {
    SerClose(kPort);
    ::unsetenv("QUILLANE_PORTS");
    std::filesystem::remove_all(dir_);
  }

 private:
  platform::PseudoTerminal pty_;
  std::filesystem::path dir_;
};

void BM_SerOpenAndCloseAt7E1AndANonStandardRate(benchmark::State& state) {
  PtyCom1 com1;
  for (auto _ : state) {
    SerialParams p = record7E1(0);
    uint32_t error = 0;
    if (SerOpen(&p, &error) != kPort || (error & kSerFatalMask) != 0) {
      state.SkipWithError("COM1 did not open at 7E1");
      break;
    }
    SerClose(kPort);
  }
}
BENCHMARK(BM_SerOpenAndCloseAt7E1AndANonStandardRate)->Unit(benchmark::kMicrosecond);

void BM_SerStateWithXonXoff(benchmark::State& state) {
  PtyCom1 com1;
  SerialParams p = record7E1(2);
  uint32_t error = 0;
  if (SerOpen(&p, &error) != kPort) {
    state.SkipWithError("COM1 did not open");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(SerState(kPort));
}
BENCHMARK(BM_SerStateWithXonXoff);

}  // namespace
