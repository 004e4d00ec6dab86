// The trace viewer's document: a scroll-back buffer of 30000 lines that stamps every line with
// the time of day, writes a date line when the day changes, keeps the (daily) log file, marks
// lines holding a marker text, can stop the display shortly after a marked line, and saves the
// whole buffer to a time-stamped file when a line holds the save-trigger text.
// Owned by the window thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/stream_doc.h"

class CKivoApp;
class KivoDialogs;
struct CachedLocalTime;

class CKivoDoc : public foundation::CStreamDoc {
 public:
  static constexpr int kLines = 30000;
  static constexpr int kColumns = 80;
  static constexpr int kLongColumns = 160;
  static constexpr int32_t kDateAttribute = static_cast<int32_t>(0x80FF0000);  // reverse video, blue
  static constexpr int kStopAfterLines = 5;
  static constexpr uint32_t kStopAfterMs = 5000;
  static constexpr int kSlowUpdateLines = 100;

  CKivoDoc(CKivoApp& app, KivoDialogs& dialogs);
  ~CKivoDoc() override;

  // Title from the log file name; starts logging when a log file is set.
  void OnNewDocument();
  const std::string& GetTitle() const { return title_; }

  // Stamps every line shown with the time of day, after a date line when the day changed. A
  // trace line wider than the view is shown in several stamped lines, but reaches the log file
  // whole with its first stamp; the date line waits for the next trace line.
  void OnLineStart() override;
  void OnLineComplete() override;
  // Writes as the base does; a save that a completed line triggered runs once the text is
  // written, so that the save's own lines never interleave with the text being written.
  void WriteChars(const char* text) override;

  // Saves the whole buffer to "KIVOLOG_<date>_<time>.txt" in the temporary folder (with "_1",
  // "_2", ... when that name is taken) and notes the file in the trace; a save that fails is
  // noted as such and reported.
  void SaveOnTrigger();
  // The daily form of a log path: today's "_YYYYMMDD" in place of a trailing "_<digits>" of the
  // name, or appended; the data folder's "log" when no folder is given; "KIVOLOG" and "txt" for
  // an empty name and extension.
  static std::string MakeLogFileName(const std::string& basePath);
  // Stores the buffer in a file (each line followed by CR LF); false when it cannot be written.
  bool SaveTo(const std::string& path) const;
  // The same for files in a folder that other users may write to (the temporary folder):
  // SaveToNewFile creates the file (mode 0600) and fails when anything of that name exists, a
  // link included; SaveToOwnFile also replaces a regular file of this user, never a link or
  // another user's file. 0 when saved, else the error number (a half-written file is removed).
  int SaveToNewFile(const std::string& path) const;
  int SaveToOwnFile(const std::string& path) const;

  // Commands.
  void OnLogToFile();
  void OnSaveOnTrigger();
  void OnStopDisplay();
  void OnLongLines();
  void OnSmallFont();
  void OnSlowUpdate();
  void OnMark();
  // "Clear Screen": an empty buffer, a date line again, the display running.
  void OnClearScreen();

  bool IsLogging() const { return !GetLogFile().empty(); }
  int stopCountdown() const { return stopCountdown_; }
  uint32_t stopTimer() const { return stopTimer_; }

  // The display stopped or ran again, or the log file changed (started, stopped, a new day's
  // file, or ended because it could not be written): the buttons and the log pane show it.
  // Told once the write or command that changed it is done.
  std::function<void()> onStateChanged;

 private:
  // Starts logging to path ("" stops it); a file that cannot be opened is reported.
  void setLogFile(const std::string& path);
  void writeAttributed(const std::string& text, int32_t attribute);
  // Reports logging that ended by itself and tells onStateChanged of any change since the last.
  void noteStateChange();

  CKivoApp& app_;
  KivoDialogs& dialogs_;
  std::string title_;
  int lastDateDay_ = -1;
  int stopCountdown_ = 0;
  uint32_t stopTimer_ = 0;  // a timer token; 0 = no timer
  bool savePending_ = false;
  bool saving_ = false;
  int writeDepth_ = 0;
  // The state the views were last told of.
  bool shownFrozen_ = false;
  std::string shownLogFile_;
  std::string loggingTo_;  // the file logging was started on; "" when off
  std::unique_ptr<CachedLocalTime> stampCache_;
};
