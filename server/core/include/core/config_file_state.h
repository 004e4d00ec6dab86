// What is found at the configuration file's place before it is read. A file that cannot be read
// as a configuration reads as all defaults: no messages, sources or outputs. The program runs on
// then, and the operator must be told why the gateway pages nothing.
#pragma once

#include <string>

namespace core {

struct ConfigFileState {
  enum class Kind {
    kRead,        // a configuration (an empty one, or one of comments only, too)
    kMissing,     // no file there
    kUnreadable,  // this user may not read it, or reading failed (detail says why)
    kFolder,      // a folder
    kNotAFile,    // a FIFO, device or socket: never opened for reading, as it may block
    kNotText,     // no section, and bytes that no text holds (NUL, other control bytes)
    kNoSection,   // text, but no line a section starts with: every key is outside a section
  };
  Kind kind = Kind::kRead;
  std::string detail;  // the system's reason for kUnreadable

  bool readable() const { return kind == Kind::kRead; }
};

// Looks at the file at path without blocking (a FIFO is not opened for reading by anybody here).
ConfigFileState InspectConfigFile(const std::string& path);

}  // namespace core
