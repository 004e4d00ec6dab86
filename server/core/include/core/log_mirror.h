// A copy of every completed log line for headless runs and tests: $KESTROVA_LOG_MIRROR names a
// file (appended to) or "-" for stdout; each line goes out as "%08X<TAB><text>" in UTF-8 at once.
//
// A pipe, FIFO or terminal is written without blocking, so that a reader that stops reading
// (a paused pager, a terminal held by Ctrl+S) never holds the window thread: what the reader
// does not take waits, up to kMaxWaiting bytes, and lines beyond that are dropped and counted,
// and a line in their place says how many.
//
// A named mirror whose reader went away (EPIPE), whose FIFO nobody reads yet (ENXIO), or whose
// file failed is opened again, without blocking, at most once every kRetryMs while lines come:
// a log shipper that restarts gets the lines after its return, led by a line that says how many
// it missed. A mirror on stdout whose reader went away stays closed (nothing can reach it again).
// Owned by the document; window thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/unique_fd.h"

namespace core {

class LogMirror {
 public:
  static constexpr size_t kMaxWaiting = 256 * 1024;
  static constexpr uint32_t kRetryMs = 1000;

  // Opens the mirror that $KESTROVA_LOG_MIRROR names, if any.
  LogMirror();
  // Gives a reader that is behind at most about a second to take what waits.
  ~LogMirror();
  LogMirror(const LogMirror&) = delete;
  LogMirror& operator=(const LogMirror&) = delete;

  // A mirror was asked for and may still be reached: write() wants every line.
  bool isEnabled() const { return fd_ >= 0 || !path_.empty(); }
  bool isOpen() const { return fd_ >= 0; }
  // One completed line (Windows-1252) with its attribute.
  void write(uint32_t attribute, std::string_view text);

 private:
  // Writes what waits as far as the reader takes it; false when the mirror failed and closed.
  bool flush();
  void close();
  // A closed named mirror: opens it again when kRetryMs have passed since the last try.
  void retry();
  bool openPath(bool create);

  int fd_ = -1;
  platform::UniqueFd owned_;  // fd_ when the mirror opened it itself
  std::string path_;          // the named mirror, opened again when it fails; empty for stdout
  uint32_t lastTry_ = 0;      // tick of the last open
  std::string waiting_;       // bytes the reader has not taken yet
  uint64_t dropped_ = 0;      // lines dropped since the reader last took one
  bool readerGone_ = false;   // they were dropped because nobody read, not because of a slow reader
};

}  // namespace core
