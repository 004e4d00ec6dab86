// Matching speed of the regular-expression engine. Ordinary patterns as the date parser, the
// expression language and wildcard lists use them must stay fast; patterns that backtrack
// exponentially must give up within the engine's step budget (a fraction of a second) instead of
// holding the window thread for seconds or minutes.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/reg_pattern.h"

namespace {

void matchLoop(benchmark::State& state, const char* pattern, const std::string& subject,
               bool ignoreCase = false) {
  CRegPattern compiled(pattern, ignoreCase);
  for (auto _ : state) {
    benchmark::DoNotOptimize(compiled.Match(subject.c_str()));
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_DdeReference(benchmark::State& state) {
  matchLoop(state, "^DDE\\('([^']+)','([^']+)','([^']+)'\\)$", "DDE('Excel','Sheet1','R1C1')");
}
BENCHMARK(BM_DdeReference);

void BM_IsoDate(benchmark::State& state) {
  matchLoop(state, "^([0-9]+)-([0-9]+)-([0-9]+)[T ]([0-9]+):([0-9]+):([0-9]+)$",
            "2026-03-05 14:07:09");
}
BENCHMARK(BM_IsoDate);

void BM_WildcardOverAlarmLine(benchmark::State& state) {
  matchLoop(state, WildcardToRegex("*Fire*Hall ?*").c_str(),
            "12:03:44 ZONE 17 Fire alarm detector 4711 Hall 3 first floor east wing");
}
BENCHMARK(BM_WildcardOverAlarmLine);

void BM_AlternativesInLoopNoMatch(benchmark::State& state) {
  matchLoop(state, "(Fire|Gas|Smoke|Door)[0-9]*!",
            "12:03:44 ZONE 17 alarm detector 4711 Hall 3 first floor east wing Fire12");
}
BENCHMARK(BM_AlternativesInLoopNoMatch);

void BM_IgnoreCaseWords(benchmark::State& state) {
  matchLoop(state, "\\<alarm\\> +([a-z]+)",
            "12:03:44 ZONE 17 FIRE ALARM detector 4711 Hall 3 first floor", true);
}
BENCHMARK(BM_IgnoreCaseWords);

// Exponential backtracking: nested repeats that fail only at the very end.
void BM_WorstNestedPlus(benchmark::State& state) {
  matchLoop(state, "(a+)+b", std::string(26, 'a') + "!b");
}
BENCHMARK(BM_WorstNestedPlus)->Unit(benchmark::kMillisecond);

void BM_WorstWordsToBang(benchmark::State& state) {
  std::string line;
  while (line.size() < 66) line += "FIRE ALARM HALL ";
  line.resize(66);
  matchLoop(state, "^([A-Z]+ ?)+!$", line);
}
BENCHMARK(BM_WorstWordsToBang)->Unit(benchmark::kMillisecond);

}  // namespace
