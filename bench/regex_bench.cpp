// Matching speed of the regular-expression engine. Ordinary patterns as the date parser, the
// expression language and wildcard lists use them must stay fast; patterns that backtrack
// exponentially must give up within the engine's step budget (a fraction of a second) instead of
// holding the window thread for seconds or minutes.
#include <benchmark/benchmark.h>

#include <string>

#include "foundation/reg_pattern.h"

namespace {

const std::string kAlarmLine = "12:03:44 ZONE 17 Fire alarm detector 4711 Hall 3 first floor east wing";

void BM_Match(benchmark::State& state, const std::string& pattern, const std::string& subject, bool ignoreCase) {
  CRegPattern compiled(pattern.c_str(), ignoreCase);
  for (auto _ : state) {
    benchmark::DoNotOptimize(compiled.Match(subject.c_str()));
  }
  state.SetItemsProcessed(state.iterations());
}

std::string wordsWithoutBang() {
  std::string line;
  while (line.size() < 66) line += "FIRE ALARM HALL ";
  line.resize(66);
  return line;
}

// Ordinary matches.
BENCHMARK_CAPTURE(BM_Match, DdeReference, "^DDE\\('([^']+)','([^']+)','([^']+)'\\)$",
                  "DDE('Excel','Sheet1','R1C1')", false);
BENCHMARK_CAPTURE(BM_Match, IsoDate, "^([0-9]+)-([0-9]+)-([0-9]+)[T ]([0-9]+):([0-9]+):([0-9]+)$",
                  "2026-03-05 14:07:09", false);
BENCHMARK_CAPTURE(BM_Match, WildcardOverAlarmLine, WildcardToRegex("*Fire*Hall ?*"), kAlarmLine, false);
BENCHMARK_CAPTURE(BM_Match, AlternativesNoMatch, "(Fire|Gas|Smoke|Door)[0-9]*!", kAlarmLine + " Fire12", false);
BENCHMARK_CAPTURE(BM_Match, IgnoreCaseWords, "\\<alarm\\> +([a-z]+)", "12:03:44 ZONE 17 FIRE ALARM detector 4711",
                  true);

// The pattern classes people write into message filters, side by side with Python's re in
// bench/compare (which uses the same patterns and line): a simple trigger, field extraction into
// all nine groups, three alternatives, and a word alternation at the end of the line. Each must
// find its match; a benchmark that stops matching reports an error instead of a figure.
const std::string kTriggerLine = "12:03:44 ZONE 17 FIRE 04 Fire alarm detector 4711 Hall 3 first floor east wing";

void BM_PatternClass(benchmark::State& state, const std::string& pattern) {
  CRegPattern compiled(pattern.c_str());
  const char* subject = kTriggerLine.c_str();
  if (!compiled.Match(subject)) {
    state.SkipWithError("the pattern does not match the line");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(compiled.Match(subject));
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_PatternClass, SimpleTrigger, "FIRE 0[1-9]");
BENCHMARK_CAPTURE(BM_PatternClass, NineGroups,
                  "^([0-9]+):([0-9]+):([0-9]+) ([A-Z]+) ([0-9]+) ([A-Z]+) ([0-9]+) ([A-Za-z]+) ([a-z]+)");
BENCHMARK_CAPTURE(BM_PatternClass, ThreeAlternatives, "(Smoke|Gas|Fire) alarm");
BENCHMARK_CAPTURE(BM_PatternClass, TrailingWordAlternation, "(north|south|east|west) wing$");

// Exponential backtracking: nested repeats that fail only at the very end, bounded by the budget.
BENCHMARK_CAPTURE(BM_Match, WorstNestedPlus, "(a+)+b", std::string(26, 'a') + "!b", false)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Match, WorstWordsToBang, "^([A-Z]+ ?)+!$", wordsWithoutBang(), false)
    ->Unit(benchmark::kMillisecond);

}  // namespace
