#include <errno.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "platform/shell_open.h"

extern char** environ;

namespace platform {
namespace {

// The full path of a command found in PATH, empty when it is not there.
std::string findInPath(const std::string& command) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const std::string dir = dirs.substr(start, end - start);
    if (!dir.empty()) {
      const std::string candidate = dir + "/" + command;
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    start = end + 1;
  }
  return {};
}

int startDesktopCommand(const char* command, const std::string& document, const std::string& folder) {
  const std::string program = findInPath(command);
  if (program.empty()) return kNoAssociation;
  return startProgram(program, {document}, folder);
}

}  // namespace

int startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder) {
  if (program.empty()) return ENOENT;
  // A bare name is the folder's file when it has one, as a relative name given with a working
  // folder names a file there; otherwise PATH is searched.
  std::string file = program;
  if (program.find('/') == std::string::npos && !folder.empty() && ::access((folder + "/" + program).c_str(), F_OK) == 0)
    file = folder + "/" + program;
  std::vector<std::string> owned;
  owned.reserve(args.size() + 1);
  owned.push_back(program);
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, file.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return rc;
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return 0;
}

FoundProgram findExecutable(const std::string& document, const std::string& folder) {
  std::string path = document;
  if (!document.empty() && document[0] != '/' && !folder.empty()) path = folder + "/" + document;
  struct stat st {};
  if (document.empty() || ::stat(path.c_str(), &st) != 0) return {ENOENT, {}};
  if (S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) return {0, document};
  const std::string opener = findInPath("xdg-open");
  if (opener.empty()) return {kNoAssociation, {}};
  return {0, opener};
}

int openDocument(const std::string& document, const std::string& folder) {
  return startDesktopCommand("xdg-open", document, folder);
}

int printDocument(const std::string& document, const std::string& folder) {
  return startDesktopCommand("lp", document, folder);
}

}  // namespace platform
