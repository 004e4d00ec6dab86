// The expression language's evaluator on any expression, with variables set and external
// references off: every function, operator, conversion and nested EVAL runs for real, except
// that no program starts and no settings file is written (expr_guard.h).
// Input: the expression.
#include <string>

#include "expr/data_value_storage.h"
#include "expr_guard.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::checkExprGuard();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FUZZ_MAX_LEN) return 0;
  const std::string text(fuzz::asText(data, size));
  expr::CDataValueStorage store;
  store.SetExternalReferences(false);
  store.SetValue("$MESSAGE", "Fire alarm Hall 3");
  store.SetValue("Count", 42);
  const std::string fields[] = {"12:30:00", "Hall 3", "-1.5e3"};
  store.replaceArray("FIELD", fields);

  std::string result = "unchanged", error;
  if (!store.Evaluate(text, result, &error)) fuzz::check(!error.empty(), "a failed evaluation says why");
  int32_t integer = 0;
  double real = 0;
  store.EvaluateInteger(text, integer);
  store.EvaluateReal(text, real);
  return 0;
}
