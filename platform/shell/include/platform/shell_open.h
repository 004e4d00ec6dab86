// Starting programs and opening documents through the desktop: what the original shell did
// with "open" and "print" verbs and the associated program of a document. Documents open with
// xdg-open and print with lp. Programs are started detached (see program_start.h). Any thread
// may call.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The error returned when no program is associated with a document (no opener installed).
inline constexpr int kNoAssociation = -1;

// Starts program with args in folder (empty: the current folder); a bare name is the folder's
// file of that name when there is one, else it is looked up in PATH. 0 when it started, else
// the errno of the failure (ENOENT, EACCES, ENOEXEC, ...).
int startProgram(const std::string& program, const std::vector<std::string>& args, const std::string& folder);

struct FoundProgram {
  int error = 0;  // 0, ENOENT (no such document), or kNoAssociation
  std::string program;
};
// The program that opens document (a relative name is looked for in folder): the document
// itself when it is an executable file, else the desktop's opener.
FoundProgram findExecutable(const std::string& document, const std::string& folder);

// Opens a document or URL with the desktop's opener, or prints a document. 0 when started,
// kNoAssociation when the opener or printing command is not installed, else an errno.
int openDocument(const std::string& document, const std::string& folder);
int printDocument(const std::string& document, const std::string& folder);

}  // namespace platform
