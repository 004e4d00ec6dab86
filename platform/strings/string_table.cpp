/*
 * Holds texts in a map keyed by language and id. loadText parses all lines first and adds them
 * only when every line is valid, and load falls back from the current language to English.
 */
#include "platform/string_table.h"

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/text.h"

namespace platform {
namespace {

std::string unescape(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\' || i + 1 == text.size()) {
      out += text[i];
      continue;
    }
    const char next = text[++i];
    out += next == 'n' ? '\n' : next == 't' ? '\t' : next;
  }
  return out;
}

bool parseId(const std::string& text, uint32_t& id) {
  if (text.empty()) return false;
  errno = 0;
  char* end = nullptr;
  // Base 0 accepts 0x hex and also reads a leading 0 as octal, so 010 is 8. A minus sign is
  // rejected because strtoul would negate the value.
  const unsigned long value = std::strtoul(text.c_str(), &end, 0);
  if (errno != 0 || *end != '\0' || value > UINT32_MAX || text[0] == '-') return false;
  id = static_cast<uint32_t>(value);
  return true;
}

}  // namespace

void StringTable::add(LanguageId language, uint32_t id, std::string text) {
  texts_[{language, id}] = std::move(text);
}

bool StringTable::loadFile(LanguageId language, const std::string& path, std::string* error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    if (error != nullptr) *error = "cannot open " + path;
    return false;
  }
  std::stringstream text;
  text << in.rdbuf();
  return loadText(language, text.str(), error, path);
}

bool StringTable::loadText(LanguageId language, std::string_view utf8Text, std::string* error,
                           const std::string& origin) {
  std::vector<std::pair<uint32_t, std::string>> loaded;
  std::istringstream in{std::string(utf8Text)};
  std::string line;
  // number counts every line, blank and comment lines too, so errors name the line as it stands in
  // the file.
  for (int number = 1; std::getline(in, line); ++number) {
    // Strips the carriage return of CRLF lines.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    const size_t tab = line.find('\t');
    uint32_t id = 0;
    if (tab == std::string::npos || !parseId(line.substr(0, tab), id)) {
      if (error != nullptr) *error = origin + ":" + std::to_string(number) + ": expected <id><TAB><text>";
      return false;
    }
    loaded.emplace_back(id, utf8ToCp1252(unescape(line.substr(tab + 1))));
  }
  // Texts are added in file order, so a later line for the same id overwrites the earlier one.
  for (auto& [id, text] : loaded) add(language, id, std::move(text));
  return true;
}

std::optional<std::string> StringTable::find(LanguageId language, uint32_t id) const {
  const auto it = texts_.find({language, id});
  if (it == texts_.end()) return std::nullopt;
  return it->second;
}

std::string StringTable::load(uint32_t id) const {
  if (auto text = find(language_, id)) return *text;
  if (auto text = find(kEnglish, id)) return *text;
  return {};
}

StringTable& strings() {
  static StringTable tables;
  return tables;
}

}  // namespace platform
