// Evaluation and template expansion speed of the expression language. Targets: at least 500,000
// evaluations and 500,000 expansions per second on one core.
#include <benchmark/benchmark.h>

#include <string>

#include "expr/data_value_storage.h"

namespace {

void BM_EvaluateAssignmentAndConcat(benchmark::State& state) {
  expr::CDataValueStorage store;
  std::string result;
  for (auto _ : state) {
    store.Evaluate("x := 3 * (4 + 5); CONCAT('n=', x)", result);
    benchmark::DoNotOptimize(result);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EvaluateAssignmentAndConcat);

void BM_ExpandAlarmTemplate(benchmark::State& state) {
  expr::CDataValueStorage store;
  store.SetValue("$MSGFIELD[2]", "Hall 3, detector 17");
  store.SetValue("$INPORT", "COM1");
  const std::string text = "Fire alarm {{$MSGFIELD[2]}} from {{$INPORT}}";
  std::string work;
  for (auto _ : state) {
    work = text;
    store.ExpandTemplate(work, false, 1);
    benchmark::DoNotOptimize(work);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ExpandAlarmTemplate);

}  // namespace
