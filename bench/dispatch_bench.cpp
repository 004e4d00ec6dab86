// DispatchLine against 100 configured messages, with an in-process paging server that only
// records. Targets on one core: 1,000,000 lines per second that match nothing, 200,000 lines
// per second that match and are sent.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "core/dispatch.h"
#include "counting_sorvane.h"
#include "expr/data_value_storage.h"
#include "foundation/stream_doc.h"
#include "platform/string_table.h"
#include "res/server_strings.h"

namespace {

// Supplies DispatchLine with 100 messages whose triggers are already compiled, fixed strings and
// an in-process paging server that only counts what it is sent.
class BenchDocument : public core::DispatchDocument {
 public:
  BenchDocument() : log_(2400, 132) {
    res::loadServerStrings(strings_);
    for (int i = 0; i < 100; ++i) {
      core::CMessage message;
      char trigger[32];
      // Odd i gives an upper-case, case-sensitive trigger and even i a lower-case,
      // case-insensitive one: for i = 43 the trigger is "ALARM 043", and since 43 % 3 is 1 it gets
      // no MidTrigger; for i = 42 it is "alarm 042" with the MidTrigger HALL.
      std::snprintf(trigger, sizeof trigger, i % 2 ? "ALARM %03d" : "alarm %03d", i);
      message.Name = trigger;
      message.LeftTrigger = trigger;
      message.CaseSensitive = i % 2 != 0;
      if (i % 3 == 0) message.MidTrigger[0] = "HALL";
      message.Receiver = "0171234567";
      message.Text = "Alarm {{$MSGFIELD[2]}} from {{$INPORT}}";
      // Triggers are compiled once here in the constructor, so the timed loops do not include
      // compilation.
      message.CompileTriggers();
      messages_.push_back(std::move(message));
    }
  }
  const core::CMessageArray& messages() const override { return messages_; }
  expr::CDataValueStorage& variables() override { return variables_; }
  foundation::CStreamDoc& logDocument() override { return log_; }
  const core::DispatchSettings& dispatchSettings() const override { return settings_; }
  // Each server made here counts into the same sent member by reference, so the count survives the
  // server's destruction; only non-empty commands are counted.
  platform::HRESULT CreatePagingServer(std::unique_ptr<core::ISorvane>& sorvane) override {
    sorvane = std::make_unique<bench::CountingSorvane>(sent);
    return platform::S_OK;
  }
  std::string LoadString(uint32_t id) const override { return strings_.load(id); }

  // Public, so each benchmark can check the count once its timed loop has finished.
  size_t sent = 0;

 private:
  platform::StringTable strings_;
  core::CMessageArray messages_;
  expr::CDataValueStorage variables_;
  foundation::CStreamDoc log_;
  core::DispatchSettings settings_;
};

void DispatchNonMatchingLine(benchmark::State& state) {
  BenchDocument document;
  core::LineSource source("Alarm");
  // No message begins with "STATUS", so no line should reach the server.
  for (auto _ : state) benchmark::DoNotOptimize(document.DispatchLine(source, "STATUS 042;zone 5;all quiet"));
  // This check runs after the timed loop, so it adds nothing to the measured time.
  if (document.sent != 0) state.SkipWithError("a non-matching line was sent");
  // The items-per-second figure can be compared directly with the targets in lines per second.
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DispatchNonMatchingLine);

void DispatchMatchedAndSentLine(benchmark::State& state) {
  BenchDocument document;
  core::LineSource source("Alarm");
  for (auto _ : state) benchmark::DoNotOptimize(document.DispatchLine(source, "ALARM 043;Hall 3;smoke"));
  // Exactly one command per iteration is required, so a line sent twice fails the run just as a
  // line not sent would.
  if (document.sent != static_cast<size_t>(state.iterations())) state.SkipWithError("not every line was sent");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(DispatchMatchedAndSentLine);

}  // namespace
