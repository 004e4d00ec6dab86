// Message-text templates: finding the expressions between "{{" and "}}", checking them and
// expanding them, as plain text and as HTML, for one to three passes (a value that holds an
// expression is expanded by the next pass). Guarded as the evaluator target (expr_guard.h).
// Input: a flag byte (bit 0: HTML; bits 1-2: passes), then the template.
#include <string>

#include "expr/data_value_storage.h"
#include "expr_guard.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::checkExprGuard();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FUZZ_MAX_LEN || size == 0) return 0;
  const bool html = data[0] & 1;
  const int passes = 1 + (data[0] >> 1) % 3;
  std::string text(fuzz::asText(data + 1, size - 1));

  for (int from = 0;;) {
    int start = 0, length = 0;
    if (expr::CDataValueStorage::FindNextExpression(text, from, start, length).empty()) break;
    fuzz::check(start >= 0 && length >= 0 &&
                    static_cast<size_t>(from) + static_cast<size_t>(start) + static_cast<size_t>(length) + 4 <= text.size(),
                "an expression and its braces lie inside the template");
    from += start + length + 4;
  }
  expr::CDataValueStorage::HasExpression(text);

  expr::CDataValueStorage store;
  store.SetExternalReferences(false);
  store.SetValue("$MESSAGE", "Fire {{1+1}} <b>&amp;");
  store.SetValue("Count", 42);
  store.CheckExpressionSyntax(text);
  store.ExpandTemplate(text, html, passes);
  return 0;
}
