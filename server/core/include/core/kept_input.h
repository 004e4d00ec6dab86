// What a source that cannot be held back has read from its port and not yet assembled into
// lines. A serial device has no way to wait: bytes not read from the port fill the terminal's
// buffers and a real UART drops the rest. So the port is read at every poll, also while the
// source's share of lines waits for the paging server, and what is read is kept here, far beyond
// that share, up to a bound in bytes.
//
// Past the bound whole lines are dropped and counted: the line under way when the bound is
// reached goes (what of it was kept and the rest of it as it arrives), and keeping starts again
// at the start of a line once three quarters of the bound or less are kept, so that no line is
// ever cut and joined to another. Lines end where the end-of-message string ends.
//
// Owned by its source; window thread only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace core {

class KeptInput {
 public:
  explicit KeptInput(size_t limit);

  // The bound in bytes, and the bytes that end a line (never empty).
  void setLimit(size_t limit) { limit_ = limit; }
  size_t limit() const { return limit_; }
  void setLineEnd(std::string end);

  // Appends what the port gave, as far as the bound allows; beyond it drops whole lines.
  void keep(std::string_view bytes);
  // The bytes kept and not yet taken, oldest first.
  std::string_view pending() const { return std::string_view(bytes_).substr(at_); }
  bool empty() const { return at_ >= bytes_.size(); }
  size_t size() const { return bytes_.size() - at_; }
  // The first count bytes of pending() have gone to the line assembly.
  void take(size_t count);

  // Lines are being dropped, and how many bytes went since the last takeLost().
  bool losing() const { return losing_; }
  uint64_t takeLost();

 private:
  // Starts dropping: the line under way, so far as it was kept, goes with the rest.
  void startLosing();
  // The number of leading bytes of bytes that belong to the line cut off (all of them when its
  // end is not among them); the window follows the stream.
  size_t restOfCutLine(std::string_view bytes);
  void follow(std::string_view bytes);

  size_t limit_;
  std::string lineEnd_ = "\n";
  std::string bytes_;
  size_t at_ = 0;          // bytes_ before this have been taken
  bool losing_ = false;
  uint64_t lost_ = 0;
  std::string window_;     // while losing: the last bytes of the stream, at most a line end long
};

}  // namespace core
