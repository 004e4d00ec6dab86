// One command to the paging server the way Kestrova's sending thread makes it: an object created
// through COM over the local server's socket, the command run, the object released; as one
// request on a kept connection; and the whole way from the window thread's post through the
// sending thread to the result taken back. The server runs on a thread of this process and only
// counts; what is measured is the COM path and the hand-over.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <thread>

#include "core/paging_sender.h"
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

// The same command the way Kestrova's sending thread sends it once a connection is kept: one
// request that creates, calls and releases, its reply read when it has come. range(0) commands
// go out before the first reply is read (a burst of lines has one out at a time).
void BM_SendThroughCallPipe(benchmark::State& state) {
  ServerThread server;
  if (!server.ready()) {
    state.SkipWithError("the paging server did not start");
    return;
  }
  const std::string command = core::SendCommand("0171234567", "Fire alarm Hall 3 from Alarm");
  core::ExecuteSorvaneCommand(core::CreateSorvane, command);  // the connection that is kept
  platform::CallPipe pipe(core::ISorvane::CLSID, core::ISorvane::kClassContext, core::ISorvane::IID);
  const platform::Variant args[] = {platform::Variant(command)};
  const auto depth = static_cast<int>(state.range(0));
  for (auto _ : state) {
    for (int i = 0; i < depth; ++i) {
      if (!pipe.begin(core::ISorvane::kExecuteDispid, args)) state.SkipWithError("the call could not begin");
    }
    for (int i = 0; i < depth; ++i) {
      std::optional<platform::CallPipe::Result> result;
      while (!(result = pipe.take()) && pipe.fd() >= 0) {
        pollfd pfd{pipe.fd(), POLLIN, 0};
        ::poll(&pfd, 1, -1);
      }
      if (!result || !core::IsSendAccepted(result->value.toText())) {
        state.SkipWithError("a send was not accepted");
        return;
      }
    }
  }
  state.SetItemsProcessed(state.iterations() * depth);
}
BENCHMARK(BM_SendThroughCallPipe)->Arg(1)->Arg(8)->UseRealTime();

// A burst's command as the window thread has it made: posted to the sending thread, which sends
// it on the kept connection, and its result taken back after waiting for the notification; the
// next one is posted once the result is in, as a line's send waits for the answer before it.
void BM_SendThroughSendingThread(benchmark::State& state) {
  ServerThread server;
  if (!server.ready()) {
    state.SkipWithError("the paging server did not start");
    return;
  }
  const std::string command = core::SendCommand("0171234567", "Fire alarm Hall 3 from Alarm");
  core::PagingSender sender{core::SorvaneFactory(core::CreateSorvane)};
  bool accepted = true;
  const auto done = [&accepted](platform::HRESULT hr, const std::string& reply) {
    accepted = accepted && platform::succeeded(hr) && core::IsSendAccepted(reply);
  };
  for (auto _ : state) {
    sender.post(command, done);
    while (sender.deliver() == 0) sender.waitForResult(5000);
    if (!accepted) {
      state.SkipWithError("a send was not accepted");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SendThroughSendingThread)->UseRealTime();

}  // namespace
