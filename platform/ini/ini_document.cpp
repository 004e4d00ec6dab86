#include "ini_document.h"

#include <algorithm>

#include "platform/text.h"

namespace platform::ini_detail {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) { return isSpaceAscii(static_cast<unsigned char>(c)); }

std::string folded(std::string_view name) { return toLower1252(trimBlanks(name)); }

bool isAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

IniDocument IniDocument::parse(std::string bytes) {
  IniDocument doc;
  doc.source_ = std::move(bytes);
  const std::string_view source = doc.source_;
  doc.lines_.reserve(static_cast<size_t>(std::count(source.begin(), source.end(), '\n')) + 1);
  size_t pos = 0;
  while (pos < source.size()) {
    const size_t nl = source.find('\n', pos);
    Line line;
    line.at = pos;
    line.length = (nl == std::string_view::npos ? source.size() : nl) - pos;
    if (nl != std::string_view::npos) {
      line.end = LineEnd::Lf;
      if (line.length > 0 && source[nl - 1] == '\r') {
        --line.length;
        line.end = LineEnd::CrLf;
      }
    }
    doc.classify(line, doc.lines_.empty());
    doc.lines_.push_back(std::move(line));
    pos = nl == std::string_view::npos ? source.size() : nl + 1;
  }
  doc.reindex();
  return doc;
}

std::string_view IniDocument::bytesOf(const Line& line) const {
  return line.owned ? std::string_view(line.own) : std::string_view(source_).substr(line.at, line.length);
}

std::string_view IniDocument::textOf(const Line& line) const {
  return line.recoded ? std::string_view(line.decoded) : bytesOf(line);
}

std::string_view IniDocument::nameOf(const Line& line) const {
  return textOf(line).substr(line.nameAt, line.nameLength);
}

std::string_view IniDocument::valueOf(const Line& line) const {
  return textOf(line).substr(line.valueAt, line.valueLength);
}

void IniDocument::classify(Line& line, bool first) const {
  std::string_view bytes = bytesOf(line);
  const bool marked = first && bytes.starts_with(kByteOrderMark);
  if (marked) bytes.remove_prefix(kByteOrderMark.size());
  line.recoded = marked || !isAscii(bytes);
  line.decoded = line.recoded ? utf8ToCp1252(bytes) : std::string();
  line.kind = Kind::Other;

  const std::string_view text = textOf(line);
  const std::string_view trimmed = trimBlanks(text);
  if (trimmed.empty() || trimmed.front() == ';') return;
  const auto offset = [&text](std::string_view part) { return static_cast<size_t>(part.data() - text.data()); };
  if (trimmed.front() == '[') {
    const std::string_view name = trimBlanks(trimmed.substr(1, trimmed.find(']') - 1));
    line.kind = Kind::Section;
    line.nameAt = offset(name);
    line.nameLength = name.size();
    return;
  }
  const size_t eq = trimmed.find('=');
  if (eq == std::string_view::npos) return;
  const std::string_view name = trimBlanks(trimmed.substr(0, eq));
  const std::string_view value = trimBlanks(trimmed.substr(eq + 1));
  line.kind = Kind::Key;
  line.nameAt = offset(name);
  line.nameLength = name.size();
  line.valueAt = offset(value);
  line.valueLength = value.size();
}

IniDocument::Line IniDocument::ownLine(std::string bytes, LineEnd end) const {
  Line line;
  line.own = std::move(bytes);
  line.owned = true;
  line.end = end;
  classify(line, false);
  return line;
}

std::string IniDocument::serialize() const {
  std::string out;
  out.reserve(source_.size() + 256);
  for (const Line& line : lines_) {
    out.append(bytesOf(line));
    if (line.end == LineEnd::CrLf) out.append("\r\n");
    if (line.end == LineEnd::Lf) out.push_back('\n');
  }
  return out;
}

void IniDocument::reindex() {
  sections_.clear();
  sectionIndex_.clear();
  Section* current = nullptr;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind == Kind::Section) {
      auto [it, added] = sectionIndex_.try_emplace(toLower1252(nameOf(line)), sections_.size());
      if (added) sections_.push_back(Section{std::string(nameOf(line)), {}, {}, {}});
      current = &sections_[it->second];
      current->headers.push_back(i);
    } else if (line.kind == Kind::Key && current != nullptr) {
      // Keys above the first section belong to none and cannot be reached.
      if (current->keys.try_emplace(toLower1252(nameOf(line)), i).second) current->keyLines.push_back(i);
    }
  }
}

const IniDocument::Section* IniDocument::findSection(std::string_view name) const {
  const auto it = sectionIndex_.find(folded(name));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

std::optional<std::string_view> IniDocument::findValue(std::string_view section, std::string_view key) const {
  const Section* s = findSection(section);
  if (s == nullptr) return std::nullopt;
  const auto it = s->keys.find(folded(key));
  if (it == s->keys.end()) return std::nullopt;
  return valueOf(lines_[it->second]);
}

void IniDocument::listSections(std::string& list) const {
  for (const Section& s : sections_) list.append(s.name).push_back('\0');
}

void IniDocument::listKeys(std::string_view section, std::string& list) const {
  const Section* s = findSection(section);
  if (s == nullptr) return;
  for (size_t line : s->keyLines) list.append(nameOf(lines_[line])).push_back('\0');
}

size_t IniDocument::blockEnd(size_t header) const {
  size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != Kind::Section) ++i;
  return i;
}

IniDocument::LineEnd IniDocument::usualLineEnd() const {
  for (const Line& line : lines_) {
    if (line.end != LineEnd::None) return line.end;
  }
  return LineEnd::Lf;
}

void IniDocument::insertLine(size_t at, std::string bytes) {
  const LineEnd end = usualLineEnd();
  if (at > 0 && lines_[at - 1].end == LineEnd::None) lines_[at - 1].end = end;
  lines_.insert(lines_.begin() + static_cast<std::ptrdiff_t>(at), ownLine(std::move(bytes), end));
}

void IniDocument::eraseLines(size_t from, size_t to) {
  lines_.erase(lines_.begin() + static_cast<std::ptrdiff_t>(from), lines_.begin() + static_cast<std::ptrdiff_t>(to));
}

bool IniDocument::setValue(std::string_view section, std::string_view key, std::string_view value) {
  const std::string_view keyName = trimBlanks(key);
  const Section* s = findSection(section);
  if (s == nullptr) {
    insertLine(lines_.size(), "[" + cp1252ToUtf8(trimBlanks(section)) + "]");
    insertLine(lines_.size(), cp1252ToUtf8(keyName) + "=" + cp1252ToUtf8(value));
    reindex();
    return true;
  }
  const auto it = s->keys.find(folded(keyName));
  if (it != s->keys.end()) {
    // The key keeps the spelling the file gave it; the index stays as it is.
    Line& line = lines_[it->second];
    std::string bytes = cp1252ToUtf8(nameOf(line)) + "=" + cp1252ToUtf8(value);
    if (bytes == bytesOf(line)) return false;
    line = ownLine(std::move(bytes), line.end);
    return true;
  }
  const size_t header = s->headers.front();
  size_t at = header + 1;
  for (size_t i = header + 1, end = blockEnd(header); i < end; ++i) {
    if (lines_[i].kind == Kind::Key) at = i + 1;
  }
  insertLine(at, cp1252ToUtf8(keyName) + "=" + cp1252ToUtf8(value));
  reindex();
  return true;
}

bool IniDocument::removeKey(std::string_view section, std::string_view key) {
  const Section* s = findSection(section);
  if (s == nullptr) return false;
  const std::string_view keyName = trimBlanks(key);
  std::vector<size_t> doomed;
  for (size_t header : s->headers) {
    for (size_t i = header + 1, end = blockEnd(header); i < end; ++i) {
      if (lines_[i].kind == Kind::Key && equalsNoCase1252(nameOf(lines_[i]), keyName)) doomed.push_back(i);
    }
  }
  if (doomed.empty()) return false;
  // Later duplicates go too, or the key would come back with an older value.
  for (auto i = doomed.rbegin(); i != doomed.rend(); ++i) eraseLines(*i, *i + 1);
  reindex();
  return true;
}

bool IniDocument::removeSection(std::string_view section) {
  const Section* s = findSection(section);
  if (s == nullptr) return false;
  const std::vector<size_t> headers = s->headers;
  for (auto h = headers.rbegin(); h != headers.rend(); ++h) eraseLines(*h, blockEnd(*h));
  reindex();
  return true;
}

}  // namespace platform::ini_detail
