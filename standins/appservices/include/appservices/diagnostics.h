// What the diagnostics window shows: the programs and libraries with their versions, where the
// configuration lives, the classes in the registry, and the ports this process holds open
// (serial and parallel devices, listening and connected TCP sockets). Plain text, read from
// /proc and the registry when asked; UTF-8. No Qt; any thread.
#pragma once

#include <string>
#include <vector>

namespace appservices {

struct DiagnosticsSection {
  std::string title;
  std::vector<std::string> lines;
};

std::vector<DiagnosticsSection> CollectDiagnostics();
// The sections as one text: each title, then its lines indented by two blanks.
std::string DiagnosticsText(const std::vector<DiagnosticsSection>& sections);

// The devices under /dev and the TCP ports open in this process, one line each.
std::vector<std::string> OpenPorts();
// The registered classes: "{id}  description  (server)", one line each.
std::vector<std::string> RegisteredClasses();

}  // namespace appservices
