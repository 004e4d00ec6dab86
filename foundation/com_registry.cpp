/*
 * Reads the registry's classes root to turn ProgIDs into class ids, current versions,
 * version-independent ids and COM server paths, and to find the command of a shell verb for a file
 * type. Each value read is cut to the length a caller's buffer would hold. ShellOpenDocument opens
 * URLs through the registered .htm command, opens files through the platform's executable lookup,
 * and prints existing files. Every errno result passes through ShellResultFromErrno into the
 * shell-open codes.
 */
#include "foundation/com_registry.h"

#include <errno.h>

#include <filesystem>
#include <optional>
#include <vector>

#include "foundation/list_utils.h"
#include "foundation/path_utils.h"
#include "foundation/text_utils.h"
#include "platform/registry.h"
#include "platform/shell_open.h"
#include "platform/text.h"

namespace {

constexpr size_t kValueLimit = 255;       // what a class key's value may hold
constexpr size_t kShellValueLimit = 260;  // file types and verb commands
constexpr size_t kClassIdLimit = 60;

std::string classesKey(const std::string& path) { return std::string(platform::kClassesRoot) + "\\" + path; }

// The default value of a key, cut as the caller's buffer would cut it.
std::optional<std::string> defaultValue(const std::string& path, size_t limit = kValueLimit) {
  // nullopt when the key or its default value is missing; a 300-character value comes back as its
  // first 255.
  auto value = platform::registryGetValue(classesKey(path));
  if (value && value->size() > limit) value->resize(limit);
  return value;
}

// A class id text in the form {XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}, upper-cased; nullopt when
// the text is no class id.
std::optional<std::string> canonicalClassId(std::string_view text) {
  static constexpr char kPattern[] = "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}";
  // sizeof includes the NUL, so only 38-character texts reach the loop.
  if (text.size() != sizeof kPattern - 1) return std::nullopt;
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    if (kPattern[i] == 'x') {
      // Each 'x' position must hold a hex digit and is upper-cased; every other position must
      // match the brace or hyphen exactly, so "{0a…}" becomes "{0A…}".
      if (platform::hexDigitValue(out[i]) < 0) return std::nullopt;
      out[i] = static_cast<char>(platform::toUpper1252(static_cast<unsigned char>(out[i])));
    } else if (out[i] != kPattern[i]) {
      return std::nullopt;
    }
  }
  return out;
}

// The class id text of a ProgID: its "CLSID" value, or that of its current version.
std::optional<std::string> classIdFromProgId(const char* progId) {
  if (IsEmptyText(progId)) return std::nullopt;
  // A CLSID value that is not in class id form gives nullopt at once; CurVer is tried only when
  // there is no CLSID value at all.
  if (auto id = defaultValue(std::string(progId) + "\\CLSID")) return canonicalClassId(*id);
  // CurVer is followed one level only.
  if (auto current = defaultValue(std::string(progId) + "\\CurVer"))
    if (auto id = defaultValue(*current + "\\CLSID")) return canonicalClassId(*id);
  return std::nullopt;
}

void removeAll(std::string& text, std::string_view what) {
  // Each search restarts at the front, so an occurrence formed by an erase is removed too:
  // "/Auto/Automationmation" ends empty.
  for (size_t at; (at = text.find(what)) != std::string::npos;) text.erase(at, what.size());
}

int startShell(const std::string& program, const std::string& parameters, const std::string& folder) {
  std::vector<std::string> args;
  std::vector<std::string> fields;
  // Repeated spaces yield empty fields, which are dropped before the program starts.
  SplitQuotedList(parameters, fields, ' ', true);
  for (auto& field : fields)
    if (!field.empty()) args.push_back(std::move(field));
  return ShellResultFromErrno(platform::startProgram(program, args, folder));
}

int openUrl(const std::string& url, const std::string& folder) {
  const std::string command = GetShellVerbCommand(".htm", "open");
  // With no open command registered for .htm, the platform opens the URL itself.
  if (command.empty()) return ShellResultFromErrno(platform::openDocument(url, folder));
  std::vector<std::string> fields;
  if (SplitQuotedList(command + " " + url, fields, ' ', true) == 0) return kShellOpenFailed;
  const std::string program = fields[0];
  // The first field is the program; the remaining fields are joined again as its parameters.
  fields[0].clear();
  std::string parameters = JoinQuotedList(fields, " ", true);
  TrimSpaces(parameters);
  return startShell(program, parameters, folder);
}

int openFile(const std::string& document, const std::string& folder) {
  const auto found = platform::findExecutable(document, folder);
  if (found.error != 0) return ShellResultFromErrno(found.error);
  // An empty program with no error means the lookup dealt with the document itself.
  if (found.program.empty()) return kShellOpenDone;
  // A document that is itself the executable runs without arguments; otherwise the found program
  // gets the document as its one argument.
  if (found.program == document) return ShellResultFromErrno(platform::startProgram(document, {}, folder));
  return ShellResultFromErrno(platform::startProgram(found.program, {document}, folder));
}

}  // namespace

bool GetVersionIndependentProgId(const char* progId, std::string& out) {
  // Only read: asking for more than that would fail for users who may not change the registry.
  const auto id = classIdFromProgId(progId);
  if (!id) return false;
  const auto value = defaultValue("CLSID\\" + *id + "\\VersionIndependentProgID");
  if (!value) return false;
  out = *value;
  return true;
}

bool ResolveCurrentProgId(const char* progId, std::string& out) {
  if (IsEmptyText(progId)) return false;
  // CurVer wins; otherwise the ProgID registered under the class id is used, read as stored and
  // not checked for class id form.
  if (auto current = defaultValue(std::string(progId) + "\\CurVer")) {
    out = *current;
    return true;
  }
  const auto id = defaultValue(std::string(progId) + "\\CLSID");
  if (!id) return false;
  const auto registered = defaultValue("CLSID\\" + *id + "\\ProgID");
  if (!registered) return false;
  out = *registered;
  return true;
}

bool GetComServerPath(const char* progIdOrClsid, std::string& out) {
  if (IsEmptyText(progIdOrClsid)) return false;
  const std::string_view given(progIdOrClsid);
  std::string id;
  // Text in braces is used as given, without the form check applied to ProgID lookups.
  if (given.front() == '{' && given.back() == '}') {
    if (given.size() >= kClassIdLimit) return false;  // longer than any class id text
    id = given;
  } else {
    const auto found = classIdFromProgId(progIdOrClsid);
    if (!found) return false;
    id = *found;
  }
  std::string key = "CLSID\\" + id + "\\LocalServer32";
  // LocalServer32 is preferred; a key that exists without a default value still gives false.
  if (!platform::registryKeyExists(classesKey(key))) {
    key = "CLSID\\" + id + "\\InProcServer32";
    if (!platform::registryKeyExists(classesKey(key))) return false;
  }
  auto path = defaultValue(key);
  if (!path) return false;
  // "\"srv.exe\" /Automation" loses the switch, then its trailing space, then one pair of quotes,
  // leaving srv.exe.
  removeAll(*path, "/Automation");
  TrimRightSpaces(*path);
  if (path->size() >= 2 && path->front() == '"' && path->back() == '"') *path = path->substr(1, path->size() - 2);
  out = *path;
  return true;
}

std::string GetShellVerbCommand(const char* extension, const char* verb) {
  if (IsEmptyText(extension) || IsEmptyText(verb)) return {};
  // The extension's default value names the file type; a missing or empty one means no command.
  // Both reads are cut at 260.
  const auto fileType = defaultValue(extension, kShellValueLimit);
  if (!fileType || fileType->empty()) return {};
  return defaultValue(*fileType + "\\shell\\" + verb + "\\command", kShellValueLimit).value_or("");
}

int ShellResultFromErrno(int error) {
  // Missing files map to not found, missing associations to no association, permission and format
  // errors to cannot run, and anything else to failed.
  switch (error) {
    case 0: return kShellOpenDone;
    case ENOENT:
    case ENOTDIR: return kShellOpenNotFound;
    case platform::kNoAssociation:
    case ELIBACC: return kShellOpenNoAssociation;
    case EACCES:
    case EPERM:
    case ENOEXEC:
    case EISDIR:
    case ELIBBAD:
    case ETXTBSY:
    case E2BIG: return kShellOpenCannotRun;
    default: return kShellOpenFailed;
  }
}

int ShellOpenDocument(const char* document, int action) {
  // Action 0 opens and 1 prints; any other value fails.
  if (action != 0 && action != 1) return kShellOpenFailed;
  if (IsEmptyText(document)) return kShellOpenNotFound;
  const std::string doc(document);
  // A URL has no folder to run in ("http://host" is no directory).
  if (action == 0 && (doc.starts_with("http://") || doc.starts_with("ftp://"))) return openUrl(doc, "");
  const std::string folder = GetDirectoryFromPath(doc);
  if (action == 1) {
    std::error_code error;
    // A filesystem error while checking counts as not found, since exists then returns false.
    if (!std::filesystem::exists(doc, error)) return kShellOpenNotFound;
    return ShellResultFromErrno(platform::printDocument(doc, folder));
  }
  return openFile(doc, folder);
}
