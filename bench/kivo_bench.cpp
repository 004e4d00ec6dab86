// Trace records per second from one client through the trace pipe into Kivo's document (the
// reader thread hands each record to the window thread, which writes it with its time stamp),
// against a raw SOCK_SEQPACKET send loop of the same record size to a reader that only drains
// the socket. Target: the document path reaches at least half the raw rate.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>

#include "foundation/trace_client.h"
#include "traceview/kivo_app.h"
#include "traceview/kivo_dialogs.h"
#include "traceview/kivo_doc.h"
#include "traceview/kivo_trace_handler.h"
#include "traceview/trace_pipe_server.h"
#include "traceview/trace_window.h"

namespace {

// One line of serial trace as Vesk3260 sends it; the text record is this plus the command
// byte and the NUL.
constexpr char kLine[] = "SER 1 RX: [STX]0123456789[ETX] 12:00:01 door bell\n";
constexpr size_t kRecordSize = sizeof kLine + 1;
constexpr int kRecords = 20000;

void BM_RawSeqpacketSendLoop(benchmark::State& state) {
  int fds[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
    state.SkipWithError("socketpair failed");
    return;
  }
  std::atomic<uint64_t> received{0};
  std::thread reader([&] {
    char buffer[32000];
    while (::recv(fds[1], buffer, sizeof buffer, 0) > 0) received.fetch_add(1, std::memory_order_release);
  });
  std::string record(1, '\x04');
  record.append(kLine, sizeof kLine);
  uint64_t sent = 0;
  for (auto _ : state) {
    for (int i = 0; i < kRecords; ++i) ::send(fds[0], record.data(), record.size(), MSG_NOSIGNAL);
    sent += kRecords;
    while (received.load(std::memory_order_acquire) < sent) std::this_thread::yield();
  }
  ::shutdown(fds[0], SHUT_RDWR);
  reader.join();
  ::close(fds[0]);
  ::close(fds[1]);
  state.SetItemsProcessed(static_cast<int64_t>(sent));
  state.counters["record_bytes"] = static_cast<double>(kRecordSize);
}
BENCHMARK(BM_RawSeqpacketSendLoop)->UseRealTime()->Unit(benchmark::kMillisecond);

void BM_ClientThroughPipeIntoDocument(benchmark::State& state) {
  const auto folder = std::filesystem::temp_directory_path() / ("kivo_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  ::setenv("QUILLANE_NS", ("kivobench" + std::to_string(::getpid()) + "/").c_str(), 1);
  CKivoApp app((folder / "Kivo.cfg").string());
  CancelledKivoDialogs dialogs;
  CKivoDoc document(app, dialogs);
  KivoTraceHandler handler(document, app);

  // This thread is the window thread: it runs what the readers hand over whenever woken.
  std::mutex mutex;
  std::condition_variable woken;
  bool wake = false;
  WindowThreadBridge bridge(handler, [&] {
    std::lock_guard lock(mutex);
    wake = true;
    woken.notify_one();
  });
  TracePipeServer server(bridge);
  server.setTraceMask(app.GetTraceMask());
  server.start();
  CTraceClient client([] { return std::string(trace_wire::kDefaultPipeName); });
  if (client.GetMask() != app.GetTraceMask()) {
    state.SkipWithError("no connection to the trace server");
    return;
  }
  uint64_t sent = 0;
  for (auto _ : state) {
    const int startLine = document.GetLastLine();
    std::atomic<bool> done{false};
    std::thread sender([&] {
      for (int i = 0; i < kRecords; ++i) client.SendText(kLine);
      done = true;
    });
    // Every record is one line; the ring holds 30000, so count written lines by the ring's
    // growth plus the wraps seen.
    int64_t lines = 0;
    int last = document.GetCurrentLine();
    while (lines < kRecords) {
      {
        std::unique_lock lock(mutex);
        woken.wait(lock, [&] { return wake; });
        wake = false;
      }
      bridge.dispatchPending();
      const int current = document.GetCurrentLine();
      lines += (current - last + CKivoDoc::kLines) % CKivoDoc::kLines;
      last = current;
    }
    sender.join();
    (void)startLine;
    sent += kRecords;
  }
  bridge.close();
  server.stop();
  std::filesystem::remove_all(folder);
  ::unsetenv("QUILLANE_NS");
  state.SetItemsProcessed(static_cast<int64_t>(sent));
  state.counters["record_bytes"] = static_cast<double>(kRecordSize);
}
BENCHMARK(BM_ClientThroughPipeIntoDocument)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
