// sorvane: the stand-in paging server.
//
//   sorvane [--journal FILE] [--reply TEXT] [--config FILE]      serve until SIGTERM or SIGINT
//   sorvane --register [--journal FILE] [--reply TEXT] [--config FILE]
//   sorvane --unregister
//
// --register makes this program, with the options given, the local server of the paging
// server's class, so that the gateway starts it on demand. Started that way ("-Embedding") it
// ends 5 s after its last client left. Defaults: the journal is sorvane.journal in the user's
// data folder (quillane/), the lists come from sorvane.cfg beside the program.
#include <signal.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "foundation/trace_client.h"
#include "platform/com.h"
#include "platform/registry.h"
#include "platform/shell.h"
#include "sorvane/stand_in.h"

namespace {

constexpr int kIdleExitMs = 5000;
constexpr char kDescription[] = "Sorvane paging server (stand-in)";

platform::LocalServer* theServer = nullptr;  // for the signal handler only

void onSignal(int) {
  if (theServer) theServer->stop();  // a write to an eventfd: safe in a signal handler
}

int usage() {
  std::fprintf(stderr,
               "usage: sorvane [--journal FILE] [--reply TEXT] [--config FILE] [--register | --unregister]\n");
  return 2;
}

std::string absolute(const std::string& path) { return std::filesystem::absolute(path).lexically_normal().string(); }

std::string defaultJournal() {
  const std::string data = platform::specialFolder(platform::SpecialFolder::AppData);
  const std::string folder = (data.empty() ? std::string(".") : data) + "/quillane";
  std::error_code ignored;
  std::filesystem::create_directories(folder, ignored);
  return folder + "/sorvane.journal";
}

int serve(const sorvane::Options& options, bool embedding) {
  TracePeerRefusals();  // clients of other users that the server turned away
  platform::LocalServer server(core::ISorvane::CLSID, [options] {
    return core::MakeSorvaneObject(std::make_unique<sorvane::StandIn>(options));
  });
  if (!server.listen()) {
    std::fprintf(stderr, "sorvane: another paging server is already running\n");
    return 1;
  }
  theServer = &server;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);
  server.run(embedding ? kIdleExitMs : -1);
  theServer = nullptr;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  sorvane::Options options;
  std::vector<std::string> registered;  // the options, as the registered command line repeats them
  bool doRegister = false, doUnregister = false;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    const bool hasValue = i + 1 < argc;
    if (argument == "--register") {
      doRegister = true;
    } else if (argument == "--unregister") {
      doUnregister = true;
    } else if (argument == "-Embedding" || argument == "/Embedding") {
      continue;
    } else if (argument == "--journal" && hasValue) {
      options.journal = absolute(argv[++i]);
      registered.insert(registered.end(), {argument, options.journal});
    } else if (argument == "--config" && hasValue) {
      options.config = absolute(argv[++i]);
      registered.insert(registered.end(), {argument, options.config});
    } else if (argument == "--reply" && hasValue) {
      options.sendReply = argv[++i];
      registered.insert(registered.end(), {argument, options.sendReply});
    } else {
      return usage();
    }
  }
  const std::string program = platform::programPath();
  if (doUnregister) return platform::unregisterClass(core::ISorvane::CLSID) ? 0 : 1;
  if (doRegister) {
    registered.insert(registered.begin(), program);
    if (platform::registerLocalServer(core::ISorvane::CLSID, kDescription, registered)) return 0;
    std::fprintf(stderr, "sorvane: %s\n", platform::registryWriteFailure().c_str());
    return 1;
  }
  if (options.journal.empty()) options.journal = defaultJournal();
  if (options.config.empty()) options.config = program + ".cfg";
  return serve(options, platform::isEmbeddingStart(argc, argv));
}
