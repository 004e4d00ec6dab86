// The library's version resource: the block a Windows library carries as "VS_VERSION_INFO",
// built at compile time and kept in the library's read-only data. Programs that check the
// library's file version find it by its key without loading the library (the foundation
// library's GetFixedFileInfo), as they read the version resource of a Windows library.
//
// Layout of every block: u16 length, u16 value length, u16 type (1 text, 0 binary), the key in
// UTF-16 with its NUL, padding to 32 bits, the value, padding, the child blocks.
#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "library.h"

namespace vesk {
namespace {

constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr uint32_t kFixedStructVersion = 0x00010000;
constexpr uint32_t kOsNtWindows32 = 0x00040004;
constexpr uint32_t kFileTypeDll = 2;
constexpr uint32_t kLanguageUsEnglish = 0x0409;
constexpr uint32_t kCodePage1252 = 1252;
constexpr std::string_view kStringTable = "040904E4";
constexpr size_t kCapacity = 1024;

struct VersionStrings {
  std::string_view name;
  std::string_view value;
};

constexpr VersionStrings kStrings[] = {
    {"CompanyName", "Quillane"},
    {"FileDescription", "Vesk3260 communication services"},
    {"FileVersion", "6.40.001"},
    {"InternalName", "Vesk3260"},
    {"OriginalFilename", "libvesk3260.so"},
    {"ProductName", "Quillane alarm-message gateway"},
    {"ProductVersion", "6.40.001"},
};

class BlockWriter {
 public:
  constexpr void u16(uint32_t v) {
    bytes_[size_++] = static_cast<uint8_t>(v & 0xFF);
    bytes_[size_++] = static_cast<uint8_t>((v >> 8) & 0xFF);
  }
  constexpr void u32(uint32_t v) {
    u16(v & 0xFFFF);
    u16(v >> 16);
  }
  constexpr void text(std::string_view s) {
    for (char c : s) u16(static_cast<uint8_t>(c));
    u16(0);
  }
  // Offsets count from the start of the root block, which is the start of the buffer.
  constexpr void pad() {
    while (size_ % 4 != 0) bytes_[size_++] = 0;
  }
  // Starts a block; its length is filled in by end().
  constexpr size_t begin(std::string_view key, uint32_t valueLength, bool isText) {
    pad();
    const size_t start = size_;
    u16(0);
    u16(valueLength);
    u16(isText ? 1 : 0);
    text(key);
    pad();
    return start;
  }
  constexpr void end(size_t start) {
    const size_t length = size_ - start;
    bytes_[start] = static_cast<uint8_t>(length & 0xFF);
    bytes_[start + 1] = static_cast<uint8_t>(length >> 8);
  }

  constexpr size_t size() const { return size_; }
  constexpr uint8_t operator[](size_t i) const { return bytes_[i]; }

 private:
  std::array<uint8_t, kCapacity> bytes_{};
  size_t size_ = 0;
};

constexpr BlockWriter buildVersionResource() {
  BlockWriter w;
  const uint32_t versionMs = uint32_t{kFileVersionMajor} << 16 | kFileVersionMinor;
  const uint32_t versionLs = uint32_t{kFileVersionBuild};
  const size_t root = w.begin("VS_VERSION_INFO", 52, false);
  for (uint32_t v : {kFixedSignature, kFixedStructVersion, versionMs, versionLs, versionMs, versionLs, 0x3Fu, 0u,
                     kOsNtWindows32, kFileTypeDll, 0u, 0u, 0u}) {
    w.u32(v);
  }
  const size_t stringInfo = w.begin("StringFileInfo", 0, true);
  const size_t table = w.begin(kStringTable, 0, true);
  for (const VersionStrings& s : kStrings) {
    const size_t entry = w.begin(s.name, static_cast<uint32_t>(s.value.size() + 1), true);
    w.text(s.value);
    w.end(entry);
  }
  w.end(table);
  w.end(stringInfo);
  const size_t varInfo = w.begin("VarFileInfo", 0, true);
  const size_t translation = w.begin("Translation", 4, false);
  w.u32(kLanguageUsEnglish | kCodePage1252 << 16);
  w.end(translation);
  w.end(varInfo);
  w.end(root);
  return w;
}

constexpr BlockWriter kBuilt = buildVersionResource();

constexpr std::array<uint8_t, kBuilt.size()> exactSize() {
  std::array<uint8_t, kBuilt.size()> bytes{};
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = kBuilt[i];
  return bytes;
}

}  // namespace

// Kept although nothing refers to it: it is read from the file, not from memory.
[[gnu::used]] alignas(4) extern const std::array<uint8_t, kBuilt.size()> kVersionResource = exactSize();

}  // namespace vesk
