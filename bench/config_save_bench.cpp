// Saving Kestrova's messages as the message editor does: 1000 messages of 11 keys each, all
// written in one go (the document holds the writes and replaces the file once). Target: under
// 100 ms per save, into a new file and over a configuration whose every message changed; and
// the 32 sources of the source setup, saved beside those messages, under 50 ms.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>

#include "core/in_port.h"
#include "core/kestrova_doc.h"
#include "platform/testing/temp_dir.h"

namespace fs = std::filesystem;

namespace {

constexpr int kMessages = 1000;

// A folder of its own for the configuration, removed at the end of the run.
class Folder {
 public:
  std::string file() const { return dir_.file("Kestrova.cfg"); }

 private:
  platform::TempDir dir_{"config_save_bench"};
};

// Every key of a message set, none left at its default, so that each save writes 11 keys.
core::CMessageArray messages(int round) {
  core::CMessageArray all;
  for (int m = 1; m <= kMessages; ++m) {
    core::CMessage message;
    message.Name = "Alarm " + std::to_string(m);
    message.Receiver = "0171" + std::to_string(m);
    message.Text = "Alarm {{$MSGFIELD[2]}} round " + std::to_string(round);
    message.LeftTrigger = "ALARM " + std::to_string(m) + " ??";
    for (auto& trigger : message.MidTrigger) trigger = "HALL";
    message.CaseSensitive = 0;
    message.ContinueChecking = 1;
    message.PackMessages = 1;
    message.Active = round % 2;
    all.push_back(message);
  }
  return all;
}

void BM_SaveMessagesIntoANewFile(benchmark::State& state) {
  Folder folder;
  core::CKestrovaDoc document(core::ConfigFiles{folder.file(), folder.file(), {}});
  document.ReplaceMessages(messages(1));
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(folder.file());
    state.ResumeTiming();
    if (!document.WriteMessages()) state.SkipWithError("save failed");
  }
  state.counters["keys"] = kMessages * 11;
}
BENCHMARK(BM_SaveMessagesIntoANewFile)->Unit(benchmark::kMillisecond);

void BM_SaveEveryMessageChanged(benchmark::State& state) {
  Folder folder;
  core::CKestrovaDoc document(core::ConfigFiles{folder.file(), folder.file(), {}});
  const core::CMessageArray rounds[2] = {messages(0), messages(1)};
  document.ReplaceMessages(rounds[0]);
  document.WriteMessages();
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    document.ReplaceMessages(rounds[++round % 2]);
    state.ResumeTiming();
    if (!document.WriteMessages()) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveEveryMessageChanged)->Unit(benchmark::kMillisecond);

// The source setup removes every stored source and writes them again, beside the messages.
void BM_SaveSourcesBesideAThousandMessages(benchmark::State& state) {
  Folder folder;
  core::CKestrovaDoc document(core::ConfigFiles{folder.file(), folder.file(), {}});
  document.ReplaceMessages(messages(1));
  core::CInPortArray sources;
  for (int s = 1; s <= 32; ++s) {
    auto source = std::make_unique<core::CInPort>();
    source->Name = "Source " + std::to_string(s);
    source->Type = 1;
    source->Port = s - 1;
    source->Baud = 9600;
    sources.push_back(std::move(source));
  }
  document.ReplaceSources(std::move(sources));
  int round = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const auto& source : document.sources()) source->Baud = ++round % 2 ? 19200 : 9600;
    state.ResumeTiming();
    if (!document.WriteSources()) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveSourcesBesideAThousandMessages)->Unit(benchmark::kMillisecond);

}  // namespace
