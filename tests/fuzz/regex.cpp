// Regular expressions: compiling any pattern, matching it against any subject, reading every
// slot and substituting any replacement; the wildcard translation compiles and matches too.
// Input: a flag byte (bit 0: ignore case), then pattern NUL subject NUL replacement.
#include <algorithm>
#include <string>

#include "foundation/reg_pattern.h"
#include "fuzz_input.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FUZZ_MAX_LEN || size == 0) return 0;
  const bool ignoreCase = data[0] & 1;
  const std::vector<std::string> parts = fuzz::split(fuzz::asText(data + 1, size - 1), '\0', 3);
  const std::string& pattern = parts[0];
  const std::string subject = parts.size() > 1 ? parts[1] : "";
  const std::string replacement = parts.size() > 2 ? parts[2] : "\\0&\\1";

  CRegPattern regex(pattern.c_str(), ignoreCase);
  if (regex.Match(subject.c_str())) {
    fuzz::check(regex.IsValid(), "only a valid pattern matches");
    const int groups = regex.GetGroupCount();
    fuzz::check(groups >= 0 && groups <= 9, "a match has 0 to 9 groups");
    for (int n = -1; n <= 10; ++n) {
      const int start = regex.GetGroupStart(n);
      const int length = regex.GetGroupLength(n);
      if (start >= 0) {
        fuzz::check(length >= 0 && static_cast<size_t>(start) + static_cast<size_t>(length) <= subject.size(),
                    "a group lies inside the subject");
        fuzz::check(regex.GetGroupText(n) == subject.substr(static_cast<size_t>(start), static_cast<size_t>(length)),
                    "a group's text is its part of the subject");
      }
    }
    regex.Substitute(replacement.c_str());
  }
  regex.GetErrorText();

  // A copy matches on its own program.
  CRegPattern copy = regex;
  copy.Match(replacement.c_str());
  regex.GetGroupText(0);

  CRegPattern wildcard(WildcardToRegex(pattern.c_str()).c_str(), ignoreCase);
  // Each "*" and "?" becomes a group, and a pattern holds at most nine.
  const size_t wildcards = std::count(pattern.begin(), pattern.end(), '*') + std::count(pattern.begin(), pattern.end(), '?');
  fuzz::check(wildcard.IsValid() || wildcards > 9, "a wildcard of up to nine wildcards is a valid pattern");
  wildcard.Match(subject.c_str());
  return 0;
}
