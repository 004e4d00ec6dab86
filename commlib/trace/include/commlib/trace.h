// The trace client the communication library carries: the library client's pipe logic with
// the library's own rules. The pipe is always the local viewer's (no settings file), short
// texts go whole as one message, and a send that finds no pipe leaves the mask as it was.
#pragma once

#include <cstdint>

#include "foundation/trace_client.h"

namespace vesk {

// Any thread may call; one instance per library, built at first use and never destroyed (at
// process exit it is only closed).
class CTraceClient {
 public:
  CTraceClient();
  CTraceClient(const CTraceClient&) = delete;
  CTraceClient& operator=(const CTraceClient&) = delete;

  uint32_t GetMask() { return client_.GetMask(); }
  void SendByte(bool sent, uint8_t byte) { client_.SendByte(sent, byte); }
  void SendLevel(uint32_t level) { client_.SendLevel(level); }
  void SendText(const char* text) { client_.SendText(text); }
  void close() { client_.close(); }

 private:
  ::CTraceClient client_;
};

// The library's client.
CTraceClient& traceClient();

// Formats printf-style (without a size limit) and sends the text; tests no mask.
void TracePrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace vesk
