// A program that traces a burst, as the gateway's threads do when a port brings a block of bytes:
// it waits until the trace viewer has answered its mask query, then sends through the trace
// client, at once, numbered text records and one long text, and ends (the client has its queue
// sent to a viewer that reads before the program goes).
//
//   trace_burst <records> <text length>
//
// The records read "record <n> of <records>", each a line; the long text is the letters a to z
// over and over, and a line break as its last character.
// Exit code 0, or 1 when no viewer answered within 10 s.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "foundation/trace_client.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: trace_burst <records> <text length>\n");
    return 2;
  }
  const int records = std::atoi(argv[1]);
  const size_t length = static_cast<size_t>(std::atol(argv[2]));
  // The client asks at its first call and takes the answer at a later one.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (TraceGetMask() == 0) {
    if (std::chrono::steady_clock::now() > deadline) return 1;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // As tracing code does, the mask is tested before each record.
  for (int n = 1; n <= records; ++n) {
    if (TraceGetMask() != 0) TracePrintf("record %d of %d\n", n, records);
  }
  std::string text(length, '\n');
  for (size_t i = 0; i + 1 < length; ++i) text[i] = static_cast<char>('a' + i % 26);
  TraceSendText(text.c_str());
  return 0;
}
