/*
 * Parses the bytes of a settings file into a list of lines, each classified as a section header, a
 * key line or other text, and writes them back out. A parsed line is a slice of the held source
 * text; a line made by an edit owns its bytes. A file that starts with a UTF-16 mark is converted
 * to UTF-8 for parsing and converted back by serialize. Non-ASCII lines also keep a Windows-1252
 * decoding, and names and values are found and returned in that text. reindex builds an index of
 * sections and keys after parsing; setValue, removeKey and removeSection keep it current by
 * shifting stored line numbers rather than rebuilding it.
 */
#include "ini_document.h"

#include <algorithm>

#include "platform/text.h"

namespace platform::ini_detail {
namespace {

// Recognized only at the start of the first parsed line; classify skips it before reading that
// line.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool isBlank(char c) { return isSpaceAscii(static_cast<unsigned char>(c)); }

// The key form used by every lookup: blanks trimmed from both ends, then lowercased as
// Windows-1252, so "  Main " and "MAIN" match.
std::string folded(std::string_view name) { return toLower1252(trimBlanks(name)); }

constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

// Picks one to four bytes by the size of cp; for example 0xE9 gives 0xC3 0xA9. Surrogate numbers
// are encoded like any other value, which lets a lone surrogate survive a round trip.
void appendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// UTF-16 (after its byte-order mark, an even number of bytes) to UTF-8. A lone surrogate is
// kept as the three bytes UTF-8 would give its number, which utf8ToUtf16 turns back into the
// same unit: a damaged file is read as far as it can be and written back as it was.
std::string utf16ToUtf8(std::string_view bytes, bool bigEndian) {
  const auto unit = [&](size_t i) {
    const auto a = static_cast<uint8_t>(bytes[i]);
    const auto b = static_cast<uint8_t>(bytes[i + 1]);
    return static_cast<uint32_t>(bigEndian ? (a << 8 | b) : (b << 8 | a));
  };
  std::string out;
  out.reserve(bytes.size() / 2);
  // Reads whole units only, because the caller passes an even number of bytes.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    uint32_t cp = unit(i);
    // A high surrogate followed by a low one becomes one code point: D83D DE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600. The i + 3 check ensures the second unit exists.
    if (cp >= 0xD800 && cp < 0xDC00 && i + 3 < bytes.size() && unit(i + 2) >= 0xDC00 && unit(i + 2) < 0xE000) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
      i += 2;
    }
    appendUtf8(out, cp);
  }
  return out;
}

// The next code point of UTF-8 text; a byte that starts no valid sequence stands for the
// Windows-1252 character it is (old files mix both), as the reader takes it.
uint32_t nextCodePoint(std::string_view text, size_t& i) {
  const auto lead = static_cast<uint8_t>(text[i]);
  // The length comes from the lead byte's high bits: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx
  // gives 3 and 11110xxx gives 4. A continuation byte or any other lead gives 0, which counts as
  // invalid.
  const int length = lead < 0x80 ? 1 : (lead >> 5) == 6 ? 2 : (lead >> 4) == 14 ? 3 : (lead >> 3) == 30 ? 4 : 0;
  bool valid = length > 0 && i + static_cast<size_t>(length) <= text.size();
  for (int k = 1; valid && k < length; ++k) valid = (static_cast<uint8_t>(text[i + static_cast<size_t>(k)]) & 0xC0) == 0x80;
  // Consumes exactly one byte and returns the code point of that byte's Windows-1252 character,
  // decoded from its UTF-8 form.
  if (!valid) {
    ++i;
    const std::string utf8 = cp1252ToUtf8(std::string_view(text).substr(i - 1, 1));
    size_t j = 0;
    return utf8.size() == 1 ? static_cast<uint8_t>(utf8[0]) : nextCodePoint(utf8, j);
  }
  // 0x7F >> length keeps the payload bits of the lead byte (0x1F, 0x0F or 0x07). For C3 A9 this
  // gives 3, then (3 << 6) | 0x29 = 0xE9.
  uint32_t cp = length == 1 ? lead : lead & (0x7F >> length);
  for (int k = 1; k < length; ++k) cp = cp << 6 | (static_cast<uint8_t>(text[i + static_cast<size_t>(k)]) & 0x3F);
  i += static_cast<size_t>(length);
  return cp;
}

std::string utf8ToUtf16(std::string_view text, bool bigEndian) {
  // The output starts with the byte-order mark that matches the chosen byte order, as parse
  // expects when the file is read again.
  std::string out(bigEndian ? kUtf16BeMark : kUtf16LeMark);
  out.reserve(2 + text.size() * 2);
  const auto put = [&](uint32_t unit) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out.push_back(bigEndian ? high : low);
    out.push_back(bigEndian ? low : high);
  };
  for (size_t i = 0; i < text.size();) {
    const uint32_t cp = nextCodePoint(text, i);
    // The reverse of the pairing in utf16ToUtf8. A lone surrogate decoded from UTF-8 is below
    // 0x10000, so it is written back as the same single unit.
    if (cp >= 0x10000) {
      put(0xD800 + ((cp - 0x10000) >> 10));
      put(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      put(cp);
    }
  }
  return out;
}

bool isAscii(std::string_view bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// Returns a view into the same text, which classify relies on to turn name and value views into
// offsets.
std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

IniDocument IniDocument::parse(std::string bytes) {
  IniDocument doc;
  const std::string_view raw = bytes;
  if (raw.starts_with(kUtf16LeMark) || raw.starts_with(kUtf16BeMark)) {
    // A file with a UTF-16 mark is UTF-16, whatever follows: deciding by whether the rest is
    // well formed would let one written key turn a file held as bytes into UTF-16 at the next
    // read. An odd last byte (half a unit) is kept aside and written back after the text.
    const bool bigEndian = raw.starts_with(kUtf16BeMark);
    // Counts the bytes after the two-byte mark, rounded down to an even number. With 9 bytes in
    // all, units is 6 and halfUnit_ keeps the final byte.
    const size_t units = (raw.size() - 2) / 2 * 2;
    doc.encoding_ = bigEndian ? Encoding::Utf16Be : Encoding::Utf16Le;
    doc.halfUnit_ = std::string(raw.substr(2 + units));
    bytes = utf16ToUtf8(raw.substr(2, units), bigEndian);
  }
  // Parsed lines refer to source_ by offset, so source_ must stay unchanged while any parsed line
  // remains.
  doc.source_ = std::move(bytes);
  const std::string_view source = doc.source_;
  doc.lines_.reserve(static_cast<size_t>(std::count(source.begin(), source.end(), '\n')) + 1);
  size_t pos = 0;
  while (pos < source.size()) {
    const size_t nl = source.find('\n', pos);
    Line line;
    line.at = pos;
    line.length = (nl == std::string_view::npos ? source.size() : nl) - pos;
    // Only LF ends a line. A CR directly before it is recorded as CrLf; a CR anywhere else stays
    // part of the line. A last line without LF keeps the default end, so serialize adds none.
    if (nl != std::string_view::npos) {
      line.end = LineEnd::Lf;
      if (line.length > 0 && source[nl - 1] == '\r') {
        --line.length;
        line.end = LineEnd::CrLf;
      }
    }
    // Only the first line may carry the UTF-8 mark.
    doc.classify(line, doc.lines_.empty());
    doc.lines_.push_back(std::move(line));
    pos = nl == std::string_view::npos ? source.size() : nl + 1;
  }
  doc.reindex();
  return doc;
}

// Owned lines come from edits; all others are slices of source_. These are the bytes that
// serialize writes.
std::string_view IniDocument::bytesOf(const Line& line) const {
  return line.owned ? std::string_view(line.own) : std::string_view(source_).substr(line.at, line.length);
}

// Name and value offsets index into this text, which for recoded lines is the decoded Windows-1252
// form rather than the raw bytes.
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
  // ASCII text is the same in both encodings, so the conversion is skipped for it; a line with the
  // mark is recoded so that the mark is left out of its text.
  line.recoded = marked || !isAscii(bytes);
  line.decoded = line.recoded ? utf8ToCp1252(bytes) : std::string();
  line.kind = Kind::Other;

  const std::string_view text = textOf(line);
  const std::string_view trimmed = trimBlanks(text);
  // Blank lines and lines whose first non-blank character is ';' stay Other.
  if (trimmed.empty() || trimmed.front() == ';') return;
  const auto offset = [&text](std::string_view part) { return static_cast<size_t>(part.data() - text.data()); };
  if (trimmed.front() == '[') {
    // Takes the text between '[' and the first ']', trimmed. Without a ']' the count becomes npos
    // - 1 and the rest of the line is used, so "[ Main ]x" and "[Main" both give "Main".
    const std::string_view name = trimBlanks(trimmed.substr(1, trimmed.find(']') - 1));
    line.kind = Kind::Section;
    line.nameAt = offset(name);
    line.nameLength = name.size();
    return;
  }
  // The first '=' splits the line, so "a = b=c" has name "a" and value "b=c". A line without '='
  // is Other; "=x" is a key with an empty name.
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

// first is false, so a mark at the start of inserted bytes is never removed.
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
  // For UTF-16 files the joined UTF-8 text is converted back, and the held odd byte is appended
  // after it.
  if (encoding_ != Encoding::Bytes) return utf8ToUtf16(out, encoding_ == Encoding::Utf16Be) + halfUnit_;
  return out;
}

void IniDocument::reindex() {
  sections_.clear();
  sectionIndex_.clear();
  Section* current = nullptr;
  for (size_t i = 0; i < lines_.size(); ++i) {
    const Line& line = lines_[i];
    if (line.kind == Kind::Section) {
      // Headers whose names differ only in case or surrounding blanks share one section; each
      // later header only adds its line to headers.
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

// The index of the next header line of any section, or lines_.size() when none follows.
size_t IniDocument::blockEnd(size_t header) const {
  size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != Kind::Section) ++i;
  return i;
}

// The end of the first line that has one, so inserted lines follow the file's style; a file with
// no line ends at all gets LF.
IniDocument::LineEnd IniDocument::usualLineEnd() const {
  for (const Line& line : lines_) {
    if (line.end != LineEnd::None) return line.end;
  }
  return LineEnd::Lf;
}

void IniDocument::insertLine(size_t at, std::string bytes) {
  const LineEnd end = usualLineEnd();
  // Without this, a last line that has no end would run into the inserted line when written.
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
    // Appended: nothing indexed moves, so the index grows by the new section alone (a save of a
    // whole configuration adds thousands of keys this way).
    const size_t header = lines_.size();
    // The section name is trimmed but the value is written as given; both are converted from
    // Windows-1252 to UTF-8 bytes.
    insertLine(header, "[" + cp1252ToUtf8(trimBlanks(section)) + "]");
    insertLine(header + 1, cp1252ToUtf8(keyName) + "=" + cp1252ToUtf8(value));
    const std::string sectionName(nameOf(lines_[header]));
    sectionIndex_.emplace(toLower1252(sectionName), sections_.size());
    sections_.push_back(Section{sectionName, {header}, {header + 1}, {{folded(keyName), header + 1}}});
    return true;
  }
  const auto it = s->keys.find(folded(keyName));
  if (it != s->keys.end()) {
    // The key keeps the spelling the file gave it; the index stays as it is.
    Line& line = lines_[it->second];
    std::string bytes = cp1252ToUtf8(nameOf(line)) + "=" + cp1252ToUtf8(value);
    // Returns false for a byte-identical line so editFile can skip the write. A changed line is
    // rebuilt as name=value, losing the blanks it had around '='.
    if (bytes == bytesOf(line)) return false;
    line = ownLine(std::move(bytes), line.end);
    return true;
  }
  const size_t header = s->headers.front();
  // Places the new key after the last key line in the first block of the section, or directly
  // after its header when the block has no keys; blanks and comments that follow the last key stay
  // behind it.
  size_t at = header + 1;
  for (size_t i = header + 1, end = blockEnd(header); i < end; ++i) {
    if (lines_[i].kind == Kind::Key) at = i + 1;
  }
  insertLine(at, cp1252ToUtf8(keyName) + "=" + cp1252ToUtf8(value));
  // Indexed lines at or after the insertion point move down one. The new line itself is not
  // indexed yet, so it is not moved.
  if (at + 1 < lines_.size()) moveIndexedLines(at, 1);  // appended: nothing indexed lies behind it
  // s is read-only, so the section is looked up again by the same folded name to edit it.
  Section& edited = sections_[sectionIndex_.at(folded(section))];
  edited.keys.emplace(folded(keyName), at);
  // Inserted at its sorted position so keyLines stays in file order.
  edited.keyLines.insert(std::lower_bound(edited.keyLines.begin(), edited.keyLines.end(), at), at);
  return true;
}

void IniDocument::moveIndexedLines(size_t from, std::ptrdiff_t by) {
  // Only stored line numbers at or after from are shifted; earlier ones stay valid.
  const auto move = [from, by](size_t& line) {
    if (line >= from) line = static_cast<size_t>(static_cast<std::ptrdiff_t>(line) + by);
  };
  for (Section& s : sections_) {
    for (size_t& line : s.headers) move(line);
    for (size_t& line : s.keyLines) move(line);
    for (auto& entry : s.keys) move(entry.second);
  }
}

// Removals keep the index up to date instead of building it again, so that a save that removes
// many keys or sections of a large file stays quick.
bool IniDocument::removeKey(std::string_view section, std::string_view key) {
  const auto found = sectionIndex_.find(folded(section));
  if (found == sectionIndex_.end()) return false;
  Section& s = sections_[found->second];
  const std::string_view keyName = trimBlanks(key);
  // Collects every line of the key in every block of the section, including repeats that the index
  // never held.
  std::vector<size_t> doomed;
  for (size_t header : s.headers) {
    for (size_t i = header + 1, end = blockEnd(header); i < end; ++i) {
      if (lines_[i].kind == Kind::Key && equalsNoCase1252(nameOf(lines_[i]), keyName)) doomed.push_back(i);
    }
  }
  if (doomed.empty()) return false;
  if (const auto indexed = s.keys.find(folded(keyName)); indexed != s.keys.end()) {
    std::erase(s.keyLines, indexed->second);
    s.keys.erase(indexed);
  }
  // Later duplicates go too, or the key would come back with an older value.
  for (auto i = doomed.rbegin(); i != doomed.rend(); ++i) {
    eraseLines(*i, *i + 1);
    moveIndexedLines(*i + 1, -1);
  }
  return true;
}

bool IniDocument::removeSection(std::string_view section) {
  const auto found = sectionIndex_.find(folded(section));
  if (found == sectionIndex_.end()) return false;
  const size_t index = found->second;
  // Copied, because the section entry is erased before its lines are.
  const std::vector<size_t> headers = sections_[index].headers;
  sections_.erase(sections_.begin() + static_cast<std::ptrdiff_t>(index));
  sectionIndex_.erase(found);
  // Sections stored after the removed one move down one place, so their stored positions drop by
  // one.
  for (auto& entry : sectionIndex_) {
    if (entry.second > index) --entry.second;
  }
  for (auto h = headers.rbegin(); h != headers.rend(); ++h) {
    const size_t end = blockEnd(*h);
    eraseLines(*h, end);
    moveIndexedLines(end, -static_cast<std::ptrdiff_t>(end - *h));
  }
  return true;
}

}  // namespace platform::ini_detail
