/*
 * Gathers the report for the diagnostics window as titled sections of text lines.
 * CollectDiagnostics calls the section builders in a fixed order: running and installed programs
 * with their loaded libraries, configuration file locations, classes found in the registry file,
 * and the devices and TCP sockets this process holds. OpenPorts joins two /proc views: tcpSockets
 * reads the TCP tables of the whole network namespace keyed by socket inode, and only inodes that
 * also appear among this process's descriptors are kept. DiagnosticsText then flattens any list of
 * sections into indented text. Nothing is cached; each call reads /proc and the registry again.
 */
#include "appservices/diagnostics.h"

#include <arpa/inet.h>
#include <link.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "foundation/number_utils.h"
#include "foundation/profile.h"
#include "platform/registry.h"
#include "platform/serial.h"
#include "platform/shell.h"
#include "platform/text.h"

namespace appservices {
namespace {

namespace fs = std::filesystem;

// The gateway's own libraries, by the start of their file names.
constexpr const char* kOurLibraries[] = {"libvesk3260", "libpendra32", "libquandel", "libappservices"};
// The gateway's programs, looked for beside the calling program.
constexpr const char* kOurPrograms[] = {"Kestrova", "Kivo", "Tellamire", "sorvane", "appservices"};

// A text shorter than the prefix yields a shorter substring, which compares unequal, so no
// separate length check is needed.
bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The error_code overload keeps a permission or I/O failure from throwing; such a path counts as
// absent, and so does an empty one.
bool exists(const std::string& path) {
  std::error_code ignored;
  return !path.empty() && fs::exists(path, ignored);
}

// "path  (version 5.0)" from the file's version resource, or the product's version without one.
std::string withVersion(const std::string& path) {
  std::string version = GetFileVersionString(path, "FileVersion");
  if (version.empty()) version = QUILLANE_VERSION;
  return path + "  (" + version + ")";
}

// Callback for dl_iterate_phdr, called once per loaded object; returning 0 lets the iteration go
// on. The main program comes with an empty name and is skipped; a library is kept with its full
// path when its file name starts with one of kOurLibraries.
int collectModule(dl_phdr_info* info, size_t, void* data) {
  auto& modules = *static_cast<std::vector<std::string>*>(data);
  if (info->dlpi_name == nullptr || *info->dlpi_name == '\0') return 0;
  const std::string name = fs::path(info->dlpi_name).filename().string();
  for (const char* ours : kOurLibraries) {
    if (startsWith(name, ours)) modules.push_back(info->dlpi_name);
  }
  return 0;
}

DiagnosticsSection programsAndLibraries() {
  DiagnosticsSection section{"Programs and libraries", {}};
  const std::string program = platform::programPath();
  section.lines.push_back("Running: " + withVersion(program));
  const fs::path folder = fs::path(program).parent_path();
  // The running program is left out here because it already heads the list; files that are not
  // there are left out too.
  for (const char* name : kOurPrograms) {
    const std::string path = (folder / name).string();
    if (path != program && exists(path)) section.lines.push_back("Installed: " + withVersion(path));
  }
  std::vector<std::string> modules;
  dl_iterate_phdr(collectModule, &modules);
  for (const std::string& module : modules) section.lines.push_back("Loaded: " + withVersion(module));
  return section;
}

// An empty path is shown as "-" and, since exists rejects it, also gets the missing mark:
// ("Registry", "") gives "Registry: -  (missing)".
std::string describedFile(const std::string& label, const std::string& path) {
  return label + ": " + (path.empty() ? std::string("-") : path) + (exists(path) ? "" : "  (missing)");
}

DiagnosticsSection configuration() {
  DiagnosticsSection section{"Configuration", {}};
  const std::string program = platform::programPath();
  // A non-empty bootstrap variable names the settings file; otherwise it is the program's own path
  // with ".cfg" appended.
  const char* bootstrap = std::getenv("KESTROVA_BOOTSTRAP");
  section.lines.push_back(describedFile("Program settings", bootstrap && *bootstrap ? bootstrap : program + ".cfg"));
  section.lines.push_back(describedFile("Registry", platform::registryFile()));
  section.lines.push_back(describedFile("Ports file", platform::portsFilePath()));
  section.lines.push_back("Program files: " + platform::specialFolder(platform::SpecialFolder::ProgramFiles));
  section.lines.push_back("User data: " + platform::specialFolder(platform::SpecialFolder::AppData));
  if (const char* ns = std::getenv("QUILLANE_NS"); ns && *ns) section.lines.push_back(std::string("Name space: ") + ns);
  return section;
}

// "0100007F:0019" (little-endian IPv4 as /proc/net/tcp writes it) as "127.0.0.1:25".
std::string ipv4Address(const std::string& hex) {
  const size_t colon = hex.find(':');
  if (colon == std::string::npos) return hex;
  in_addr address{};
  // The eight hex digits are parsed as one number and stored unchanged in s_addr; the table prints
  // the address word as the host reads it, so this puts the bytes back in the order inet_ntop
  // expects. The port after the colon is plain hex, so ":1F90" becomes 8080.
  address.s_addr = static_cast<in_addr_t>(std::strtoul(hex.substr(0, colon).c_str(), nullptr, 16));
  char text[INET_ADDRSTRLEN] = "?";
  inet_ntop(AF_INET, &address, text, sizeof text);
  return std::string(text) + ":" + std::to_string(std::strtoul(hex.substr(colon + 1).c_str(), nullptr, 16));
}

// IPv6 addresses are shown by their port only: the address itself says little here.
std::string ipv6Address(const std::string& hex) {
  const size_t colon = hex.find(':');
  if (colon == std::string::npos) return hex;
  // Thirty-two zero digits make the unspecified address, shown as "::"; any other address is shown
  // as "..." with its port.
  return "[" + std::string(hex.substr(0, colon) == std::string(32, '0') ? "::" : "...") + "]:" +
         std::to_string(std::strtoul(hex.substr(colon + 1).c_str(), nullptr, 16));
}

// The TCP sockets of the machine by inode: "TCP local listening" or "TCP local -> remote".
std::map<std::string, std::string> tcpSockets() {
  std::map<std::string, std::string> sockets;
  // These tables list every TCP socket of the process's network namespace, not only this
  // process's; OpenPorts narrows them by inode.
  for (const bool v6 : {false, true}) {
    std::ifstream table(v6 ? "/proc/self/net/tcp6" : "/proc/self/net/tcp");
    std::string line;
    std::getline(table, line);  // the heading
    while (std::getline(table, line)) {
      std::istringstream fields(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      // Inode 0 belongs to no open descriptor, so it could never match in OpenPorts and is
      // skipped.
      if (inode.empty() || inode == "0") continue;
      const std::string localText = v6 ? ipv6Address(local) : ipv4Address(local);
      // State 0A is the kernel's listening state; those lines show only the local end, all others
      // show both ends.
      sockets[inode] = state == "0A" ? "TCP " + localText + " listening"
                                     : "TCP " + localText + " -> " + (v6 ? ipv6Address(remote) : ipv4Address(remote));
    }
  }
  return sockets;
}

}  // namespace

std::vector<std::string> OpenPorts() {
  std::vector<std::string> ports;
  const auto sockets = tcpSockets();
  std::error_code error;
  // If /proc/self/fd cannot be opened, the error is kept and the loop runs zero times, giving an
  // empty list.
  for (const auto& entry : fs::directory_iterator("/proc/self/fd", error)) {
    std::error_code ignored;
    const std::string target = fs::read_symlink(entry.path(), ignored).string();
    if (startsWith(target, "/dev/tty") || startsWith(target, "/dev/lp") || startsWith(target, "/dev/pts/") ||
        startsWith(target, "/dev/usb") || target == "/dev/port" || startsWith(target, "/dev/capi")) {
      ports.push_back(target);
    } else if (startsWith(target, "socket:[")) {
      // A target such as "socket:[4711]" has 13 characters; starting at 8 and taking size minus 9
      // leaves "4711", the inode tcpSockets is keyed by. Sockets missing from the TCP tables, such
      // as Unix sockets, find nothing and are left out.
      const auto found = sockets.find(target.substr(8, target.size() - 9));
      if (found != sockets.end()) ports.push_back(found->second);
    }
  }
  // Several descriptors can point to the same device or socket, for example after dup; sorting and
  // then unique keeps one line each in a stable order.
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  return ports;
}

std::vector<std::string> RegisteredClasses() {
  // Every key of the registry is a section of its file named by its path.
  const std::string prefix = std::string(platform::kClassesRoot) + "\\CLSID\\";
  std::vector<std::string> keys;
  CProfile(platform::registryFile().c_str()).GetSectionNames(keys);
  std::vector<std::string> classes;
  for (const std::string& key : keys) {
    // The bare prefix and shorter keys carry no class id.
    if (key.size() <= prefix.size() || !startsWith(key, prefix)) continue;
    const std::string id = key.substr(prefix.size());
    // Sub-keys such as the server keys are sections of their own; only the class key itself makes
    // a line.
    if (id.find('\\') != std::string::npos) continue;
    // Registry values are Windows-1252; the report is UTF-8.
    std::string line = id + "  " + platform::cp1252ToUtf8(platform::registryGetValue(key).value_or(""));
    for (const char* kind : {"InprocServer32", "LocalServer32"}) {
      // A server kind is added only when its key has a non-empty default value; a class with
      // neither kind shows only id and description.
      if (const auto server = platform::registryGetValue(key + "\\" + kind); server && !server->empty())
        line += std::string("  (") + kind + ": " + platform::cp1252ToUtf8(*server) + ")";
    }
    classes.push_back(line);
  }
  return classes;
}

std::vector<DiagnosticsSection> CollectDiagnostics() {
  // StandIn::ShowDiagnostics relies on this order, replacing the titles by index with translated
  // ones.
  std::vector<DiagnosticsSection> sections = {programsAndLibraries(), configuration()};
  sections.push_back({"Registered classes", RegisteredClasses()});
  sections.push_back({"Open ports", OpenPorts()});
  return sections;
}

std::string DiagnosticsText(const std::vector<DiagnosticsSection>& sections) {
  std::string text;
  for (const DiagnosticsSection& section : sections) {
    // Sections are separated by one blank line and an empty one shows "  -": {"One", {"a"}} then
    // {"Two", {}} gives "One\n  a\n\nTwo\n  -\n".
    if (!text.empty()) text += "\n";
    text += section.title + "\n";
    if (section.lines.empty()) text += "  -\n";
    for (const std::string& line : section.lines) text += "  " + line + "\n";
  }
  return text;
}

}  // namespace appservices
