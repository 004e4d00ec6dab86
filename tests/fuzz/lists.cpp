// Separated lists as configuration values, receiver lists and expression arguments hold them.
// Input: a separator byte, a flag byte (bit 0: quotes), then the list text. A list split without
// quotes joins back into the same text.
#include <string>

#include "foundation/list_utils.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FUZZ_MAX_LEN || size < 2) return 0;
  const char separator = static_cast<char>(data[0]);
  const bool quotes = data[1] & 1;
  // Texts end at their first NUL, as everywhere in the system.
  std::string_view text = fuzz::asText(data + 2, size - 2);
  text = text.substr(0, text.find('\0'));

  std::vector<std::string> fields;
  const int count = SplitQuotedList(text, fields, separator, quotes);
  fuzz::check(count == static_cast<int>(fields.size()), "the count is the number of fields");
  fuzz::check(text.empty() == fields.empty(), "only an empty text has no fields");
  for (int index = 0; index <= count + 1; ++index) GetListItem(text, index, separator, quotes);
  GetListItem(text, -1, separator, quotes);
  JoinQuotedList(fields, std::string(1, separator), true);

  std::vector<std::string> plain;
  SplitQuotedList(text, plain, separator, false);
  fuzz::check(JoinQuotedList(plain, std::string(1, separator), false) == text,
              "fields split without quotes join into the text again");

  // Separators of several characters: the first bytes of the text.
  const std::string_view longSeparator = text.substr(0, std::min<size_t>(text.size(), 1 + (data[1] >> 6)));
  std::vector<std::string> byString;
  if (!longSeparator.empty()) SplitQuotedListByString(text, byString, longSeparator, quotes);
  return 0;
}
