// Starting programs without a shell: splitting a command line into words, finding a program the
// way a command interpreter would, and starting it detached from us. Any thread may call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform {

// Splits a command line at blanks and tabs; double quotes group words and are removed, so "" is
// an empty word. No other character is special (a backslash is a path separator).
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// The file a program name stands for: a name holding "/" as it is; a bare name the file of that
// name in folder when folder is given and holds one, else the first executable file (not a
// folder) of that name in the folders of PATH (an empty entry is the current folder; without
// PATH "/usr/local/bin:/usr/bin:/bin"). Empty when there is none.
std::string findProgram(std::string_view name, const std::string& folder = {});

struct StartOptions {
  std::string folder;                    // the program's working folder; empty: ours
  std::vector<std::string> environment;  // "NAME=value" entries that replace ours of that name
  int inheritFd = -1;                    // one descriptor the program keeps under its number
};

// Starts the program args[0] (found by findProgram) with args as its argument vector, detached:
// in a session of its own, input from /dev/null, no signal blocked, and no descriptor of ours
// beyond output and error (and options.inheritFd). An intermediate process ends at once, so the
// program belongs to init, never stays our zombie, and nobody waits for it. 0 once the program
// runs, else the errno of the failure: EINVAL (no words), ENOENT (not found), or what the
// system reported (EACCES, ENOEXEC, a working folder that cannot be entered, ...).
int startDetached(const std::vector<std::string>& args, const StartOptions& options = {});

}  // namespace platform
