// Separated lists (configuration values, receiver lists, mail address lists, expression
// arguments), file lists and a handful of small text helpers. Numbers in the user's locale are
// in number_utils.h, included here for the callers that expect them beside the lists.
//
// Free functions without state; callable from any thread. Texts are Windows-1252.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/number_utils.h"
#include "foundation/ole_date_time.h"

// Fields are separated by one character; with quotes on, a double quote opens a stretch in
// which separators do not count and the next double quote closes it, and one leading and one
// trailing double quote are removed from each field. Every field counts, empty ones included.

// The index-th field, counted from 1; empty for an index out of range. With the separator ","
// and no "," in the text, ";" separates instead.
std::string GetListItem(std::string_view text, int index, char separator = ',', bool quotes = true);

// Appends every field to out (not cleared first); returns out's new size. An empty text gives
// no field and returns 0.
int SplitQuotedList(std::string_view text, std::vector<std::string>& out, char separator, bool quotes);
// As SplitQuotedList with a separator of several characters.
int SplitQuotedListByString(std::string_view text, std::vector<std::string>& out, std::string_view separator,
                            bool quotes);

// Adds every field of the list (by GetListItem, from field 1 up to the first empty one) to a combo
// box or list box: any control with AddString(const std::string&), as the user-interface
// wrappers of those controls offer. A list from the string table is loaded by the caller.
template <class Control>
void FillComboFromList(Control& control, std::string_view list, char separator = ',', bool quotes = true) {
  for (int index = 1;; ++index) {
    std::string item = GetListItem(list, index, separator, quotes);
    if (item.empty()) return;
    control.AddString(item);
  }
}

// Joins the items with the separator between them; with quotes on, an item that contains the
// separator is enclosed in double quotes, or in single quotes when it holds a double quote.
std::string JoinQuotedList(const std::vector<std::string>& items, std::string_view separator, bool quotes);

// Flags of ListFiles.
constexpr uint32_t kListClear = 0x1;      // empty the array first
constexpr uint32_t kListRecursive = 0x2;  // repeat in every subdirectory
constexpr uint32_t kListFullPath = 0x4;   // full paths instead of bare names
// File attribute bits as the original platform reports them.
constexpr uint32_t kAttrReadOnly = 0x01;
constexpr uint32_t kAttrHidden = 0x02;
constexpr uint32_t kAttrDirectory = 0x10;
constexpr uint32_t kAttrArchive = 0x20;

// Adds the entries that match the pattern ("dir/*.txt": "*" and "?" in the name part) to out,
// skipping plain directories and, with a mask, entries that have none of its attribute bits.
// Returns the number of entries added.
int ListFiles(std::string_view pattern, std::vector<std::string>& out, uint32_t flags, uint32_t attributeMask);

// The path without its extension + "." + extension.
std::string ReplaceFileExtension(std::string_view path, std::string_view extension);

// A registry value by its full path: "HKEY_LOCAL_MACHINE\Software\X" gives the default value of
// that key; when no such key exists, the last component names a value of the key above it.
// Text as stored, at most 255 bytes; empty when the root is not one of HKEY_CLASSES_ROOT,
// HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS or nothing is found.
std::string ReadRegistryValue(std::string_view path);

// Replaces the characters of the HTML entity table (all entries, or only & < > " without
// allEntities), then builds a table (tab: next cell, CR LF: next row) or keeps lines
// (CR LF: "<br>", tab: two non-breaking spaces).
std::string TextTableToHtml(std::string_view text, bool asTable, bool allEntities);
// The text begins with "<HTML", case ignored.
bool IsHtmlText(std::string_view text);
// Letters and digits as they are, white space as "+", every other byte as "%XX".
std::string UrlEncode(std::string_view text);
// "+" as blank, "%XX" as its byte; everything else unchanged.
std::string UrlDecode(std::string_view text);
// Windows-1252 to UTF-8.
std::string ToUtf8(std::string_view text);
// A copy; a null pointer gives an empty text.
std::string MakeCString(const char* text);
// Wide text (Unicode code points) to Windows-1252; characters it cannot hold become '?'.
std::string WideToText(const wchar_t* text);

// The day name of the date: with empty names the user's locale's, else field n of the comma
// list, Monday being field 1 and Sunday field 7. Empty for an invalid date.
std::string GetWeekdayName(const COleDateTime& date, std::string_view names);
// "%02d-%s-%04d" with the English three-letter month ("31-Jan-2024"); empty when invalid.
std::string FormatDayMonthYear(const COleDateTime& date);

// Reads UTF-16LE text from the file's current position (at most 4096 units) and returns in
// out the units before the first CR, as Windows-1252; the file is placed behind that CR.
// Without a CR the whole piece read is returned. False when nothing could be read.
bool ReadUtf16Line(std::FILE* file, std::string& out);

// Same length, and every character equal or "?" in the pattern.
bool MatchQuestionMarks(std::string_view text, std::string_view pattern);
// The date matches a pattern in the user's locale form (FormatOleDateTimeLocale's texts) in
// which "?" stands for any digit: "??.01.2024", "(05)", "Mo ??:00".
bool MatchWildcardDate(const COleDateTime& date, std::string_view pattern);
