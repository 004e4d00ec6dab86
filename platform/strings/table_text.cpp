/*
 * Formats a printf-style text with a typed argument list, filling a conversion only when the next
 * argument's kind fits it and otherwise leaving its '%' in place. formatTable copies the format
 * byte by byte; at each '%' readConversion gathers flags, width, precision and letter into a spec
 * without length modifiers, and the fitting argument goes through snprintf with that spec.
 * Arguments are used strictly in order, and none is read past the end of the list.
 */
#include "platform/table_text.h"

#include <cstdio>

#include "platform/text.h"

namespace platform {
namespace {

// The parts of one printf conversion at format[at] ('%' there): its flags, width and precision, its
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
  // Width digits stop once the spec has 8 characters and precision digits at 12: in "%123456789d"
  // the spec is "%1234567" and the letter is '8', so nothing is filled and the rest shows as plain
  // text.
  while (j < format.size() && isDigitAscii(static_cast<unsigned char>(format[j])) && c.spec.size() < 8)
    c.spec += format[j++];
  if (j < format.size() && format[j] == '.') {
    c.spec += format[j++];
    while (j < format.size() && isDigitAscii(static_cast<unsigned char>(format[j])) && c.spec.size() < 12)
      c.spec += format[j++];
  }
  while (j < format.size() && (format[j] == 'l' || format[j] == 'h')) ++j;
  c.letter = j < format.size() ? format[j] : '\0';
  if (c.letter != '\0') c.spec += c.letter;
  // When the format ends inside a conversion, letter is '\0', so it is never filled and end is
  // never used.
  c.end = j + 1;
  return c;
}

}  // namespace

std::string formatTable(std::string_view format, std::initializer_list<TableArg> args) {
  const TableArg* next = args.begin();
  std::string out;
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
    const bool text = c.letter == 's';
    const bool integer = c.letter != '\0' && std::string_view("dixXu").find(c.letter) != std::string_view::npos;
    const bool real = c.letter != '\0' && std::string_view("gGfeE").find(c.letter) != std::string_view::npos;
    // An argument fits by kind: string_view for 's', double for g/G/f/e/E, anything else for
    // integers. On a mismatch only the '%' is copied and the argument stays for the next
    // conversion, so "%d of %s" with {"text"} gives "%d of text".
    if (next == args.end() || !(text || integer || real) ||
        std::holds_alternative<std::string_view>(next->value()) != text ||
        std::holds_alternative<double>(next->value()) != real) {
      out += format[i];
      continue;
    }
    std::string piece;
    if (text && c.spec == "%s") {
      // The plain text as printf would give it: up to its first NUL.
      const std::string_view argument = std::get<std::string_view>(next->value());
      piece.assign(argument.substr(0, argument.find('\0')));
    } else if (text) {
      const std::string argument(std::get<std::string_view>(next->value()));
      // The first call only measures; the buffer gets room for snprintf's NUL, which the last
      // resize cuts off again. A result of zero or less leaves the piece empty.
      const int n = std::snprintf(nullptr, 0, c.spec.c_str(), argument.c_str());
      if (n > 0) {
        piece.resize(static_cast<size_t>(n) + 1);
        std::snprintf(piece.data(), piece.size(), c.spec.c_str(), argument.c_str());
        piece.resize(static_cast<size_t>(n));
      }
    } else {
      // snprintf cuts any longer number to fit these 400 bytes.
      char buffer[400];
      if (real)
        std::snprintf(buffer, sizeof buffer, c.spec.c_str(), std::get<double>(next->value()));
      else if (c.letter == 'd' || c.letter == 'i')
        std::snprintf(buffer, sizeof buffer, c.spec.c_str(), static_cast<int32_t>(std::get<int64_t>(next->value())));
      else
        std::snprintf(buffer, sizeof buffer, c.spec.c_str(), static_cast<uint32_t>(std::get<int64_t>(next->value())));
      piece = buffer;
    }
    out += piece;
    ++next;
    // The loop's ++i then lands on the byte after the letter.
    i = c.end - 1;
  }
  return out;
}

}  // namespace platform
