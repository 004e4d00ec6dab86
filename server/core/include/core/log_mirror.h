// A copy of every completed log line for headless runs and tests: $KESTROVA_LOG_MIRROR names a
// file (appended to) or "-" for stdout; each line goes out as "%08X<TAB><text>" in UTF-8 and is
// flushed at once. A mirror whose reader went away (EPIPE) or whose file failed closes; the log
// itself goes on. Owned by the document; window thread only.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string_view>

namespace core {

class LogMirror {
 public:
  // Opens the mirror that $KESTROVA_LOG_MIRROR names, if any.
  LogMirror();

  bool isOpen() const { return file_ != nullptr; }
  // One completed line (Windows-1252) with its attribute.
  void write(uint32_t attribute, std::string_view text);

 private:
  struct Close {
    void operator()(std::FILE* file) const;
  };
  std::unique_ptr<std::FILE, Close> file_;
};

}  // namespace core
