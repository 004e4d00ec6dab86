/*
 * Prints each prompt's text to stderr, converted from CP-1252 to UTF-8, and always answers OK; one
 * shared instance serves as default.
 */
#include "core/user_prompt.h"

#include <cstdio>

#include "platform/text.h"

namespace core {

int StderrPrompt::showMessage(const std::string& text, uint32_t /*type*/) {
  std::fprintf(stderr, "[Kestrova] %s -> OK\n", platform::cp1252ToUtf8(text).c_str());
  return kAnswerOk;
}

UserPrompt& defaultUserPrompt() {
  static StderrPrompt prompt;  // stateless
  return prompt;
}

}  // namespace core
