// Small helpers the fuzz targets share to cut one input into the pieces a parser takes, and the
// check that stops a run when a property of the parser does not hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

// The input as text (bytes kept as they are, NULs included).
inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// The input cut at every separator byte; always at least one (possibly empty) piece.
inline std::vector<std::string> split(std::string_view text, char separator, size_t maxPieces = SIZE_MAX) {
  std::vector<std::string> pieces;
  size_t from = 0;
  while (pieces.size() + 1 < maxPieces) {
    const size_t at = text.find(separator, from);
    if (at == std::string_view::npos) break;
    pieces.emplace_back(text.substr(from, at - from));
    from = at + 1;
  }
  pieces.emplace_back(text.substr(from));
  return pieces;
}

// Messages of a stream: each piece is a 16-bit little-endian length and that many bytes; a
// length past the end takes what is left.
inline std::vector<std::string> messages(std::string_view text) {
  std::vector<std::string> out;
  while (text.size() >= 2) {
    const size_t length = static_cast<uint8_t>(text[0]) | static_cast<size_t>(static_cast<uint8_t>(text[1])) << 8;
    text.remove_prefix(2);
    out.emplace_back(text.substr(0, length));
    text.remove_prefix(std::min(length, text.size()));
  }
  return out;
}

// A property the parser promises did not hold: reported like a crash, so the input is kept.
[[noreturn]] inline void broken(const char* what) {
  std::fprintf(stderr, "fuzz property broken: %s\n", what);
  std::abort();
}

inline void check(bool holds, const char* what) {
  if (!holds) broken(what);
}

}  // namespace fuzz
