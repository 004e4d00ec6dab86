// One command to the paging server the way Kestrova's sending thread makes it: an object created
// through COM over the local server's socket, the command run, the object released. The server
// runs on a thread of this process and only counts; what is measured is the COM path.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <thread>

#include "counting_sorvane.h"
#include "platform/com.h"

namespace {

// A registry and socket namespace of our own, the class registered, and its server serving.
class ServerThread {
 public:
  ServerThread() : server_(core::ISorvane::CLSID, [this] {
      return core::MakeSorvaneObject(std::make_unique<bench::CountingSorvane>(count));
    }) {
    dir_ = std::filesystem::temp_directory_path() / ("paging_bench_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ::setenv("QUILLANE_REGISTRY", (dir_ / "registry.cfg").c_str(), 1);
    ::setenv("QUILLANE_NS", ("paging-bench-" + std::to_string(::getpid()) + "/").c_str(), 1);
    registered_ = platform::registerLocalServer(core::ISorvane::CLSID, "bench", {"/bin/false"}) && server_.listen();
    if (registered_) thread_ = std::thread([this] { server_.run(); });
  }
  ~ServerThread() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
    std::filesystem::remove_all(dir_);
  }
  bool ready() const { return registered_; }
  size_t count = 0;

 private:
  std::filesystem::path dir_;
  platform::LocalServer server_;
  bool registered_ = false;
  std::thread thread_;
};

void BM_SendThroughComObject(benchmark::State& state) {
  ServerThread server;
  if (!server.ready()) {
    state.SkipWithError("the paging server did not start");
    return;
  }
  const std::string command = core::SendCommand("0171234567", "Fire alarm Hall 3 from Alarm");
  for (auto _ : state) {
    if (!core::IsSendAccepted(core::ExecuteSorvaneCommand(core::CreateSorvane, command))) {
      state.SkipWithError("a send was not accepted");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendThroughComObject)->UseRealTime();

}  // namespace
