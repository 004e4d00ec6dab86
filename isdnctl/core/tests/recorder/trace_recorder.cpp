// A small stand-in for the trace viewer's main window: it takes the window title "Kivo", answers
// trace-mask queries with the mask given on the command line and writes every other trace
// message it receives to a file, one line each, until SIGTERM:
//   level <value> | char <byte> | byte <sent 0/1> <value> | text <bytes before the NUL>
// (a line feed inside a text is written as "\n").
// It prints "ready" on stdout once the window exists. Usage: trace_recorder MASK FILE
// [TEXT_RESULT]: TEXT_RESULT is what text blocks are answered with (default 1).
#include <poll.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/copy_data.h"
#include "platform/window_endpoint.h"

namespace {

volatile sig_atomic_t stopping = 0;

void onTerm(int) { stopping = 1; }

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: trace_recorder MASK FILE [TEXT_RESULT]\n");
    return 2;
  }
  const int64_t mask = std::strtoll(argv[1], nullptr, 0);
  const int64_t textResult = argc > 3 ? std::strtoll(argv[3], nullptr, 0) : 1;
  FILE* out = std::fopen(argv[2], "w");
  if (!out) return 1;
  struct sigaction action {};
  action.sa_handler = onTerm;
  sigaction(SIGTERM, &action, nullptr);

  platform::WindowEndpoint window;
  if (!window.listen("Kivo")) return 1;
  std::printf("ready\n");
  std::fflush(stdout);

  const auto handler = [&](const platform::WindowMessage& m) -> int64_t {
    if (const auto block = platform::copyDataOf(m)) {
      std::string text;
      for (const char c : std::string(block->bytes.c_str())) text += c == '\n' ? std::string("\\n") : std::string(1, c);
      std::fprintf(out, "text %s\n", text.c_str());
      std::fflush(out);
      return textResult;
    }
    if (m.message != platform::kWmUser + 100) return 0;
    switch (m.wParam) {
      case 2: return mask;
      case 6: std::fprintf(out, "char %lld\n", static_cast<long long>(m.lParam)); break;
      case 7: std::fprintf(out, "byte 0 %lld\n", static_cast<long long>(m.lParam)); break;
      case 8: std::fprintf(out, "byte 1 %lld\n", static_cast<long long>(m.lParam)); break;
      case 9: std::fprintf(out, "level %lld\n", static_cast<long long>(m.lParam)); break;
    }
    std::fflush(out);
    return 1;
  };
  while (!stopping) {
    pollfd entry{window.fd(), POLLIN, 0};
    if (::poll(&entry, 1, 100) == 1) window.serve(handler);
  }
  std::fclose(out);
  return 0;
}
