// The text, number and system helpers behind the built-in functions of the expression language.
// Positions are 1-based as in the language. Free functions without state; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace expr {

// Modes of FILETEXT.
constexpr int32_t kFileTextFirstLine = 0;
constexpr int32_t kFileTextNoCrLf = 1;
constexpr int32_t kFileTextAllLines = 2;
// The most FILETEXT reads of a file.
constexpr std::size_t kFileTextLimit = 0x40000;

std::string leftText(std::string_view text, int32_t count);
std::string rightText(std::string_view text, int32_t count);
// From position to the end; empty when position is outside the text.
std::string midText(std::string_view text, int32_t position);
// count characters from position; empty when position is outside the text or count is below 1.
std::string midText(std::string_view text, int32_t position, int32_t count);
// Position of the first occurrence of what, 0 when there is none.
int32_t findText(std::string_view text, std::string_view what);
// The first position - 1 characters, replacement, and the rest after position - 1 + count;
// only when count >= 1, position >= 1 and position - 1 + count is below the length.
std::string replaceText(std::string_view text, std::string_view replacement, int32_t count, int32_t position);
// Every occurrence of from replaced by to, left to right, without rescanning.
std::string replaceAllText(std::string_view text, std::string_view from, std::string_view to);

// x by a picture such as "+##0.00" or "00*": sign, integer digits ("#" pads with blanks, "0"
// with zeros, "*" marks overflow as "#"s), fraction digits ("0" always, "#" when not 0). The
// value is rounded to the fraction's digits before it is split. A picture that is empty or
// not of this form gives the "%lg" text of x.
std::string formatPicture(double x, std::string_view picture);

// The text of a file by mode; "?path?" when it cannot be opened.
std::string fileText(std::string_view path, int32_t mode);

// Starts a program from a command line (words separated by blanks, double quotes group) without a
// shell and without waiting; the process is reaped by a short-lived intermediate child, so no
// zombie remains. 0 when the program was started, else the system error code.
int32_t executeCommand(std::string_view commandLine, int32_t show);

}  // namespace expr
