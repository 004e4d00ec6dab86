// The INI engine's parser and editor on any file content: the bytes come back unchanged, every
// listed name is found again, and an edit reads back after the document is written and parsed.
#include <string>

#include "fuzz_input.h"
#include "ini_document.h"

using platform::ini_detail::IniDocument;

namespace {

std::vector<std::string> names(const std::string& list) {
  std::vector<std::string> out = fuzz::split(list, '\0');
  // The list ends with a NUL after the last name.
  if (!out.empty() && out.back().empty()) out.pop_back();
  return out;
}

bool validSection(const std::string& name) { return name.find_first_of("\r\n]") == std::string::npos; }
bool validKey(const std::string& name) {
  return !name.empty() && name.find_first_of("\r\n=") == std::string::npos && name[0] != '[' && name[0] != ';' &&
         name.find_first_not_of(" \t") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FUZZ_MAX_LEN) return 0;
  const std::string bytes(fuzz::asText(data, size));
  IniDocument doc = IniDocument::parse(bytes);
  fuzz::check(doc.serialize() == bytes, "an untouched document serializes to its bytes");

  // A name holding a NUL cannot be told apart in a NUL-separated list: names are looked up
  // again only when the file has none.
  const bool plainNames = bytes.find('\0') == std::string::npos;
  std::string sectionList;
  doc.listSections(sectionList);
  const std::vector<std::string> sections = names(sectionList);
  for (const std::string& section : sections) {
    std::string keyList;
    doc.listKeys(section, keyList);
    if (!plainNames) continue;
    for (const std::string& key : names(keyList))
      fuzz::check(doc.findValue(section, key).has_value(), "a listed key is found");
  }

  // Edits on names the document has, and on new ones.
  const std::string section = sections.empty() ? "New" : sections.front();
  if (validSection(section)) {
    for (const std::string& key : {std::string("FuzzKey"), std::string("Other")}) {
      doc.setValue(section, key, "v=1");
      const auto value = doc.findValue(section, key);
      fuzz::check(value && *value == "v=1", "a value set is read back");
    }
    IniDocument again = IniDocument::parse(doc.serialize());
    const auto value = again.findValue(section, "FuzzKey");
    fuzz::check(value && *value == "v=1", "a value set is read back after writing");
    doc.removeKey(section, "FuzzKey");
    fuzz::check(!doc.findValue(section, "FuzzKey"), "a removed key is gone");
  }
  std::string keyList;
  doc.listKeys(section, keyList);
  for (const std::string& key : names(keyList)) {
    if (!plainNames || !validKey(key)) continue;
    doc.setValue(section, key, "changed");
    const auto value = doc.findValue(section, key);
    fuzz::check(value && *value == "changed", "a changed value is read back");
    break;
  }
  if (!sections.empty()) {
    doc.removeSection(sections.back());
    std::string left;
    doc.listKeys(sections.back(), left);
    fuzz::check(left.empty(), "a removed section has no keys");
  }
  IniDocument::parse(doc.serialize());
  return 0;
}
