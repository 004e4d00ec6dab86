#include "table_text.h"

#include <cstdio>

#include "platform/text.h"

namespace core {
namespace {

// The parts of one printf conversion at format[at] ('%' there): its flags and width, its
// conversion letter, and where it ends. Length modifiers are skipped.
struct Conversion {
  std::string spec;  // "%", flags, width and the letter
  char letter = '\0';
  size_t end = 0;    // index after the letter
};

Conversion readConversion(std::string_view format, size_t at) {
  Conversion c;
  c.spec.push_back('%');
  size_t j = at + 1;
  while (j < format.size() && std::string_view("-+ #0").find(format[j]) != std::string_view::npos) c.spec += format[j++];
  while (j < format.size() && platform::isDigitAscii(static_cast<unsigned char>(format[j])) && c.spec.size() < 8)
    c.spec += format[j++];
  while (j < format.size() && (format[j] == 'l' || format[j] == 'h')) ++j;
  c.letter = j < format.size() ? format[j] : '\0';
  if (c.letter != '\0') c.spec += c.letter;
  c.end = j + 1;
  return c;
}

// Walks the format, copying it, and lets substitute() write the first conversion it accepts.
template <class Substitute>
std::string formatFirst(std::string_view format, Substitute substitute) {
  std::string out;
  bool done = false;
  for (size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      out += format[i];
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      ++i;
      continue;
    }
    const Conversion c = readConversion(format, i);
    if (done || !substitute(c, out)) {
      out += format[i];
      continue;
    }
    done = true;
    i = c.end - 1;
  }
  return out;
}

}  // namespace

std::string formatTableText(std::string_view format, std::string_view argument) {
  return formatFirst(format, [&](const Conversion& c, std::string& out) {
    if (c.letter != 's') return false;
    const std::string text(argument);
    const int n = std::snprintf(nullptr, 0, c.spec.c_str(), text.c_str());
    if (n < 0) return false;
    std::string piece(static_cast<size_t>(n) + 1, '\0');
    std::snprintf(piece.data(), piece.size(), c.spec.c_str(), text.c_str());
    piece.resize(static_cast<size_t>(n));
    out += piece;
    return true;
  });
}

std::string formatTableNumber(std::string_view format, uint32_t argument) {
  return formatFirst(format, [&](const Conversion& c, std::string& out) {
    if (std::string_view("dixXu").find(c.letter) == std::string_view::npos || c.letter == '\0') return false;
    char buffer[64];
    if (c.letter == 'd' || c.letter == 'i')
      std::snprintf(buffer, sizeof buffer, c.spec.c_str(), static_cast<int32_t>(argument));
    else
      std::snprintf(buffer, sizeof buffer, c.spec.c_str(), argument);
    out += buffer;
    return true;
  });
}

}  // namespace core
