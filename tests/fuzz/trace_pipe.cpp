// The trace viewer's side of the trace pipe: any sequence of messages a client sends is decoded
// and handed to the viewer's trace handler (commands, text pieces joined up to their limit, bytes,
// blocks, user-trace names as XML), and queries are answered on the pipe instance.
// Input: messages, each a 16-bit little-endian length and its bytes (above the reader's limit of
// 32000 bytes a message ends the connection, so the rest of the input is dropped).
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "platform/pipe.h"
#include "platform/unique_fd.h"
#include "traceview/kivo_app.h"
#include "traceview/kivo_dialogs.h"
#include "traceview/kivo_doc.h"
#include "traceview/kivo_trace_handler.h"
#include "traceview/trace_pipe_server.h"

namespace {

std::string root;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // The viewer's data and settings live in a private folder.
  root = (std::filesystem::temp_directory_path() / ("fuzz_trace_" + std::to_string(::getpid()))).string();
  std::filesystem::create_directories(root + "/tmp");
  ::setenv("QUILLANE_ROOT", root.c_str(), 1);
  ::setenv("TMPDIR", (root + "/tmp").c_str(), 1);
  std::atexit([] { std::filesystem::remove_all(root); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FUZZ_MAX_LEN) return 0;
  static CancelledKivoDialogs dialogs;
  static CKivoApp app(root + "/Kivo.cfg");
  CKivoDoc doc(app, dialogs);
  KivoTraceHandler handler(doc, app);

  int ends[2];
  if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends) != 0) return 0;
  platform::PipeConnection instance{platform::UniqueFd(ends[0])};
  const platform::UniqueFd client(ends[1]);
  for (const std::string& message : fuzz::messages(fuzz::asText(data, size))) {
    if (message.size() > kTraceMessageLimit) break;
    DispatchTraceMessage(instance, handler,
                         {reinterpret_cast<const uint8_t*>(message.data()), message.size()}, 0x12345678);
    // The client reads its answers, so that the instance never waits for room.
    uint8_t reply[64];
    while (::recv(client.get(), reply, sizeof reply, MSG_DONTWAIT) > 0) {
    }
  }
  return 0;
}
