// Trace records per second from one client to the trace-pipe server over the real socket.
// Target: at least 200,000 short texts per second, counted when the server has handed them to
// the window.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "foundation/trace_client.h"
#include "traceview/trace_pipe_server.h"

namespace {

class CountingWindow : public TraceWindow {
 public:
  uint32_t traceCommand(uint32_t, uint32_t) override {
    received.fetch_add(1, std::memory_order_relaxed);
    return 0;
  }
  bool copyData(uint32_t, std::span<const uint8_t>) override {
    received.fetch_add(1, std::memory_order_relaxed);
    return true;
  }
  std::atomic<uint64_t> received{0};
};

void BM_ShortTextsToServer(benchmark::State& state) {
  const std::string ns = "tracebench" + std::to_string(::getpid()) + "/";
  ::setenv("QUILLANE_NS", ns.c_str(), 1);
  CountingWindow window;
  TracePipeServer server(window);
  server.setTraceMask(42);
  server.start();
  CTraceClient client([] { return std::string(trace_wire::kDefaultPipeName); });
  // The client asks at its first call and takes the answer at a later one.
  for (int tries = 0; tries < 5000 && client.GetMask() != 42; ++tries) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  if (client.GetMask() != 42) {
    state.SkipWithError("no connection to the trace server");
    return;
  }
  const int64_t batch = state.range(0);
  uint64_t sent = 0;
  for (auto _ : state) {
    for (int64_t i = 0; i < batch; ++i) client.SendText("SER 1 RX: [STX]0123456789[ETX]");
    sent += static_cast<uint64_t>(batch);
    while (window.received.load(std::memory_order_relaxed) < sent) std::this_thread::yield();
  }
  state.SetItemsProcessed(static_cast<int64_t>(sent));
  ::unsetenv("QUILLANE_NS");
}
BENCHMARK(BM_ShortTextsToServer)->Arg(1000)->UseRealTime();

}  // namespace
