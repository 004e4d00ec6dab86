#include "sorvane/stand_in.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "platform/ini.h"
#include "platform/text.h"

namespace sorvane {
namespace {

bool startsWith(std::string_view text, std::string_view prefix) { return text.substr(0, prefix.size()) == prefix; }

// The NUL-separated list read into a vector.
std::vector<std::string> keysOf(const char* section, const std::string& file) {
  std::vector<char> buffer(4096);
  uint32_t size;
  // The read is repeated with a doubled buffer while its size comes within 2 of the buffer, which
  // leaves room for the list's closing double NUL.
  while ((size = platform::getPrivateProfileString(section, nullptr, "", buffer, file)) + 2 >= buffer.size())
    buffer.resize(buffer.size() * 2);
  std::vector<std::string> keys;
  for (size_t at = 0; at < size;) {
    std::string key(buffer.data() + at);
    at += key.size() + 1;
    // Each name is read up to its NUL, and the offset moves past it; empty names are dropped.
    if (!key.empty()) keys.push_back(std::move(key));
  }
  return keys;
}

std::string valueOf(const char* section, const std::string& key, const std::string& file) {
  std::vector<char> buffer(4096);
  uint32_t size;
  while ((size = platform::getPrivateProfileString(section, key.c_str(), "", buffer, file)) + 1 >= buffer.size())
    buffer.resize(buffer.size() * 2);
  return std::string(buffer.data(), size);
}

}  // namespace

std::string JournalLine(std::string_view command) {
  std::string escaped;
  for (char c : command) {
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '\\': escaped += "\\\\"; break;
      case '\r': escaped += "\\r"; break;
      case '\n': escaped += "\\n"; break;
      case '\t': escaped += "\\t"; break;
      default:
        // Other control bytes and DEL become \xNN, e.g. byte 0x1B gives \x1B. Bytes from 0x80
        // upwards pass through to the code-page conversion below.
        if (byte < 0x20 || byte == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", byte);
          escaped += hex;
        } else {
          escaped += c;
        }
    }
  }
  return platform::cp1252ToUtf8(escaped);
}

platform::HRESULT StandIn::Execute(const std::string& command, std::string& reply) {
  const std::string line = JournalLine(command) + "\n";
  // One write with O_APPEND: lines of several servers never interleave.
  const int fd = ::open(options_.journal.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  // A failed open or short write is only reported on stderr; the command is still answered and
  // S_OK returned.
  if (fd < 0 || ::write(fd, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    std::fprintf(stderr, "sorvane: cannot write the journal %s\n", options_.journal.c_str());
  if (fd >= 0) ::close(fd);
  reply = answer(command);
  return platform::S_OK;
}

std::string StandIn::answer(const std::string& command) const {
  // Every send is answered with the configured reply, whatever its receiver or text.
  if (startsWith(command, "[send(")) return options_.sendReply;
  if (command == core::kReceiversQuery) return list("Receivers");
  if (command == core::kGroupsQuery) return list("Groups");
  // The check and the setup commands: nothing to show without a desktop; they succeed.
  if (startsWith(command, "[check(") || startsWith(command, "[setup(")) return "1";
  return "0";
}

std::string StandIn::list(const char* section) const {
  std::string reply;
  for (const auto& name : keysOf(section, options_.config)) {
    if (!reply.empty()) reply += "|";
    reply += name + "[" + valueOf(section, name, options_.config) + "]";
  }
  return reply;
}

}  // namespace sorvane
