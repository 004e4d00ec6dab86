/*
 * Reads a file's stamp through stat, giving an all-zero stamp on failure.
 */
#include "platform/file_stamp.h"

namespace platform {

FileStamp FileStamp::of(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
  return FileStamp(st);
}

}  // namespace platform
