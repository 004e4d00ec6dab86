// Lines per second appended to Kestrova's log document (2400 lines of 80 columns) with no view
// attached. Each line is 80 characters and a line feed, so every line also wraps exactly at the
// width and, once the ring is full, drops the oldest line.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/stream_doc.h"

namespace {

void AppendEightyCharacterLines(benchmark::State& state) {
  foundation::CStreamDoc doc(2400, 80);
  std::string line;
  for (int i = 0; i < 80; ++i) line += static_cast<char>('0' + i % 64);
  line += '\n';
  for (auto _ : state) {
    doc.WriteChars(line.c_str());
  }
  benchmark::DoNotOptimize(doc.GetDisplayLineText(0));
  state.SetItemsProcessed(state.iterations());
  state.SetLabel("items = lines");
}
BENCHMARK(AppendEightyCharacterLines);

}  // namespace
