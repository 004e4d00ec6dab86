// Text helpers that every part of the system calls: guards for optional text and buffer
// arguments, number conversion, bounded printf-style formatting, HTML entities, trimming, sorting
// and a few conversions. Path helpers are in path_utils.h, file and directory helpers in
// file_utils.h.
//
// All text is Windows-1252, one byte per character, in std::string. None of these functions
// throws for bad input. They keep no state, except the per-thread buffers of the two *Static
// conversions, and may be called on any thread.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The longest text the formatting functions produce is one less than this; longer output is cut.
inline constexpr int kFormatLimit = 4096;

// ---- Guards and numbers -----------------------------------------------------------------------

// True when p is null or points at an empty text: the test for optional text arguments.
// Memory is never probed; a non-null pointer is trusted to be readable.
bool IsEmptyText(const void* p);

// 0 for null or empty text, else its length.
int SafeStrLen(const char* text);

// True when p is not null and size is not negative. The memory behind p is trusted, not probed,
// so "writable" adds no further test; it stays for the callers that state their intent.
bool IsValidBuffer(const void* p, int size, bool writable);

// True when p is not null and points at an object of class T (or of a class derived from it).
template <class T, class Base>
bool IsValidObjectOfClass(const Base* p) {
  return dynamic_cast<const T*>(p) != nullptr;
}

// False for null; true when every character is '0'..'9', also for an empty text.
bool IsDigitsOnly(const char* text);

// 0 for an empty text, else 1 + the number of sep characters; with quotes set, separators
// between a pair of double quotes are not counted.
int CountListItems(std::string_view text, char sep, bool quotes);

// The C library's strtol/strtoul with 32-bit results: out-of-range values saturate at the 32-bit
// limits as the 32-bit functions do ("-1" gives 0xFFFFFFFF from StrToULong). Null gives 0.
int32_t StrToLong(const char* text, int base);
uint32_t StrToULong(const char* text, int base);

// "%ld", "%d" and "%lX" of 32-bit values (HexToString(-1) is "FFFFFFFF").
std::string LongToString(int32_t value);
std::string IntToString(int value);
std::string HexToString(int32_t value);

// ---- Formatting and text ----------------------------------------------------------------------

// printf-style formatting (C locale). The result holds at most kFormatLimit - 1 characters;
// longer output is cut there rather than overflowing. The text ends at the first NUL formatted
// into it (a "%c" of 0).
std::string FormatString(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string FormatStringV(const char* fmt, va_list args);

// As FormatString, assigned to out. Returns the length of out, or -1 (out empty) when the format
// is invalid.
int FormatInto(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// The text of string resource id in the current language, else in English (platform::strings());
// empty when the tables have none.
std::string LoadResourceString(uint32_t id);

// FormatString with the string resource id as its format; empty when there is no such resource.
// The arguments must match the resource's placeholders, as for any format.
std::string FormatResource(uint32_t id, ...);

// Replaces the first "%1" by a, the first "%2" by b, and so on, for each argument that is not
// null (an empty text replaces its placeholder by nothing).
void ReplacePlaceholders(std::string& text, const char* a, const char* b = nullptr, const char* c = nullptr,
                         const char* d = nullptr);

// With a blank in the text: the number after the last blank, plus 1, replaces what follows that
// blank ("Message 9" -> "Message 10"). Without a blank: the trailing digits plus 1 replace them,
// no digits counting as 0 ("Port" -> "Port1", "Port09" -> "Port10").
std::string IncrementTrailingNumber(std::string_view text);

// HTML entities of the Latin-1 characters, in both directions. HtmlToText replaces each entity
// of the table in turn over the whole text ("&amp;" first, so "&amp;lt;" becomes "<"), then
// turns "<br>" into CR LF; it undoes TextToHtml for every text that holds no entity or "<br>"
// of its own. TextToHtml turns CR LF into "<br>\r\n" and a tab into two "&nbsp;", or with asTableRow
// wraps the text as one table row: a tab separates cells, CR LF starts a new row.
void HtmlToText(std::string& text);
void TextToHtml(std::string& text, bool asTableRow);

// Remove blanks (space, tab, CR, LF, VT, FF) from the left, the right, or both ends.
void TrimLeftSpaces(std::string& text);
void TrimRightSpaces(std::string& text);
void TrimSpaces(std::string& text);

// Sorts by byte value, ascending or descending; equal texts keep their order.
void SortStringArray(std::vector<std::string>& texts, bool ascending);

// A new random GUID in registry form, "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (upper case), or
// with plain set the 32 hex digits alone.
std::string NewGuidText(bool plain);

// The user's decimal separator (platform::userLocale()).
std::string GetDecimalSeparator();

// The system's message for an errno value, blanks trimmed; empty when the system has none.
// GetLastErrorText does the same for the current errno.
std::string GetSystemErrorText(uint32_t code);
std::string GetLastErrorText();

// Conversion between wide text (Unicode) and Windows-1252 into a buffer of the calling thread,
// valid until that thread's next call of the same function. Null gives an empty text. Characters
// that Windows-1252 cannot hold become '?'.
const char* WideToAnsiStatic(const wchar_t* text);
const wchar_t* AnsiToWideStatic(const char* text);
