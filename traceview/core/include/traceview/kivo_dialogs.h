// The dialogs the trace viewer's document and application open, as they see them: each starts
// from the values given and, on OK, writes the values back and returns true. The program shows
// real dialogs; tests answer them. Window thread only.
//
// The notices of failures (SaveFailed, LoggingFailed, SettingsNotSaved) may come while a trace
// message is being handled, when a pipe reader waits for the window thread: they return at once,
// and the program shows them once that message is done.
#pragma once

#include <string>
#include <vector>

#include "traceview/trace_bytes.h"

class KivoDialogs {
 public:
  virtual ~KivoDialogs() = default;
  // "Log To File": the file path and "Create one file a day".
  virtual bool LogToFile(std::string& path, bool& daily) = 0;
  // "Save Trace Trigger": the trigger text and "Clear buffer after writing to file".
  virtual bool SaveTrigger(std::string& text, bool& clear) = 0;
  // "Set Marker": one marker text per line and "Stop display on marker".
  virtual bool Marker(std::string& lines, bool& stopOnMark) = 0;
  // "Serial Data Display Setup".
  virtual bool SerialData(SerialDataOptions& options) = 0;
  // A save of the buffer to path failed; reason is the system's text for the cause.
  virtual void SaveFailed(const std::string& path, const std::string& reason) = 0;
  // Logging to path has ended without the user: the file could not be opened, or could no
  // longer be written (folder gone, disk full).
  virtual void LoggingFailed(const std::string& path) = 0;
  // The settings file at path could not be written: the change holds until the program ends.
  virtual void SettingsNotSaved(const std::string& path) = 0;
};

// Dialogs that nobody answers: each is cancelled and nothing changes. For a document driven
// without a user (benchmarks, fuzzing).
class CancelledKivoDialogs : public KivoDialogs {
 public:
  bool LogToFile(std::string&, bool&) override { return false; }
  bool SaveTrigger(std::string&, bool&) override { return false; }
  bool Marker(std::string&, bool&) override { return false; }
  bool SerialData(SerialDataOptions&) override { return false; }
  void SaveFailed(const std::string&, const std::string&) override {}
  void LoggingFailed(const std::string&) override {}
  void SettingsNotSaved(const std::string&) override {}
};

// The marker list as the marker dialog shows it (joined by CR LF) and reads it back (split at
// line ends, empty lines dropped).
std::string JoinMarkers(const std::vector<std::string>& markers);
std::vector<std::string> SplitMarkers(const std::string& lines);
