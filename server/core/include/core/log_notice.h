// A line a source or an output has for the log (a device that went away or came back, input
// that was cut or lost), collected where it happens and written by the document, which owns the
// log: sources and outputs know nothing of it.
#pragma once

#include <cstdint>
#include <string>

namespace core {

struct LogNotice {
  int32_t color;  // 0x00BBGGRR, as the log's line attributes
  std::string text;
};

}  // namespace core
