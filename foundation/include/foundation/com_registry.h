// Registry helpers for COM classes and shell verbs, and opening or printing a document through
// its associated program. Stateless; any thread may call. All keys are under
// HKEY_CLASSES_ROOT of the registry (platform/registry.h).
#pragma once

#include <string>

// The version-independent ProgID of progId's class ("CLSID\{...}\VersionIndependentProgID").
// False on any failure on the way; out is then unchanged.
bool GetVersionIndependentProgId(const char* progId, std::string& out);

// The current versioned ProgID: progId's "CurVer", else the ProgID registered under progId's
// class id. False when neither is there.
bool ResolveCurrentProgId(const char* progId, std::string& out);

// The path of the server of a class, given as a class id in braces (taken as it stands) or as a
// ProgID: the LocalServer32 value, else the InProcServer32 value, without "/Automation",
// trailing blanks and enclosing double quotes. False when the class or its server is not
// registered.
bool GetComServerPath(const char* progIdOrClsid, std::string& out);

// The command line registered for a verb ("open", "print", ...) of a file type named by its
// extension (".htm"); empty when there is none.
std::string GetShellVerbCommand(const char* extension, const char* verb);

// Results of ShellOpenDocument.
enum ShellOpenResult : int {
  kShellOpenDone = 0,
  kShellOpenNotFound = 1,       // file or path not found
  kShellOpenNoAssociation = 2,  // no or incomplete association
  kShellOpenCannotRun = 3,      // access denied, bad format and the like
  kShellOpenFailed = 4,         // anything else, and an unknown action
};

// Opens (action 0) or prints (action 1) a document or URL through its associated program
// without waiting for it. Returns one of the results above.
int ShellOpenDocument(const char* document, int action);

// The result for an errno from starting a program (platform::kNoAssociation included).
int ShellResultFromErrno(int error);
