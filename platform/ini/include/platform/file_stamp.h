// What tells one state of a file from another without reading it. Settings files are replaced
// by rename on every write, so a new state usually shows a new identity; the kernel stamps times
// from a coarse clock, so times alone could miss a change made within the same tick.
// Two stamps are equal when what a write changes is equal: identity, size and modification
// time. The change time is kept but not compared: a chmod or chown stamps it too, and a file
// whose permissions changed holds what it held.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>

namespace platform {

struct FileStamp {
  dev_t device = 0;
  ino_t inode = 0;
  off_t size = 0;
  timespec modified{};
  timespec changed{};

  // All 0: a file that does not exist.
  FileStamp() = default;
  explicit FileStamp(const struct stat& st)
      : device(st.st_dev), inode(st.st_ino), size(st.st_size), modified(st.st_mtim), changed(st.st_ctim) {}

  // The stamp of the file at path (links followed); all 0 when it does not exist or path is empty.
  static FileStamp of(const std::string& path);

  // The modification time in nanoseconds since 1970.
  int64_t modifiedNs() const { return int64_t{modified.tv_sec} * 1'000'000'000 + modified.tv_nsec; }

  bool operator==(const FileStamp& o) const {
    return device == o.device && inode == o.inode && size == o.size && modified.tv_sec == o.modified.tv_sec &&
           modified.tv_nsec == o.modified.tv_nsec;
  }
  // Equal, and with the same change time as well.
  bool sameChangeTime(const FileStamp& o) const {
    return *this == o && changed.tv_sec == o.changed.tv_sec && changed.tv_nsec == o.changed.tv_nsec;
  }
};

}  // namespace platform
