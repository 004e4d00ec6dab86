// The stand-in paging server: answers the commands the system sends to the paging server and
// writes every command to a journal, so that tests and demonstrations see what would have been
// paged. Sends are answered with "1" (or a reply chosen to simulate a failing server); the
// receiver and group lists come from a small INI file:
//
//   [Receivers]              [Groups]
//   Meier=0171 2345678       Service=Meier,Schulz
//
// answered as "Meier[0171 2345678]|..." and "Service[Meier,Schulz]|...".
// One object per command, on the server's one thread.
#pragma once

#include <string>
#include <string_view>

#include "core/sorvane.h"

namespace sorvane {

struct Options {
  std::string journal;     // appended to, one line per command (UTF-8)
  std::string sendReply = "1";
  std::string config;      // the receiver and group lists
};

class StandIn : public core::ISorvane {
 public:
  explicit StandIn(Options options) : options_(std::move(options)) {}
  // Journals the command and answers it. Never fails: a journal that cannot be written is
  // reported on stderr and the command is still answered.
  platform::HRESULT Execute(const std::string& command, std::string& reply) override;

 private:
  std::string answer(const std::string& command) const;
  std::string list(const char* section) const;

  Options options_;
};

// A command as one journal line (without its line end): backslash, CR, LF and TAB as \\ \r \n
// \t, every other control byte as \xHH, and converted from Windows-1252 to UTF-8.
std::string JournalLine(std::string_view command);

}  // namespace sorvane
