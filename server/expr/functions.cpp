/*
 * Implements built-in functions of the expression language: text slicing with 1-based positions, a
 * picture-driven number formatter, reading a text file into a string and starting a detached
 * command. Texts stay in CP1252 and are converted to UTF-8 only where they reach the file system
 * or a command line.
 */
#include "expr/functions.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "expr/value.h"
#include "foundation/reg_pattern.h"
#include "platform/program_start.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace expr {

// ---- Texts ------------------------------------------------------------------------------------

std::string leftText(std::string_view text, int32_t count) {
  if (count <= 0) return "";
  // substr clamps, so a count past the end yields the whole text.
  return std::string(text.substr(0, static_cast<std::size_t>(count)));
}

std::string rightText(std::string_view text, int32_t count) {
  if (count <= 0) return "";
  // Clamped so that a count longer than the text yields the whole text rather than a start offset
  // that wraps below zero.
  const std::size_t n = std::min(text.size(), static_cast<std::size_t>(count));
  return std::string(text.substr(text.size() - n));
}

std::string midText(std::string_view text, int32_t position) {
  // Positions are 1-based, so a position equal to the size yields the last character alone.
  if (position < 1 || static_cast<std::size_t>(position) > text.size()) return "";
  return std::string(text.substr(static_cast<std::size_t>(position) - 1));
}

std::string midText(std::string_view text, int32_t position, int32_t count) {
  if (position < 1 || static_cast<std::size_t>(position) > text.size() || count < 1) return "";
  return std::string(text.substr(static_cast<std::size_t>(position) - 1, static_cast<std::size_t>(count)));
}

int32_t findText(std::string_view text, std::string_view what) {
  const std::size_t at = text.find(what);
  // Returns a 1-based position, or 0 when absent; an empty what is found at 1.
  return at == std::string_view::npos ? 0 : static_cast<int32_t>(at + 1);
}

std::string replaceText(std::string_view text, std::string_view replacement, int32_t count, int32_t position) {
  // Computed in 64 bits so position plus count cannot overflow; end is the 0-based index just past
  // the replaced span, e.g. "abcdef", count 2, position 2 gives end 3 and "a" + replacement +
  // "def".
  const int64_t end = int64_t{position} - 1 + count;
  if (count < 1 || position < 1 || end >= static_cast<int64_t>(text.size())) return std::string(text);
  std::string result(text.substr(0, static_cast<std::size_t>(position) - 1));
  result.append(replacement);
  result.append(text.substr(static_cast<std::size_t>(end)));
  return result;
}

std::string replaceAllText(std::string_view text, std::string_view from, std::string_view to) {
  std::string result(text);
  platform::replaceAll(result, from, to);
  return result;
}

// ---- FORMAT -----------------------------------------------------------------------------------

std::string formatPicture(double x, std::string_view picture) {
  // Empty pictures and NaN or infinite values fall back to formatReal.
  if (picture.empty() || !std::isfinite(x)) return formatReal(x);
  // The picture's syntax as the original checked it; one compiled pattern per thread.
  thread_local CRegPattern syntax("^[\\+-]?(#*0*\\*?)(\\.([0#]*))?$");
  const std::string pic(picture);
  if (!syntax.Match(pic.c_str())) return formatReal(x);
  // Group 1 holds the integer picture of '#', '0' and an optional '*', group 2 exists only when a
  // '.' is present, and group 3 holds the fraction positions.
  const std::string integerPicture = syntax.GetGroupText(1);
  const bool hasFraction = syntax.GetGroupLength(2) > 0;
  const std::string fractionPicture = syntax.GetGroupText(3);

  // Round to the fraction's digits before splitting, so that a carry reaches the integer
  // digits (2.999 by "0.00" is 3.00).
  double magnitude = std::fabs(x);
  // Adds just over half a unit of the last fraction digit, e.g. 0.005000001 for two digits, so
  // that truncating each digit below rounds.
  if (hasFraction) magnitude += 0.5000001 / std::pow(10.0, static_cast<double>(fractionPicture.size()));
  const double whole = std::floor(magnitude);
  double fraction = magnitude - whole;

  std::string digits = "0";
  if (whole >= 1) {
    // "%.0f" of the largest double prints about 309 digits, which fits in 400.
    std::vector<char> buffer(400);
    std::snprintf(buffer.data(), buffer.size(), "%.0f", whole);
    digits = buffer.data();
  }

  const std::size_t width = integerPicture.size();
  // With '*', an integer part wider than the picture is shown as '#' marks in the picture's shape
  // instead.
  if (integerPicture.find('*') != std::string::npos && digits.size() > width) {
    std::string marker(width, '#');
    if (hasFraction) marker += "." + std::string(fractionPicture.size(), '#');
    return marker;
  }
  std::string result;
  // Pads on the left to the picture width, with '0' where the picture has '0' and a space
  // elsewhere, e.g. 5 by "##0" gives "  5".
  for (std::size_t i = 0; i + digits.size() < width; ++i) result += integerPicture[i] == '0' ? '0' : ' ';
  result += digits;

  if (x < 0) {
    result.insert(0, "-");
  } else if (picture[0] == '+') {
    result.insert(0, "+");
  } else if (picture[0] == '-') {
    result.insert(0, " ");
  }

  if (hasFraction) {
    result += '.';
    for (char position : fractionPicture) {
      fraction *= 10;
      int digit = static_cast<int>(fraction);
      // Capped because accumulated floating error can push a digit to 10.
      if (digit > 9) digit = 9;
      fraction -= digit;
      // '#' positions drop zero digits while '0' positions always print.
      if (position == '0' || digit != 0) result += static_cast<char>('0' + digit);
    }
  }
  return result;
}

// ---- FILETEXT ---------------------------------------------------------------------------------

std::string fileText(std::string_view path, int32_t mode) {
  const std::string name = platform::cp1252ToUtf8(path);
  // A refused file yields its name enclosed in question marks.
  const std::string refused = "?" + std::string(path) + "?";
  // Refused unless it is a regular file: a FIFO, a device or a folder would hold the window
  // thread or never end, and merely opening a device can act on it (a serial line raises DTR).
  // Checked before opening, and again on what was opened, without blocking, in case the name
  // was replaced in between.
  struct stat info {};
  if (::stat(name.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return refused;
  platform::UniqueFd file(::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return refused;
  // At most kFileTextLimit bytes are read; EINTR is retried and end of file or any other error
  // ends the loop.
  std::string raw(kFileTextLimit, '\0');
  std::size_t got = 0;
  while (got < raw.size()) {
    const ssize_t n = ::read(file.get(), raw.data() + got, raw.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<std::size_t>(n);
  }
  raw.resize(got);
  const std::size_t nul = raw.find('\0');
  // Text is cut at the first NUL byte.
  if (nul != std::string::npos) raw.resize(nul);
  std::string text = platform::utf8ToCp1252(raw);

  if (mode == kFileTextAllLines) return text;
  if (mode == kFileTextNoCrLf) return replaceAllText(text, "\r\n", " ");
  // Any other mode returns only the first line; the no-CRLF mode turns each CR LF pair into one
  // space.
  return text.substr(0, text.find_first_of("\r\n"));
}

// ---- EXECUTE ----------------------------------------------------------------------------------

int32_t executeCommand(std::string_view commandLine, int32_t /*show: there are no windows to show*/) {
  // Each word is converted to UTF-8 before startDetached, whose result is returned as is.
  std::vector<std::string> words = platform::splitCommandLine(commandLine);
  for (std::string& word : words) word = platform::cp1252ToUtf8(word);
  return platform::startDetached(words);
}

}  // namespace expr
