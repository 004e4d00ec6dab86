// The event log: entries go to the system log (syslog's /dev/log) under the reporting
// program's name. Reporting is async-signal-safe (fixed buffers, one datagram), so a crash
// handler may report from inside a signal handler.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

enum class EventType : uint16_t { Error = 1, Warning = 2, Information = 4 };

// Writes one entry: source (the program name), type, category, event id and the message. CR
// and LF in the message become blanks in the system log. Failures are silent: there is no one
// to tell.
void reportEvent(const char* source, EventType type, uint16_t category, uint32_t eventId, const char* message);

// Test seam: while alive, entries are appended to a file instead, one line each:
// "source<TAB>type<TAB>category<TAB>eventId<TAB>message", with CR and LF written as \r and \n.
// A child process forked while it is alive writes to the same file.
class EventLogCapture {
 public:
  explicit EventLogCapture(const std::string& path);
  ~EventLogCapture();
  EventLogCapture(const EventLogCapture&) = delete;
  EventLogCapture& operator=(const EventLogCapture&) = delete;
};

}  // namespace platform
