/*
 * Starts programs detached through a double fork. startDetached resolves the file with findProgram
 * and builds the argument and environment arrays before forking; the intermediate child calls
 * setsid, forks the program and exits at once. The program process runs becomeProgram, which
 * resets the signal mask, the working folder and the descriptors before execve. A close-on-exec
 * pipe carries a failing errno back to the caller, and its closing without data means execve
 * succeeded.
 */
#include "platform/program_start.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/unique_fd.h"

extern char** environ;

namespace platform {
namespace {

bool isExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// Our environment with the given entries put in place of ours of the same name.
std::vector<std::string> environmentWith(const std::vector<std::string>& entries) {
  std::vector<std::string> result;
  auto replaced = [&](const char* entry) {
    for (const auto& e : entries) {
      const size_t nameEnd = e.find('=');
      // Compares the name together with its '=' so that an entry "PATH=x" replaces "PATH=..." but
      // not "PATHS=..."; an entry without '=' replaces nothing and is only appended.
      if (nameEnd != std::string::npos && std::strncmp(entry, e.data(), nameEnd + 1) == 0) return true;
    }
    return false;
  };
  for (char** entry = environ; *entry; ++entry)
    if (!replaced(*entry)) result.emplace_back(*entry);
  result.insert(result.end(), entries.begin(), entries.end());
  return result;
}

// The pointers point into texts, which must outlive them unchanged; the final nullptr ends the
// array as execve expects.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

void reportError(int fd, int error) { [[maybe_unused]] const ssize_t n = ::write(fd, &error, sizeof error); }

// The program's own process, between fork and exec: only async-signal-safe calls from here on.
[[noreturn]] void becomeProgram(const char* file, char* const* argv, char* const* envp, const char* folder,
                                int inheritFd, int report) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  // A reported failure ends the program process with 127; the caller sees the errno, e.g. ENOENT
  // for a missing folder.
  if (*folder != '\0' && ::chdir(folder) != 0) {
    reportError(report, errno);
    ::_exit(127);
  }
  const int null = ::open("/dev/null", O_RDONLY);
  if (null > 0) {
    ::dup2(null, 0);
    ::close(null);
  }
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  // Clears the close-on-exec mark of the kept descriptor; 0 to 2 are never touched here.
  if (inheritFd > 2) ::fcntl(inheritFd, F_SETFD, 0);
  ::execve(file, argv, envp);
  reportError(report, errno);
  ::_exit(127);
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view commandLine) {
  std::vector<std::string> words;
  std::string word;
  bool quoted = false, inWord = false;
  for (char c : commandLine) {
    // A quote sets inWord, so "" yields an empty word, and an unclosed quote makes the rest of the
    // line one word. Example: a"b c"d gives ab cd.
    if (c == '"') {
      quoted = !quoted;
      inWord = true;
    } else if ((c == ' ' || c == '\t') && !quoted) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

std::string findProgram(std::string_view name, const std::string& folder) {
  if (name.empty()) return {};
  const std::string given(name);
  if (given.find('/') != std::string::npos) return given;
  // A bare name given with a working folder names the folder's file when it has one.
  if (!folder.empty() && ::access((folder + "/" + given).c_str(), F_OK) == 0) return folder + "/" + given;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
  for (;;) {
    const size_t colon = dirs.find(':');
    const std::string_view dir = dirs.substr(0, colon);
    // An empty entry stands for ".", so a PATH of ":" tries ./name twice.
    const std::string candidate = (dir.empty() ? std::string(".") : std::string(dir)) + "/" + given;
    if (isExecutableFile(candidate)) return candidate;
    if (colon == std::string_view::npos) return {};
    dirs.remove_prefix(colon + 1);
  }
}

int startDetached(const std::vector<std::string>& args, const StartOptions& options) {
  if (args.empty()) return EINVAL;
  std::string file = findProgram(args[0], options.folder);
  if (file.empty()) return ENOENT;
  // A file found by searching is named from here; the program's working folder may differ.
  if (args[0].find('/') == std::string::npos && file[0] != '/') file = std::filesystem::absolute(file).string();
  // Everything the children need is made before fork: after it only async-signal-safe calls.
  std::vector<std::string> argTexts = args;
  std::vector<std::string> envTexts = environmentWith(options.environment);
  const std::vector<char*> argv = pointersTo(argTexts);
  const std::vector<char*> envp = pointersTo(envTexts);

  int pipeEnds[2];
  if (::pipe2(pipeEnds, O_CLOEXEC) != 0) return errno;
  UniqueFd reportRead(pipeEnds[0]);
  UniqueFd reportWrite(pipeEnds[1]);
  // The intermediate child starts a new session and forks again, so the program is in that session
  // but not its leader.
  const pid_t child = ::fork();
  if (child < 0) return errno;
  if (child == 0) {
    ::setsid();
    const pid_t program = ::fork();
    if (program == 0)
      becomeProgram(file.c_str(), argv.data(), envp.data(), options.folder.c_str(), options.inheritFd,
                    reportWrite.get());
    if (program < 0) reportError(reportWrite.get(), errno);
    ::_exit(0);
  }
  // Our copy of the write end must close, else the read below would never see end of file.
  reportWrite.reset();
  while (::waitpid(child, nullptr, 0) < 0 && errno == EINTR) {
  }
  // The report pipe closes when exec succeeds; an error code arrives otherwise.
  int error = 0;
  ssize_t n;
  while ((n = ::read(reportRead.get(), &error, sizeof error)) < 0 && errno == EINTR) {
  }
  // A whole int is an errno from the children; end of file, meaning execve closed the pipe, counts
  // as success.
  return n == static_cast<ssize_t>(sizeof error) ? error : 0;
}

}  // namespace platform
