// Text resources keyed by (language, id), as the programs' string tables in German, French and
// English. Texts are Windows-1252 inside; files are UTF-8 on disk. Used on the window thread;
// no Qt, so the libraries below the user interface reach the same texts.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

class StringTable {
 public:
  // Language ids of the original platform.
  using LanguageId = uint16_t;
  static constexpr LanguageId kEnglish = 0x0409;
  static constexpr LanguageId kGerman = 0x0407;
  static constexpr LanguageId kFrench = 0x040C;

  void add(LanguageId language, uint32_t id, std::string text);
  // Reads one language's texts from a file of lines "<id><TAB><text>" (decimal or 0x id; escapes
  // \n \t \\ in the text; blank lines and lines starting with '#' are skipped). A later line for
  // the same id wins. On a missing file or a malformed line nothing is added, the result is
  // false and *error (when given) says which line is wrong.
  bool loadFile(LanguageId language, const std::string& path, std::string* error = nullptr);
  // The same from text already in memory (UTF-8); origin names it in the error text.
  bool loadText(LanguageId language, std::string_view utf8Text, std::string* error = nullptr,
                const std::string& origin = "text");

  void setLanguage(LanguageId language) { language_ = language; }
  LanguageId language() const { return language_; }

  // The text in the current language, else the English one, else empty.
  std::string load(uint32_t id) const;
  std::optional<std::string> find(LanguageId language, uint32_t id) const;

 private:
  std::map<std::pair<LanguageId, uint32_t>, std::string> texts_;
  LanguageId language_ = kEnglish;
};

// The tables of this process.
StringTable& strings();

}  // namespace platform
