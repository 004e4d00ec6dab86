#include "foundation/number_utils.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <algorithm>
#include <optional>
#include <locale.h>

#include "foundation/list_utils.h"
#include "foundation/text_utils.h"
#include "platform/text.h"

namespace {

// The C locale as an object, so that numbers never follow the process locale (Qt changes it).
locale_t cLocale() {
  static const locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return locale;
}

// Switches the calling thread to the C locale while alive.
class CLocaleScope {
 public:
  CLocaleScope() : previous_(::uselocale(cLocale())) {}
  ~CLocaleScope() { ::uselocale(previous_); }
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  locale_t previous_;
};

}  // namespace

std::string FormatDouble(double value, bool localDecimal) {
  char buffer[64];
  {
    CLocaleScope c;
    std::snprintf(buffer, sizeof buffer, "%lg", value);
  }
  std::string text = buffer;
  if (localDecimal) platform::replaceAll(text, ".", GetDecimalSeparator());
  return text;
}

double ParseDouble(std::string_view text) {
  std::string work(text.substr(0, text.find('\0')));
  platform::replaceAll(work, GetDecimalSeparator(), ".");
  return ::strtod_l(work.c_str(), nullptr, cLocale());
}

// ---- durations ----

std::string FormatDurationText(int32_t seconds, uint32_t unitMask, std::string_view words) {
  // A "year" here is 356 days, as the text has always counted it.
  static constexpr uint32_t kUnitSeconds[] = {30758400, 2592000, 604800, 86400, 3600, 60, 1};
  static constexpr std::string_view kGermanWords =
      "Jahr,Jahre,Monat,Monate,Woche,Wochen,Tag,Tage,Stunde,Stunden,Minute,Minuten,Sekunde,Sekunden";
  if (words.substr(0, words.find('\0')).empty()) words = kGermanWords;
  uint32_t remaining = seconds < 0 ? 0 : static_cast<uint32_t>(seconds);
  uint32_t mask = unitMask & kDurationAll;
  std::string text;
  for (int n = 0; n < 7; ++n) {
    uint32_t count = 0;
    if (mask & (1u << n)) {
      count = remaining / kUnitSeconds[n];
      remaining %= kUnitSeconds[n];
      mask &= ~(1u << n);
    }
    if (count == 0 && !(text.empty() && mask == 0)) continue;
    if (!text.empty()) text += ", ";
    text += count == 1 ? "1 " + GetListItem(words, 2 * n + 1, ',', true)
                       : FormatString("%lu ", static_cast<unsigned long>(count)) + GetListItem(words, 2 * n + 2, ',', true);
  }
  return text;
}

// ---- version resources ----
//
// A version resource is a tree of blocks: {WORD length, WORD value length, WORD type, UTF-16
// key with NUL, padding to 32 bits, value, padding, child blocks}. The root's key is
// "VS_VERSION_INFO" and its value the 52-byte fixed record; its children "StringFileInfo"
// (string tables named by language and code page, "040904E4") and "VarFileInfo"
// ("Translation": pairs of language and code page). Windows executables carry it as a
// resource; our shared libraries embed the same bytes in a data section. Either way it is found
// by its key, so no executable format has to be understood.

namespace {

constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr size_t kFixedSize = 52;
constexpr std::streamsize kMaxFileSize = 64 * 1024 * 1024;

uint16_t word(const std::string& data, size_t at) {
  return static_cast<uint16_t>(static_cast<unsigned char>(data[at]) | (static_cast<unsigned char>(data[at + 1]) << 8));
}

uint32_t dword(const std::string& data, size_t at) { return word(data, at) | (static_cast<uint32_t>(word(data, at + 2)) << 16); }

struct Block {
  size_t end = 0;
  std::u16string key;
  size_t value = 0;
  size_t valueBytes = 0;
  size_t children = 0;
};

class VersionResource {
 public:
  explicit VersionResource(std::string_view path) {
    if (path.empty()) return;
    std::ifstream file(std::string(path), std::ios::binary);
    if (!file) return;
    data_.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    if (static_cast<std::streamsize>(data_.size()) > kMaxFileSize) data_.resize(kMaxFileSize);
    findRoot();
  }

  bool found() const { return found_; }

  FixedFileInfo fixed() const {
    FixedFileInfo info;
    uint32_t* fields[] = {&info.dwSignature,       &info.dwStrucVersion, &info.dwFileVersionMS, &info.dwFileVersionLS,
                          &info.dwProductVersionMS, &info.dwProductVersionLS, &info.dwFileFlagsMask, &info.dwFileFlags,
                          &info.dwFileOS,          &info.dwFileType,     &info.dwFileSubtype,   &info.dwFileDateMS,
                          &info.dwFileDateLS};
    for (size_t i = 0; i < std::size(fields); ++i) *fields[i] = dword(data_, root_.value + 4 * i);
    return info;
  }

  // The value of name in the string table tableKey ("040904E4", case ignored); nullopt when
  // there is no such value.
  std::optional<std::u16string> stringValue(const std::u16string& tableKey, const std::u16string& name) const {
    for (const Block& info : children(root_)) {
      if (info.key != u"StringFileInfo") continue;
      for (const Block& table : children(info)) {
        if (!equalsNoCase(table.key, tableKey)) continue;
        for (const Block& entry : children(table)) {
          if (!equalsNoCase(entry.key, name)) continue;
          std::u16string value;
          for (size_t at = entry.value; at + 1 < entry.value + entry.valueBytes && word(data_, at) != 0; at += 2) {
            value += static_cast<char16_t>(word(data_, at));
          }
          return value;
        }
      }
    }
    return std::nullopt;
  }

  // The string-table key of the first translation, or empty. Tables are named by language
  // then code page, four hex digits each ("0407" "04B0"); a key built from the bytes in file
  // order ("0704B004") would never name a table, and every lookup would fall back to 040904E4.
  std::u16string firstTranslation() const {
    for (const Block& info : children(root_)) {
      if (info.key != u"VarFileInfo") continue;
      for (const Block& var : children(info)) {
        if (var.key != u"Translation" || var.valueBytes < 4) continue;
        const std::string key = FormatString("%04X%04X", word(data_, var.value), word(data_, var.value + 2));
        return std::u16string(key.begin(), key.end());
      }
    }
    return {};
  }

 private:
  static bool equalsNoCase(const std::u16string& a, const std::u16string& b) {
    const auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [&](char16_t x, char16_t y) {
             return lower(x) == lower(y);
           });
  }

  // Offsets inside the resource are 32-bit aligned relative to its start.
  size_t align(size_t at) const { return rootStart_ + ((at - rootStart_ + 3) & ~size_t{3}); }

  bool readBlock(size_t start, size_t limit, Block& block) const {
    if (start + 6 > limit) return false;
    const size_t length = word(data_, start);
    if (length < 6 || start + length > limit) return false;
    const size_t valueLength = word(data_, start + 2);
    const bool text = word(data_, start + 4) == 1;
    block.end = start + length;
    block.key.clear();
    size_t at = start + 6;
    for (; at + 1 < block.end && word(data_, at) != 0; at += 2) block.key += static_cast<char16_t>(word(data_, at));
    block.value = std::min(align(at + 2), block.end);
    block.valueBytes = std::min(text ? 2 * valueLength : valueLength, block.end - block.value);
    block.children = std::min(align(block.value + block.valueBytes), block.end);
    return true;
  }

  std::vector<Block> children(const Block& parent) const {
    std::vector<Block> blocks;
    Block block;
    for (size_t at = parent.children; readBlock(at, parent.end, block); at = align(block.end)) {
      blocks.push_back(block);
      if (align(block.end) <= at) break;
    }
    return blocks;
  }

  void findRoot() {
    static constexpr char16_t kKey[] = u"VS_VERSION_INFO";
    std::string needle;
    for (char16_t c : kKey) needle += {static_cast<char>(c & 0xFF), static_cast<char>(c >> 8)};  // NUL included
    for (size_t at = data_.find(needle); at != std::string::npos; at = data_.find(needle, at + 1)) {
      if (at < 6) continue;
      rootStart_ = at - 6;
      if (readBlock(rootStart_, data_.size(), root_) && root_.valueBytes >= kFixedSize &&
          dword(data_, root_.value) == kFixedSignature) {
        found_ = true;
        return;
      }
    }
  }

  std::string data_;
  size_t rootStart_ = 0;
  Block root_;
  bool found_ = false;
};

int versionCode(uint32_t mostSignificant) {
  const int major = static_cast<int>(mostSignificant >> 16);
  int minor = static_cast<int>(mostSignificant & 0xFFFF);
  if (minor >= 1 && minor <= 9) minor *= 10;  // 5.1 means 5.10
  return major * 100 + minor;
}

std::u16string toUtf16(std::string_view ascii) { return std::u16string(ascii.begin(), ascii.end()); }

std::string toText(const std::u16string& value) {
  std::wstring wide(value.begin(), value.end());
  std::string text = WideToAnsiStatic(wide.c_str());
  if (text.size() > 199) text.resize(199);
  return text;
}

std::optional<std::string> lookUp(const VersionResource& resource, std::string_view name) {
  if (!resource.found()) return std::nullopt;
  const std::u16string key = toUtf16(name);
  std::optional<std::u16string> value;
  if (const std::u16string table = resource.firstTranslation(); !table.empty()) value = resource.stringValue(table, key);
  if (!value || value->empty()) value = resource.stringValue(u"040904E4", key);
  if (!value) return std::nullopt;
  return toText(*value);
}

}  // namespace

bool GetFixedFileInfo(std::string_view path, FixedFileInfo& info) {
  const VersionResource resource(path);
  if (!resource.found()) return false;
  info = resource.fixed();
  return true;
}

int GetFileVersionCode(std::string_view path) {
  FixedFileInfo info;
  return GetFixedFileInfo(path, info) ? versionCode(info.dwFileVersionMS) : 0;
}

float GetFileVersionNumber(std::string_view path) { return static_cast<float>(GetFileVersionCode(path)) / 100.0f; }

float GetProductVersionNumber(std::string_view path) {
  FixedFileInfo info;
  return GetFixedFileInfo(path, info) ? static_cast<float>(versionCode(info.dwProductVersionMS)) / 100.0f : 0.0f;
}

std::string GetFileVersionString(std::string_view path, std::string_view name) {
  return lookUp(VersionResource(path), name).value_or(std::string());
}

int GetFileVersionStrings(std::string_view path, std::vector<std::string>& names) {
  const VersionResource resource(path);
  int found = 0;
  for (std::string& name : names) {
    const auto value = lookUp(resource, name);
    found += value.has_value();
    name = value.value_or(std::string());
  }
  return found;
}
