// The expression language's scanner and parser on any text: tokens up to the end or the first
// error, then the syntax check of the text as an expression and as a message template, which
// parse without reading, writing or starting anything.
// Input: a byte that chooses the scanner's token buffer (small ones overflow), then the text.
#include <string>

#include "expr/data_value_storage.h"
#include "expr/scanner.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FUZZ_MAX_LEN || size == 0) return 0;
  const size_t bufferSize = data[0] == 0 ? (size - 1) * 2 + 4 : data[0];
  const std::string text(fuzz::asText(data + 1, size - 1));

  expr::yy_scan scanner(bufferSize);
  scanner.bind(text);
  for (size_t count = 0;; ++count) {
    const int token = scanner.next();
    if (token == expr::T_END || token == expr::T_OVERFLOW || scanner.stopped()) break;
    // Every token takes at least one character, so the scan ends.
    fuzz::check(count <= text.size(), "the scanner ends");
  }
  scanner.errorText();

  expr::CDataValueStorage store;
  const int position = store.CheckExpression(text, false);
  fuzz::check(position >= 0 && static_cast<size_t>(position) <= text.size(), "an error position lies in the text");
  const int templatePosition = store.CheckExpressionSyntax(text);
  fuzz::check(templatePosition >= 0 && static_cast<size_t>(templatePosition) <= text.size(),
              "a template's error position lies in the text");
  return 0;
}
