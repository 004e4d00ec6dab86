/*
 * Maps the shell's open and print requests onto programs found on PATH and started detached
 * through startDetached. Opening goes to xdg-open and printing to lp, and a missing command
 * becomes kNoAssociation rather than an errno.
 */
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/program_start.h"
#include "platform/shell_open.h"

namespace platform {
namespace {

int startDesktopCommand(const char* command, const std::string& document, const std::string& folder) {
  const std::string program = findProgram(command);
  // The command is looked up on PATH only, never in the caller's folder, so a missing opener or
  // printer reads as no association.
  if (program.empty()) return kNoAssociation;
  return startProgram(program, {document}, folder);
}

}  // namespace

int startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder) {
  std::vector<std::string> words{program};
  words.insert(words.end(), args.begin(), args.end());
  StartOptions options;
  options.folder = folder;
  return startDetached(words, options);
}

FoundProgram findExecutable(const std::string& document, const std::string& folder) {
  std::string path = document;
  if (!document.empty() && document[0] != '/' && !folder.empty()) path = folder + "/" + document;
  struct stat st {};
  if (document.empty() || ::stat(path.c_str(), &st) != 0) return {ENOENT, {}};
  // Returns the document as given, not the joined path, so a relative name stays relative to the
  // folder.
  if (S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0) return {0, document};
  const std::string opener = findProgram("xdg-open");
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
