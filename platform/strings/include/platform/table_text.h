// Fills string-table texts in, safely: a translated text may carry other printf conversions than
// the caller expects, and must never make the formatter read an argument that is not there or
// take a number for a text.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

#include "platform/string_table.h"

namespace platform {

// One argument of a table text: text for %s, a 32-bit number for %d, %i, %u, %x and %X (with or
// without l), a real number for %g, %f and %e.
class TableArg {
 public:
  TableArg(std::string_view text) : value_(text) {}
  TableArg(const std::string& text) : value_(std::string_view(text)) {}
  TableArg(const char* text) : value_(std::string_view(text != nullptr ? text : "")) {}
  TableArg(int32_t number) : value_(static_cast<int64_t>(number)) {}
  TableArg(uint32_t number) : value_(static_cast<int64_t>(number)) {}
  TableArg(double number) : value_(number) {}

  const std::variant<std::string_view, int64_t, double>& value() const { return value_; }

 private:
  std::variant<std::string_view, int64_t, double> value_;
};

// The format with its printf conversions filled in: each argument, in order, goes to the next
// conversion that takes its kind, with that conversion's flags and width; a conversion of
// another kind, or one left over, stays as it stands. "%%" becomes "%".
std::string formatTable(std::string_view format, std::initializer_list<TableArg> args);

// The text of the string table in the current language, filled in with args.
template <class... Args>
std::string tableText(uint32_t id, const Args&... args) {
  return formatTable(platform::strings().load(id), {TableArg(args)...});
}

}  // namespace platform
