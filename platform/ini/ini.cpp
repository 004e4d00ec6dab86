#include "platform/ini.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ini_document.h"
#include "platform/file_stamp.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace platform {
namespace {

using ini_detail::IniDocument;

int64_t nanoseconds(const timespec& t) { return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec; }

// File time stamps come from the kernel's coarse clock, which lags the real time by up to a
// clock tick, and some file systems keep whole seconds only. A file read while its last change
// is that close to the moment of reading may be changed again in place without any visible
// change of its stamp, so such a read is not trusted for later calls. Compared with the real
// clock on purpose: the kernel stamps files with it.
bool changedTooRecently(const struct stat& st, int64_t readStart) {
  const int64_t margin = st.st_ctim.tv_nsec == 0 && st.st_mtim.tv_nsec == 0 ? 2'000'000'000 : 100'000'000;
  const int64_t lastChange = std::max(nanoseconds(st.st_mtim), nanoseconds(st.st_ctim));
  return lastChange >= readStart - margin;
}

int64_t realTimeNow() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  return nanoseconds(now);
}

bool readAll(int fd, std::string& out) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n == 0) return true;
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out.append(chunk, static_cast<size_t>(n));
  }
}

bool writeAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// One parsed file. The descriptor is held open only to keep the file's inode alive: while it
// is, no later file can get the same inode number, so a file replaced by rename always shows a
// different identity even when its size and time stamps match the old one's.
struct CacheEntry {
  UniqueFd held;
  FileStamp stamp;
  bool trusted = false;
  uint64_t lastUse = 0;
  std::unique_ptr<IniDocument> document;
};

enum class LoadResult { Loaded, Missing, Failed };

// The process-wide cache of parsed files, keyed by the path as the caller gave it. Callers
// hold mutex() around every use, and documents handed out stay valid only while they do; any
// thread may call. Writers hold the mutex for the whole read-change-replace step, which also
// orders the writes of one process.
class ProfileCache {
 public:
  static ProfileCache& instance() {
    static ProfileCache cache;
    return cache;
  }

  std::mutex& mutex() { return mutex_; }
  // Numbers the temporary files of this process's writes.
  unsigned& tempCounter() { return tempCounter_; }

  // The file as it is now; null for a missing or unreadable file.
  const IniDocument* current(const std::string& path) {
    IniDocument* doc = nullptr;
    load(path, doc);
    return doc;
  }

  // Checks the cached copy against the file and parses the file again when they differ.
  LoadResult load(const std::string& path, IniDocument*& doc) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      const bool missing = errno == ENOENT || errno == ENOTDIR;
      entries_.erase(path);
      return missing ? LoadResult::Missing : LoadResult::Failed;
    }
    const auto it = entries_.find(path);
    // The change time too: a cached copy is read again rather than trusted once too often.
    if (it != entries_.end() && it->second.trusted && it->second.stamp.sameChangeTime(FileStamp(st))) {
      it->second.lastUse = ++useCounter_;
      doc = it->second.document.get();
      return LoadResult::Loaded;
    }
    const int64_t readStart = realTimeNow();
    // Without blocking: a FIFO in the file's place would hold the reader until some program
    // writes to it; it is refused below like any file that is not a regular one.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
      const bool missing = errno == ENOENT;
      entries_.erase(path);
      return missing ? LoadResult::Missing : LoadResult::Failed;
    }
    std::string bytes;
    if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !readAll(fd.get(), bytes)) {
      entries_.erase(path);
      return LoadResult::Failed;
    }
    doc = remember(path, std::move(fd), st, readStart,
                   std::make_unique<IniDocument>(IniDocument::parse(std::move(bytes))));
    return LoadResult::Loaded;
  }

  // Takes doc as the content of the file fd refers to, as it was at readStart.
  IniDocument* remember(const std::string& path, UniqueFd fd, const struct stat& st, int64_t readStart,
                        std::unique_ptr<IniDocument> doc) {
    if (!entries_.contains(path) && entries_.size() >= kMaxEntries) evictOldest();
    CacheEntry entry{std::move(fd), FileStamp(st), !changedTooRecently(st, readStart), ++useCounter_, std::move(doc)};
    return entries_.insert_or_assign(path, std::move(entry)).first->second.document.get();
  }

  // The cached document was edited and written to the file fd refers to.
  void rewritten(const std::string& path, UniqueFd fd, const struct stat& st, int64_t writeStart) {
    const auto it = entries_.find(path);
    if (it == entries_.end()) return;
    it->second.held = std::move(fd);
    it->second.stamp = FileStamp(st);
    it->second.trusted = !changedTooRecently(st, writeStart);
  }

  void forget(const std::string& path) { entries_.erase(path); }

 private:
  // Each entry holds a descriptor; a program that reads many files keeps only the recent ones.
  static constexpr size_t kMaxEntries = 32;

  void evictOldest() {
    const auto oldest = std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
      return a.second.lastUse < b.second.lastUse;
    });
    if (oldest != entries_.end()) entries_.erase(oldest);
  }

  std::mutex mutex_;
  std::unordered_map<std::string, CacheEntry> entries_;
  uint64_t useCounter_ = 0;
  unsigned tempCounter_ = 0;
};

uint32_t copyValue(std::string_view value, std::span<char> buffer) {
  if (buffer.empty()) return 0;
  const size_t n = std::min(value.size(), buffer.size() - 1);
  std::memcpy(buffer.data(), value.data(), n);
  buffer[n] = '\0';
  return static_cast<uint32_t>(n);
}

// list holds each name followed by its NUL; the buffer gets one more NUL at the end.
uint32_t copyList(std::string_view list, std::span<char> buffer) {
  if (list.size() + 1 <= buffer.size()) {
    std::memcpy(buffer.data(), list.data(), list.size());
    buffer[list.size()] = '\0';
    return static_cast<uint32_t>(list.size());
  }
  if (buffer.size() < 2) {
    if (!buffer.empty()) buffer[0] = '\0';
    return 0;
  }
  const size_t n = buffer.size() - 2;
  std::memcpy(buffer.data(), list.data(), n);
  buffer[n] = '\0';
  buffer[n + 1] = '\0';
  return static_cast<uint32_t>(n);
}

bool isQuote(char c) { return c == '"' || c == '\''; }

// Reading removes one pair of enclosing quotes, double or single.
std::string_view withoutEnclosingQuotes(std::string_view value) {
  if (value.size() >= 2 && isQuote(value.front()) && value.back() == value.front()) {
    return value.substr(1, value.size() - 2);
  }
  return value;
}

bool hasLineBreak(std::string_view text) { return text.find_first_of("\r\n") != std::string_view::npos; }

// Names that would be read back as other lines than the one written.
bool isWritableSection(std::string_view name) { return name.find_first_of("\r\n]") == std::string_view::npos; }

bool isWritableKey(std::string_view name) {
  const std::string_view trimmed = ini_detail::trimBlanks(name);
  if (!trimmed.empty() && (trimmed.front() == '[' || trimmed.front() == ';')) return false;
  return name.find_first_of("\r\n=") == std::string_view::npos;
}

// Writes go to the file a symbolic link names, so the link stays a link.
std::string writeTarget(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
    if (resolved) return resolved.get();
  }
  return path;
}

// Holds an exclusive flock on "<file>.lock" for its lifetime. The lock lives in a file of its
// own because the settings file itself is replaced by every write, and a lock on a replaced
// inode would no longer exclude anybody.
class WriteLock {
 public:
  explicit WriteLock(const std::string& target)
      : fd_(::open((target + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666)) {
    while (fd_ && ::flock(fd_.get(), LOCK_EX) != 0) {
      if (errno != EINTR) fd_.reset();
    }
  }
  bool held() const { return static_cast<bool>(fd_); }

 private:
  UniqueFd fd_;  // closing it releases the lock
};

// A new file next to target, created with the permissions a new file gets (umask applies).
UniqueFd createTemporary(const std::string& target, unsigned& counter, std::string& name) {
  const size_t slash = target.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : target.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
  for (int attempt = 0; attempt < 100; ++attempt) {
    name = dir + "." + base + "." + std::to_string(::getpid()) + "." + std::to_string(++counter) + ".tmp";
    UniqueFd fd(::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666));
    if (fd || errno != EEXIST) return fd;
  }
  return UniqueFd();
}

// Replaces target with bytes; the old file stays whole when anything fails. On success fd
// refers to the new file.
bool replaceFile(const std::string& target, std::string_view bytes, unsigned& tempCounter, UniqueFd& fd) {
  std::string tempName;
  fd = createTemporary(target, tempCounter, tempName);
  if (!fd) return false;
  struct stat old {};
  if (::stat(target.c_str(), &old) == 0) {
    // The new file takes the old one's place with its owner, group and permissions. Only root
    // may hand a file to another owner; anybody else still keeps the group when he belongs to
    // it. The mode comes last, as a change of owner clears the set-id bits.
    if (::fchown(fd.get(), old.st_uid, old.st_gid) != 0) {
      [[maybe_unused]] const int grouped = ::fchown(fd.get(), static_cast<uid_t>(-1), old.st_gid);
    }
    ::fchmod(fd.get(), old.st_mode & 07777);
  }
  // Flushed before the rename, so that a power loss leaves the old file or the new one, never
  // an empty one.
  if (!writeAll(fd.get(), bytes) || ::fdatasync(fd.get()) != 0 || ::rename(tempName.c_str(), target.c_str()) != 0) {
    ::unlink(tempName.c_str());
    fd.reset();
    return false;
  }
  return true;
}

enum class Edit { Set, RemoveKey, RemoveSection };

// One write, as a batch holds it until its end.
struct EditRecord {
  Edit edit;
  std::string section;
  std::string key;
  std::string value;
};

bool applyEdit(IniDocument& doc, const EditRecord& e) {
  switch (e.edit) {
    case Edit::Set: return doc.setValue(e.section, e.key, e.value);
    case Edit::RemoveKey: return doc.removeKey(e.section, e.key);
    case Edit::RemoveSection: return doc.removeSection(e.section);
  }
  return false;
}

// A file the caller may not write is refused, as the original platform refuses a read-only
// file: a settings file an administrator made read-only (mode 0444) stays as it is, even for
// root, who would pass every permission check. A missing file needs a writable folder, which
// creating the temporary file checks.
bool mayWrite(const std::string& target) {
  struct stat st {};
  if (::stat(target.c_str(), &st) != 0) return errno == ENOENT;
  if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) return false;
  return ::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) == 0;
}

// Applies edits to the file as it is now and replaces it once. With known (the stamp of the
// file as the caller last saw it), the stamp becomes the new file's when the file still had
// it before this write, and stays otherwise.
bool editFile(const std::string& path, std::span<const EditRecord> edits, FileStamp* known = nullptr) {
  // The file lock first: waiting for another program must not hold up this process's readers.
  const std::string target = writeTarget(path);
  if (!mayWrite(target)) return false;
  WriteLock lock(target);
  if (!lock.held()) return false;
  ProfileCache& cache = ProfileCache::instance();
  std::lock_guard guard(cache.mutex());

  // Read under the lock, so that nothing another writer has just stored is lost.
  IniDocument* doc = nullptr;
  const LoadResult loaded = cache.load(path, doc);
  if (loaded == LoadResult::Failed) return false;
  IniDocument fresh;
  if (loaded == LoadResult::Missing) doc = &fresh;
  // Under the lock: no writer that takes it can come between this look and the replace.
  const bool wasKnown = known != nullptr && FileStamp::of(path) == *known;
  bool changed = false;
  for (const EditRecord& e : edits) changed = applyEdit(*doc, e) || changed;
  if (!changed) return true;

  const int64_t writeStart = realTimeNow();
  UniqueFd fd;
  struct stat st {};
  if (!replaceFile(target, doc->serialize(), cache.tempCounter(), fd)) {
    cache.forget(path);  // the cached copy holds edits that did not reach the file
    return false;
  }
  if (::fstat(fd.get(), &st) != 0) {
    cache.forget(path);
    return true;
  }
  if (wasKnown) *known = FileStamp(st);
  if (loaded == LoadResult::Missing) {
    cache.remember(path, std::move(fd), st, writeStart, std::make_unique<IniDocument>(std::move(fresh)));
  } else {
    cache.rewritten(path, std::move(fd), st, writeStart);
  }
  return true;
}

}  // namespace

// The writes a ProfileWriteBatch holds for one file on this thread.
struct BatchState {
  explicit BatchState(std::string file) : path(std::move(file)) {}
  std::string path;
  bool started = false;  // the first write has been seen
  bool refused = false;  // the file may not be written: every write fails
  std::optional<IniDocument> working;  // the file with the held writes, for this thread's reads
  std::vector<EditRecord> journal;     // the held writes, replayed on the file as it is at the end
  BatchState* outer = nullptr;         // the batch opened before it on this thread, if still open
};

namespace {

// The innermost batch open on this thread; the others follow through `outer`. A batch belongs
// to the thread that opened it, so that another thread's writes still go to the file at once.
// A plain pointer on purpose: a thread_local with a destructor would make the C runtime keep
// every shared library that reads settings loaded until the thread ends, so that unloading the
// library would neither unmap it nor close what its unload closes.
thread_local BatchState* tInnermost = nullptr;

BatchState* activeBatch(const std::string& path) {
  for (BatchState* batch = tInnermost; batch != nullptr; batch = batch->outer) {
    if (batch->path == path) return batch;
  }
  return nullptr;
}

bool isOpen(const BatchState* state) {
  for (const BatchState* batch = tInnermost; batch != nullptr; batch = batch->outer) {
    if (batch == state) return true;
  }
  return false;
}

// Batches on different files may end in any order.
void unlink(BatchState* state) {
  for (BatchState** link = &tInnermost; *link != nullptr; link = &(*link)->outer) {
    if (*link == state) {
      *link = state->outer;
      return;
    }
  }
}

bool holdEdit(BatchState& batch, EditRecord edit) {
  if (!batch.started) {
    batch.started = true;
    batch.refused = !mayWrite(writeTarget(batch.path));
    if (!batch.refused) {
      ProfileCache& cache = ProfileCache::instance();
      std::lock_guard guard(cache.mutex());
      IniDocument* doc = nullptr;
      const LoadResult loaded = cache.load(batch.path, doc);
      batch.refused = loaded == LoadResult::Failed;  // an unreadable file is never overwritten
      batch.working = loaded == LoadResult::Loaded ? *doc : IniDocument();
    }
  }
  if (batch.refused) return false;
  applyEdit(*batch.working, edit);
  batch.journal.push_back(std::move(edit));
  return true;
}

// The file as this thread is to see it: with the writes its batch holds, if it has one. The
// caller holds the cache's mutex.
const IniDocument* documentToRead(ProfileCache& cache, const std::string& path) {
  const BatchState* batch = activeBatch(path);
  if (batch != nullptr && batch->working) return &*batch->working;
  return path.empty() ? nullptr : cache.current(path);
}

bool submit(const std::string& path, EditRecord edit) {
  if (BatchState* batch = activeBatch(path)) return holdEdit(*batch, std::move(edit));
  return editFile(path, std::span(&edit, 1));
}

// Digits up to the first other character, after optional blanks and a sign.
int32_t parseDecimal(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && isSpaceAscii(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  int64_t magnitude = 0;
  for (; i < text.size() && isDigitAscii(static_cast<unsigned char>(text[i])); ++i) {
    magnitude = std::min<int64_t>(magnitude * 10 + (text[i] - '0'), int64_t{INT32_MAX} + 1);
  }
  const int64_t value = negative ? -magnitude : magnitude;
  return static_cast<int32_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

}  // namespace

uint32_t getPrivateProfileString(const char* section, const char* key, const char* defaultValue, std::span<char> buffer,
                                 const std::string& fileName) {
  ProfileCache& cache = ProfileCache::instance();
  std::lock_guard guard(cache.mutex());
  const IniDocument* doc = documentToRead(cache, fileName);
  if (section == nullptr || key == nullptr) {
    std::string list;
    if (doc && section == nullptr) doc->listSections(list);
    if (doc && section != nullptr) doc->listKeys(section, list);
    return copyList(list, buffer);
  }
  const std::optional<std::string_view> value = doc ? doc->findValue(section, key) : std::nullopt;
  if (value) return copyValue(withoutEnclosingQuotes(*value), buffer);
  std::string_view fallback = defaultValue == nullptr ? "" : defaultValue;
  while (!fallback.empty() && fallback.back() == ' ') fallback.remove_suffix(1);
  return copyValue(fallback, buffer);
}

std::optional<std::string> getProfileValueAsStored(const char* section, const char* key, const std::string& fileName) {
  if (section == nullptr || key == nullptr || fileName.empty()) return std::nullopt;
  ProfileCache& cache = ProfileCache::instance();
  std::lock_guard guard(cache.mutex());
  const IniDocument* doc = documentToRead(cache, fileName);
  const std::optional<std::string_view> value = doc ? doc->findValue(section, key) : std::nullopt;
  if (!value) return std::nullopt;
  return std::string(*value);
}

std::string quoteProfileValue(std::string_view value) {
  if (value.empty()) return {};
  // CR and LF are written as blanks (CProfile), so they count as blanks here.
  const auto blank = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
  const bool edgeBlank = blank(value.front()) || blank(value.back());
  if (edgeBlank || withoutEnclosingQuotes(value).size() != value.size()) return "\"" + std::string(value) + "\"";
  return std::string(value);
}

int32_t getPrivateProfileInt(const char* section, const char* key, int32_t defaultValue, const std::string& fileName) {
  if (section == nullptr || key == nullptr) return defaultValue;
  char text[64];
  const uint32_t n = getPrivateProfileString(section, key, "", text, fileName);
  return n == 0 ? defaultValue : parseDecimal(std::string_view(text, n));
}

bool writePrivateProfileString(const char* section, const char* key, const char* value, const std::string& fileName) {
  if (section == nullptr) return key == nullptr && value == nullptr;
  if (fileName.empty() || !isWritableSection(section)) return false;
  if (key == nullptr) return submit(fileName, {Edit::RemoveSection, section, {}, {}});
  if (!isWritableKey(key)) return false;
  if (value == nullptr) return submit(fileName, {Edit::RemoveKey, section, key, {}});
  if (hasLineBreak(value)) return false;
  return submit(fileName, {Edit::Set, section, key, value});
}

ProfileWriteBatch::ProfileWriteBatch(const std::string& fileName) {
  if (fileName.empty()) return;  // writes to no file fail anyway
  if (BatchState* outer = activeBatch(fileName)) {
    state_ = outer;
    return;
  }
  owned_ = std::make_unique<BatchState>(fileName);
  state_ = owned_.get();
  state_->outer = tInnermost;
  tInnermost = state_;
}

ProfileWriteBatch::~ProfileWriteBatch() { commit(); }

bool ProfileWriteBatch::commit() { return commit(nullptr); }

bool ProfileWriteBatch::commit(FileStamp& known) { return commit(&known); }

bool ProfileWriteBatch::commit(FileStamp* known) {
  if (state_ == nullptr) return true;
  if (!owned_) {
    // The outer batch writes; it may have ended already, taking its state with it.
    const bool refused = isOpen(state_) && state_->refused;
    state_ = nullptr;
    return !refused;
  }
  unlink(state_);
  const std::unique_ptr<BatchState> done = std::move(owned_);
  state_ = nullptr;
  if (done->refused) return false;
  return done->journal.empty() || editFile(done->path, done->journal, known);
}

}  // namespace platform
