/*
 * Reads and writes settings in a sectioned key/value file through the platform's private-profile
 * calls, by default a ".cfg" file beside the program. CProfile addresses any section by name, and
 * CSection binds one CProfile and one section name (optionally numbered) so callers pass only
 * keys. Numbers are stored as text: doubles are written in the C locale and read back after the
 * user's decimal separator is turned into '.', and longs accept any base strtol understands. A
 * CSection holds a raw pointer to its CProfile, which must outlive it.
 */
#include "foundation/profile.h"

#include <locale.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/ini.h"
#include "platform/locale.h"
#include "platform/shell.h"
#include "platform/text.h"

namespace {

// The first read fits almost every value; a count this close to the end may have been cut, so
// the value is read again into the large buffer.
constexpr size_t kSmallBuffer = 2048;
constexpr size_t kLargeBuffer = 60000;
constexpr uint32_t kCutMargin = 20;

// "/opt/app/tool.bin" gives "/opt/app/tool.cfg" and "tool" gives "tool.cfg"; an unknown program
// path gives an empty name.
std::string programSettingsFile() {
  std::string file = platform::programPath();
  if (file.empty()) return {};
  const size_t slash = file.rfind('/');
  const size_t dot = file.rfind('.');
  // Only '/' is taken as a separator here, so a dot in a folder name is not taken for the
  // extension.
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) file.resize(dot);
  return file + ".cfg";
}

// "%lg" in the C locale, whatever locale the process runs in.
std::string formatDouble(double value) {
  std::array<char, 64> text{};
  // Shortest form with six significant digits and '.' as separator: 0.5 gives "0.5", 1234567.0
  // gives "1.23457e+06".
  const auto result = std::to_chars(text.data(), text.data() + text.size(), value, std::chars_format::general, 6);
  return std::string(text.data(), result.ptr);
}

// strtod in the C locale: the text has '.' as its separator by now.
double parseDouble(const std::string& text) {
  // Created once on first use and kept for the life of the process.
  static const locale_t cLocale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return ::strtod_l(text.c_str(), nullptr, cLocale);
}

// Splits a NUL-separated list of names.
int splitNames(const std::string& list, std::vector<std::string>& names) {
  names.clear();
  for (size_t pos = 0; pos < list.size();) {
    // The min covers a last name that has no terminating NUL; "a\0b\0" gives "a" and "b", and an
    // empty list gives no names.
    const size_t end = std::min(list.find('\0', pos), list.size());
    names.push_back(list.substr(pos, end - pos));
    pos = end + 1;
  }
  return static_cast<int>(names.size());
}

}  // namespace

CProfile::CProfile(const char* fileName) : fileName_(fileName == nullptr ? programSettingsFile() : fileName) {}

std::string CProfile::GetString(const char* section, const char* key, const char* def) const {
  std::array<char, kSmallBuffer> small;
  const uint32_t count = platform::getPrivateProfileString(section, key, def, small, fileName_);
  // Accepts counts up to 2027; anything from 2028 on may have been cut at the buffer's end, so the
  // read is repeated with the 60000-byte buffer.
  if (count + kCutMargin <= kSmallBuffer - 1) return std::string(small.data(), count);
  std::vector<char> large(kLargeBuffer);
  const uint32_t largeCount = platform::getPrivateProfileString(section, key, def, large, fileName_);
  return std::string(large.data(), largeCount);
}

bool CProfile::WriteString(const char* section, const char* key, const char* value, const char* def) {
  // A value equal to the default is passed on as null, the same call DeleteKey makes, so defaults
  // are not stored.
  if (value != nullptr && def != nullptr && std::strcmp(value, def) == 0) value = nullptr;
  // Line breaks would split the value over several lines of the file, so each '\r' or '\n' becomes
  // a space.
  if (value != nullptr && std::strpbrk(value, "\r\n") != nullptr) {
    std::string flat = value;
    std::replace_if(
        flat.begin(), flat.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return platform::writePrivateProfileString(section, key, flat.c_str(), fileName_);
  }
  return platform::writePrivateProfileString(section, key, value, fileName_);
}

int CProfile::GetInt(const char* section, const char* key, int def) const {
  return platform::getPrivateProfileInt(section, key, def, fileName_);
}

bool CProfile::WriteInt(const char* section, const char* key, int value) {
  // A null default means the value is always passed on, even when it is zero.
  return WriteString(section, key, std::to_string(value).c_str(), nullptr);
}

int CProfile::GetSectionNames(std::vector<std::string>& names) const {
  // With a null section and key the profile call returns the NUL-separated section names.
  return splitNames(GetString(nullptr, nullptr, ""), names);
}

// All-null arguments are passed straight to the platform write call; the shown code does not
// interpret them.
bool CProfile::Flush() { return platform::writePrivateProfileString(nullptr, nullptr, nullptr, fileName_); }

CSection::CSection(CProfile* profile, const char* name, int index)
    : profile_(profile), name_(name == nullptr ? "" : name) {
  // Numbered sections: name "Window" with index 2 gives "Window2"; an index of 0 or below keeps
  // the bare name.
  if (index > 0) name_ += std::to_string(index);
}

void CSection::GetString(const char* key, std::string& out, const char* def) const {
  out = profile_->GetString(name_.c_str(), key, def);
}

int CSection::GetInt(const char* key, int* out, int def) const {
  const int value = profile_->GetInt(name_.c_str(), key, def);
  if (out != nullptr) *out = value;
  return value;
}

void CSection::GetLong(const char* key, int32_t* out, int32_t def) const {
  const std::string text = profile_->GetString(name_.c_str(), key, std::to_string(def).c_str());
  // Base 0 accepts "0x10" as 16 and "010" as 8; text that is not a number gives 0.
  const long value = std::strtol(text.c_str(), nullptr, 0);
  // Values outside the 32-bit range are clamped rather than wrapped, as long may be wider than
  // int32_t.
  if (out != nullptr) *out = static_cast<int32_t>(std::clamp<long>(value, INT32_MIN, INT32_MAX));
}

void CSection::GetDouble(const char* key, double* out, double def) const {
  std::string text = profile_->GetString(name_.c_str(), key, formatDouble(def).c_str());
  // Text written under a locale that uses ',' is read back as well: "1,5" becomes "1.5".
  platform::replaceAll(text, platform::userLocale().decimalSeparator, ".");
  if (out != nullptr) *out = parseDouble(text);
}

int CSection::GetKeyNames(std::vector<std::string>& names) const {
  // A null key makes the profile return the section's key names, NUL-separated.
  return splitNames(profile_->GetString(name_.c_str(), nullptr, ""), names);
}

bool CSection::WriteString(const char* key, const char* value, const char* def) {
  // The profile trims values and removes one pair of enclosing quotes when it reads them: such
  // values are written inside quotes, which the reading removes again.
  if (value == nullptr) return profile_->WriteString(name_.c_str(), key, nullptr, def);
  return profile_->WriteString(name_.c_str(), key, platform::quoteProfileValue(value).c_str(), def);
}

bool CSection::WriteInt(const char* key, int value) { return WriteString(key, std::to_string(value).c_str(), nullptr); }

bool CSection::WriteInt(const char* key, int value, int def) {
  return WriteString(key, std::to_string(value).c_str(), std::to_string(def).c_str());
}

bool CSection::WriteLong(const char* key, int32_t value) { return WriteInt(key, value); }

bool CSection::WriteLong(const char* key, int32_t value, int32_t def) { return WriteInt(key, value, def); }

bool CSection::WriteDouble(const char* key, double value) {
  return WriteString(key, formatDouble(value).c_str(), nullptr);
}

bool CSection::WriteDouble(const char* key, double value, double def) {
  return WriteString(key, formatDouble(value).c_str(), formatDouble(def).c_str());
}

// A null key and value address the whole section.
bool CSection::Delete() { return profile_->WriteString(name_.c_str(), nullptr, nullptr, nullptr); }

bool CSection::DeleteKey(const char* key) { return profile_->WriteString(name_.c_str(), key, nullptr, nullptr); }

bool WritePrivateProfileInt(const char* section, const char* key, int value, const char* file) {
  // Unlike CProfile there is no default file here: a null file fails without writing.
  if (file == nullptr) return false;
  return platform::writePrivateProfileString(section, key, std::to_string(value).c_str(), file);
}
