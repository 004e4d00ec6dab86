/*
 * Provides the items a server topic exposes and the text conversions they rely on. Text is held
 * twice, as Windows-1252 bytes for CF_TEXT and as UTF-16 for CF_UNICODETEXT, converted through one
 * byte-to-code-point table. CDDEItem keeps a name, a read-only flag and the conversations advised
 * on it, and asks the server to post an advise when its value changes. System items answer with
 * tab-separated name lists, while string and numeric items answer with a stored value.
 */
#include "foundation/dde_item.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "foundation/dde_server.h"
#include "foundation/text_utils.h"
#include "platform/text.h"

using namespace platform::dde;

namespace {

// The Unicode code point of each Windows-1252 byte.
const std::array<char16_t, 256>& cp1252Table() {
  // Built once, on first use, by converting each byte alone to UTF-8 and decoding the one to three
  // bytes that come back; a two-byte result C3 A9 decodes to ((0xC3 & 0x1F) << 6) | (0xA9 & 0x3F)
  // = 0xE9.
  static const std::array<char16_t, 256> table = [] {
    std::array<char16_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
      const std::string utf8 = platform::cp1252ToUtf8(std::string(1, static_cast<char>(b)));
      const auto* u = reinterpret_cast<const unsigned char*>(utf8.data());
      if (utf8.size() == 1) t[b] = u[0];
      else if (utf8.size() == 2) t[b] = static_cast<char16_t>(((u[0] & 0x1F) << 6) | (u[1] & 0x3F));
      else t[b] = static_cast<char16_t>(((u[0] & 0x0F) << 12) | ((u[1] & 0x3F) << 6) | (u[2] & 0x3F));
    }
    return t;
  }();
  return table;
}

const uint16_t kTextFormats[] = {CF_TEXT, CF_UNICODETEXT, 0};

}  // namespace

// One unit per byte, with the byte read unsigned so that values from 0x80 up index the table.
std::u16string AnsiToUtf16(const std::string& text) {
  const auto& table = cp1252Table();
  std::u16string out;
  out.reserve(text.size());
  for (const char c : text) out += table[static_cast<unsigned char>(c)];
  return out;
}

// Finds the first byte whose code point equals the unit; a unit that no byte maps to becomes '?'.
std::string Utf16ToAnsi(const std::u16string& text) {
  const auto& table = cp1252Table();
  std::string out;
  out.reserve(text.size());
  for (const char16_t unit : text) {
    char mapped = '?';
    for (int b = 0; b < 256; ++b) {
      if (table[b] == unit) {
        mapped = static_cast<char>(b);
        break;
      }
    }
    out += mapped;
  }
  return out;
}

// Stops at the first NUL, or else takes all len bytes; "ab\0cd" with len 5 gives "ab".
std::string ReadAnsiData(const void* data, int len) {
  if (data == nullptr || len <= 0) return {};
  const auto* bytes = static_cast<const char*>(data);
  const void* nul = std::memchr(bytes, 0, static_cast<size_t>(len));
  return std::string(bytes, nul ? static_cast<const char*>(nul) - bytes : len);
}

// Reads little-endian pairs up to the first zero unit; an odd last byte is ignored.
std::u16string ReadUtf16Data(const void* data, int len) {
  std::u16string out;
  if (data == nullptr || len <= 0) return out;
  const auto* bytes = static_cast<const uint8_t*>(data);
  for (int i = 0; i + 1 < len; i += 2) {
    const auto unit = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (unit == 0) break;
    out += unit;
  }
  return out;
}

// ---- CDDEItem ----

CDDEItem::~CDDEItem() {
  // Keeps the topic from holding a pointer to a destroyed item.
  if (topic_ != nullptr) topic_->RemoveItem(this);
}

void CDDEItem::Create(const char* name, bool readOnly) {
  name_ = name ? name : "";
  readOnly_ = readOnly;
}

void CDDEItem::NotifyChanged() {
  if (topic_ != nullptr && topic_->server() != nullptr) topic_->server()->PostAdvise(topic_, this);
}

bool CDDEItem::GetData(uint32_t, const void**, int*) { return false; }
bool CDDEItem::SetData(uint32_t, const void*, int) { return false; }

// Compares only the low 16 bits of fmt, up to the 0 terminator; an item with no list supports no
// format.
bool CDDEItem::SupportsFormat(uint32_t fmt) {
  const uint16_t* formats = GetFormats();
  if (formats == nullptr) return false;
  for (; *formats != 0; ++formats)
    if (*formats == (fmt & 0xFFFF)) return true;
  return false;
}

const uint16_t* CDDEItem::GetFormats() { return nullptr; }

bool CDDEItem::AddAdviseLink(uint32_t fmt, HCONV conv) {
  if (!SupportsFormat(fmt)) return false;
  adviseLinks_.push_back(conv);
  return true;
}

bool CDDEItem::RemoveAdviseLink(HCONV conv) {
  for (auto it = adviseLinks_.begin(); it != adviseLinks_.end(); ++it) {
    if (*it == conv) {
      adviseLinks_.erase(it);
      return true;
    }
  }
  return false;
}

// ---- Text forms ----

bool DdeTextForms::answer(uint32_t fmt, const void** data, int* len) const {
  // Hands out pointers into ansi and wide, valid until they change; lengths count the terminator,
  // so "42" is 3 bytes as CF_TEXT and 6 as CF_UNICODETEXT.
  if (data == nullptr || len == nullptr) return false;
  if (fmt == CF_TEXT) {
    *data = ansi.c_str();
    *len = static_cast<int>(ansi.size() + 1);
    return true;
  }
  if (fmt == CF_UNICODETEXT) {
    // UTF-16 in memory order; the platform is little-endian as the original's was.
    *data = wide.c_str();
    *len = static_cast<int>(2 * wide.size() + 2);
    return true;
  }
  return false;
}

// ---- System items ----

const uint16_t* CDDESystemItem::GetFormats() { return kTextFormats; }

// Names are joined with tabs, "System" and "Data" giving "System\tData"; the text lives in text_
// because answer points into it.
bool CDDESystemItem::answerList(const std::vector<std::string>& names, uint32_t fmt, const void** data, int* len) {
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i > 0) joined += '\t';
    joined += names[i];
  }
  text_.wide = AnsiToUtf16(joined);
  text_.ansi = Utf16ToAnsi(text_.wide);
  return text_.answer(fmt, data, len);
}

bool CDDESystemItem_TopicList::GetData(uint32_t fmt, const void** data, int* len) {
  if (topic() == nullptr || topic()->server() == nullptr) return false;
  std::vector<std::string> names;
  for (const CDDETopic* t : topic()->server()->topicList().topics()) names.push_back(t->name());
  return answerList(names, fmt, data, len);
}

bool CDDESystemItem_ItemList::GetData(uint32_t fmt, const void** data, int* len) {
  if (topic() == nullptr) return false;
  std::vector<std::string> names;
  for (const CDDEItem* i : topic()->itemList().items()) names.push_back(i->name());
  return answerList(names, fmt, data, len);
}

// Each distinct format is named once, and at most kMaxFormats of them are listed.
bool CDDESystemItem_FormatList::GetData(uint32_t fmt, const void** data, int* len) {
  if (topic() == nullptr) return false;
  constexpr size_t kMaxFormats = 100;
  std::vector<uint16_t> seen;
  std::vector<std::string> names;
  for (CDDEItem* i : topic()->itemList().items()) {
    const uint16_t* formats = i->GetFormats();
    for (; formats != nullptr && *formats != 0 && seen.size() < kMaxFormats; ++formats) {
      if (std::find(seen.begin(), seen.end(), *formats) != seen.end()) continue;
      seen.push_back(*formats);
      names.push_back(GetClipboardFormatText(*formats));
    }
  }
  return answerList(names, fmt, data, len);
}

// ---- String items ----

const uint16_t* CDDEStringItem::GetFormats() { return kTextFormats; }

bool CDDEStringItem::GetData(uint32_t fmt, const void** data, int* len) {
  OnBeforeRequest();
  return value_.answer(fmt, data, len);
}

// Both forms are rebuilt from the ANSI text, so a UTF-16 character with no Windows-1252 byte is
// kept as '?'. No advise is posted here; HandleTransaction posts it after a poke.
bool CDDEStringItem::SetData(uint32_t fmt, const void* data, int len) {
  if (isReadOnly()) return false;
  if (fmt == CF_TEXT) {
    value_.ansi = ReadAnsiData(data, len);
    value_.wide = AnsiToUtf16(value_.ansi);
  } else if (fmt == CF_UNICODETEXT) {
    value_.ansi = Utf16ToAnsi(ReadUtf16Data(data, len));
    value_.wide = AnsiToUtf16(value_.ansi);
  } else {
    return false;
  }
  OnPoked();
  return true;
}

void CDDEStringItem::Clear() {
  if (value_.ansi.empty() && value_.wide.empty()) return;
  value_.ansi.clear();
  value_.wide.clear();
  NotifyChanged();
}

// An unchanged value posts no advise.
void CDDEStringItem::SetValue(const char* text) {
  const std::u16string wide = AnsiToUtf16(text ? text : "");
  if (wide == value_.wide) return;
  value_.ansi = Utf16ToAnsi(wide);
  value_.wide = wide;
  NotifyChanged();
}

std::string CDDEStringItem::GetValue() const { return Utf16ToAnsi(value_.wide); }

// ---- Numeric items ----

CDDENumericItem::CDDENumericItem() {
  // Starts as "0" in both forms.
  value_.ansi = "0";
  value_.wide = AnsiToUtf16(value_.ansi);
}

void CDDENumericItem::SetValue(int32_t value) {
  // Skips only when the stored text already reads as the same number and neither form is empty.
  if (GetValue() == value && !value_.ansi.empty() && !value_.wide.empty()) return;
  value_.ansi = LongToString(value);
  value_.wide = AnsiToUtf16(value_.ansi);
  NotifyChanged();
}

int32_t CDDENumericItem::GetValue() const { return StrToLong(CDDEStringItem::GetValue().c_str(), 0); }
