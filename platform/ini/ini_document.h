// One INI file held as its lines, with an index for lookups by name. Pure text work, no file
// access. Owned by whoever holds it: the profile cache (under its mutex) or a writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace platform::ini_detail {

class IniDocument {
 public:
  // How the file's text is stored. UTF-8 files (with or without a byte-order mark) and files
  // in Windows-1252 are kept as their bytes; a UTF-16 file (which Windows editors save with a
  // byte-order mark) is held as UTF-8 and written back as UTF-16 in its own byte order; its
  // damaged parts (a lone surrogate, an odd last byte) come back as they were.
  enum class Encoding : uint8_t { Bytes, Utf16Le, Utf16Be };

  // Splits the file's bytes into lines (LF or CRLF) and indexes sections and keys.
  static IniDocument parse(std::string bytes);
  // The bytes of the file again, in the encoding it came in; unchanged lines come back exactly
  // as they were read.
  std::string serialize() const;
  Encoding encoding() const { return encoding_; }

  // The trimmed value of the first occurrence of key in section, enclosing quotes still on;
  // none when there is no such key. Names are trimmed and compared without case. The view
  // lives until the next edit.
  std::optional<std::string_view> findValue(std::string_view section, std::string_view key) const;
  // Appends the section names (each once, in file order) to list, each followed by NUL.
  void listSections(std::string& list) const;
  // Appends the key names of section (each once, in file order), each followed by NUL.
  void listKeys(std::string_view section, std::string& list) const;

  // Edits; each returns true when the text changed.
  bool setValue(std::string_view section, std::string_view key, std::string_view value);
  bool removeKey(std::string_view section, std::string_view key);
  bool removeSection(std::string_view section);

 private:
  enum class Kind : uint8_t { Other, Section, Key };
  enum class LineEnd : uint8_t { None, Lf, CrLf };
  // A line refers to its bytes in source_ until an edit gives it bytes of its own, so that
  // reading a large file costs few allocations.
  struct Line {
    size_t at = 0;
    size_t length = 0;
    std::string own;      // the bytes when owned
    std::string decoded;  // Windows-1252 text when it differs from the bytes
    bool owned = false;
    bool recoded = false;
    LineEnd end = LineEnd::None;
    Kind kind = Kind::Other;
    size_t nameAt = 0;  // section or key name within the text, trimmed
    size_t nameLength = 0;
    size_t valueAt = 0;  // value within the text, trimmed, quotes kept
    size_t valueLength = 0;
  };
  struct Section {
    std::string name;                              // spelling of the first block
    std::vector<size_t> headers;                   // line of each block's header
    std::vector<size_t> keyLines;                  // first occurrence of each key, in file order
    std::unordered_map<std::string, size_t> keys;  // folded key name -> line
  };

  std::string_view bytesOf(const Line& line) const;
  std::string_view textOf(const Line& line) const;
  std::string_view nameOf(const Line& line) const;
  std::string_view valueOf(const Line& line) const;
  void classify(Line& line, bool first) const;
  Line ownLine(std::string bytes, LineEnd end) const;
  void reindex();
  // Moves every indexed line at or behind `from` by `by` lines (after an insert or an erase).
  void moveIndexedLines(size_t from, std::ptrdiff_t by);
  const Section* findSection(std::string_view name) const;
  size_t blockEnd(size_t header) const;
  LineEnd usualLineEnd() const;
  void insertLine(size_t at, std::string bytes);
  void eraseLines(size_t from, size_t to);

  std::string source_;
  Encoding encoding_ = Encoding::Bytes;
  std::string halfUnit_;  // the odd last byte of a UTF-16 file, written back at its end
  std::vector<Line> lines_;
  std::vector<Section> sections_;
  std::unordered_map<std::string, size_t> sectionIndex_;  // folded name -> sections_
};

// Names and values are compared and stored without surrounding blanks.
std::string_view trimBlanks(std::string_view text);

}  // namespace platform::ini_detail
