/*
 * Keeps the process-wide tables behind string and data handles; each handle is an integer key cast
 * to a pointer, so handles pass between a process's instances. Strings are interned: the same text
 * yields the same handle, and a reference count decides when it goes. Data entries each get a
 * fresh id and carry the instance that made them and an app-owned flag, which decide when the
 * layer frees them. One mutex guards both tables, and the exported functions check and copy under
 * it.
 */
#include "dde_handles.h"

#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "platform/text.h"

namespace platform::dde {
namespace detail {
namespace {

struct StringEntry {
  std::string text;
  int refs = 0;
};

struct DataEntry {
  DWORD instance = 0;
  std::vector<uint8_t> bytes;
  UINT fmt = 0;
  std::string item;
  bool appOwned = false;
};

// Both tables live for the whole process: handles travel between the instances of a process as
// the original's global atoms and shared memory do.
struct Tables {
  std::mutex mutex;
  std::map<uintptr_t, StringEntry> strings;
  // Interning matches exact text, so "abc" and "ABC" get different handles, although
  // DdeCmpStringHandles compares them as equal.
  std::map<std::string, uintptr_t> stringIds;
  uintptr_t nextString = 0xC000;
  std::map<uintptr_t, std::unique_ptr<DataEntry>> data;
  uintptr_t nextData = 0x100000;
};

// Never destroyed: an instance still open when the process exits frees its strings from the
// instance table's destructor, which may run after this table's would have.
Tables& tables() {
  static Tables& t = *new Tables;
  return t;
}

uintptr_t idOf(const void* handle) { return reinterpret_cast<uintptr_t>(handle); }

}  // namespace

HSZ makeString(std::string_view text) {
  // Empty text gets no handle and is never interned.
  if (text.empty()) return nullptr;
  Tables& t = tables();
  std::lock_guard lock(t.mutex);
  const std::string key(text);
  auto found = t.stringIds.find(key);
  uintptr_t id;
  if (found != t.stringIds.end()) {
    id = found->second;
  } else {
    // Ids only rise, so a freed handle's id is never handed out again.
    id = t.nextString++;
    t.stringIds.emplace(key, id);
    t.strings[id].text = key;
  }
  // Each make adds a reference: making "x" twice gives one handle with 2 references, and it goes
  // at the second free.
  ++t.strings[id].refs;
  return reinterpret_cast<HSZ>(id);
}

bool keepString(HSZ hsz) {
  Tables& t = tables();
  std::lock_guard lock(t.mutex);
  auto found = t.strings.find(idOf(hsz));
  if (found == t.strings.end()) return false;
  ++found->second.refs;
  return true;
}

bool freeString(HSZ hsz) {
  Tables& t = tables();
  std::lock_guard lock(t.mutex);
  auto found = t.strings.find(idOf(hsz));
  if (found == t.strings.end()) return false;
  // At zero references both maps drop the entry, so the next make of that text gets a new id.
  if (--found->second.refs <= 0) {
    t.stringIds.erase(found->second.text);
    t.strings.erase(found);
  }
  return true;
}

std::optional<std::string> stringText(HSZ hsz) {
  Tables& t = tables();
  std::lock_guard lock(t.mutex);
  auto found = t.strings.find(idOf(hsz));
  if (found == t.strings.end()) return std::nullopt;
  return found->second.text;
}

// An unknown or null handle reads as an empty string.
std::string textOf(HSZ hsz) { return stringText(hsz).value_or(std::string()); }

HDDEDATA makeData(DWORD instance, std::vector<uint8_t> bytes, UINT fmt, std::string item, bool appOwned) {
  auto entry = std::make_unique<DataEntry>();
  entry->instance = instance;
  entry->bytes = std::move(bytes);
  entry->fmt = fmt;
  entry->item = std::move(item);
  entry->appOwned = appOwned;
  Tables& t = tables();
  std::lock_guard lock(t.mutex);
  // Every call gets a new id; data handles are never shared or interned.
  const uintptr_t id = t.nextData++;
  t.data.emplace(id, std::move(entry));
  return reinterpret_cast<HDDEDATA>(id);
}

std::optional<std::vector<uint8_t>> dataBytes(HDDEDATA data) {
  Tables& t = tables();
  std::lock_guard lock(t.mutex);
  auto found = t.data.find(idOf(data));
  if (found == t.data.end()) return std::nullopt;
  // Returns a copy, so the caller's bytes outlive the handle.
  return found->second->bytes;
}

bool isAppOwned(HDDEDATA data) {
  Tables& t = tables();
  std::lock_guard lock(t.mutex);
  auto found = t.data.find(idOf(data));
  return found != t.data.end() && found->second->appOwned;
}

bool freeData(HDDEDATA data) {
  Tables& t = tables();
  std::lock_guard lock(t.mutex);
  return t.data.erase(idOf(data)) > 0;
}

void freeInstanceData(DWORD instance) {
  Tables& t = tables();
  std::lock_guard lock(t.mutex);
  std::erase_if(t.data, [instance](const auto& entry) { return entry.second->instance == instance; });
}

}  // namespace detail

// ---- The exported handle functions ----

HSZ DdeCreateStringHandleA(DWORD idInst, const char* text, int codePage) {
  // The instance is only checked to be nonzero, not looked up.
  if (idInst == 0 || text == nullptr) return nullptr;
  // Only code page 0 or CP_WINANSI is accepted.
  if (codePage != 0 && codePage != CP_WINANSI) return nullptr;
  return detail::makeString(text);
}

bool DdeFreeStringHandle(DWORD, HSZ hsz) { return hsz != nullptr && detail::freeString(hsz); }

bool DdeKeepStringHandle(DWORD, HSZ hsz) { return hsz != nullptr && detail::keepString(hsz); }

DWORD DdeQueryStringA(DWORD, HSZ hsz, char* text, DWORD cchMax, int codePage) {
  if (codePage != 0 && codePage != CP_WINANSI) return 0;
  const auto value = detail::stringText(hsz);
  if (!value) return 0;
  // With a buffer, up to cchMax - 1 characters and a terminator are copied and the count copied is
  // returned: "hello" with cchMax 4 gives "hel" and 3. Without a buffer it returns the full
  // length.
  if (text != nullptr && cchMax > 0) {
    const size_t n = std::min<size_t>(value->size(), cchMax - 1);
    std::memcpy(text, value->data(), n);
    text[n] = '\0';
    return static_cast<DWORD>(n);
  }
  return static_cast<DWORD>(value->size());
}

int DdeCmpStringHandles(HSZ hsz1, HSZ hsz2) {
  // The same handle, including two nulls, compares equal; otherwise null sorts first. Other
  // handles are compared by text without case, and an unknown handle compares as empty.
  if (hsz1 == hsz2) return 0;
  if (hsz1 == nullptr) return -1;
  if (hsz2 == nullptr) return 1;
  const int c = platform::compareNoCase1252(detail::textOf(hsz1), detail::textOf(hsz2));
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

HDDEDATA DdeCreateDataHandle(DWORD idInst, const void* src, DWORD cb, DWORD cbOff, HSZ hszItem, UINT fmt,
                             UINT afCmd) {
  if (idInst == 0) return nullptr;
  // The handle holds cbOff zero bytes followed by cb bytes: cb 3 and cbOff 2 give 5 bytes, the
  // first 2 of them zero.
  std::vector<uint8_t> bytes(static_cast<size_t>(cb) + cbOff);
  if (src != nullptr && cb > 0) std::memcpy(bytes.data() + cbOff, src, cb);
  return detail::makeData(idInst, std::move(bytes), fmt, detail::textOf(hszItem), (afCmd & HDATA_APPOWNED) != 0);
}

uint8_t* DdeAccessData(HDDEDATA data, DWORD* size) {
  auto& t = detail::tables();
  std::lock_guard lock(t.mutex);
  auto found = t.data.find(detail::idOf(data));
  if (found == t.data.end()) return nullptr;
  // The entry is heap-held, so the pointer stays valid until the handle is freed.
  if (size != nullptr) *size = static_cast<DWORD>(found->second->bytes.size());
  return found->second->bytes.data();
}

bool DdeUnaccessData(HDDEDATA data) {
  auto& t = detail::tables();
  std::lock_guard lock(t.mutex);
  // Only reports whether the handle still exists; it holds no access state.
  return t.data.count(detail::idOf(data)) > 0;
}

DWORD DdeGetData(HDDEDATA data, void* dst, DWORD cbMax, DWORD cbOff) {
  auto& t = detail::tables();
  std::lock_guard lock(t.mutex);
  auto found = t.data.find(detail::idOf(data));
  if (found == t.data.end()) return 0;
  const auto& bytes = found->second->bytes;
  // An offset past the end gives 0. With 10 bytes and cbOff 4, a null dst returns 6, and cbMax 3
  // copies and returns 3.
  if (cbOff > bytes.size()) return 0;
  const size_t available = bytes.size() - cbOff;
  if (dst == nullptr) return static_cast<DWORD>(available);
  const size_t n = std::min<size_t>(available, cbMax);
  if (n > 0) std::memcpy(dst, bytes.data() + cbOff, n);
  return static_cast<DWORD>(n);
}

// A null handle fails without touching the table.
bool DdeFreeDataHandle(HDDEDATA data) { return data != nullptr && detail::freeData(data); }

}  // namespace platform::dde
