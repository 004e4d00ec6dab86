#include "core/log_mirror.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/text.h"

namespace core {

void LogMirror::Close::operator()(std::FILE* file) const {
  if (file != stdout) std::fclose(file);
}

LogMirror::LogMirror() {
  const char* target = std::getenv("KESTROVA_LOG_MIRROR");
  if (target == nullptr || *target == '\0') return;
  if (std::strcmp(target, "-") == 0) file_.reset(stdout);
  else file_.reset(std::fopen(target, "a"));
}

void LogMirror::write(uint32_t attribute, std::string_view text) {
  if (!file_) return;
  const int written = std::fprintf(file_.get(), "%08X\t%s\n", attribute, platform::cp1252ToUtf8(text).c_str());
  if (written < 0 || std::fflush(file_.get()) != 0) file_.reset();
}

}  // namespace core
