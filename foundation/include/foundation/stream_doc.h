// The scroll-back text document: the last N lines of an endless text stream in a fixed ring of
// fixed-width lines, each with one 32-bit attribute. Text arrives as a character stream with
// backspace, tab, line feed and carriage return; the document keeps the current line and column
// like a terminal, can be frozen (views keep showing a snapshot while writing goes on), can append
// everything written to a log file, and tells its views which span of which line changed.
//
// Owned and used by the window thread only; writers on other threads hand their text over to it.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/stream_view_observer.h"

namespace foundation {

class CStreamDoc {
 public:
  // Attribute bits: the low 24 bits are the text colour 0x00BBGGRR.
  static constexpr int32_t kColorMask = 0x00FFFFFF;
  static constexpr int32_t kReverseVideo = INT32_MIN;  // bit 31: the colour becomes the background
  static constexpr int32_t kMarked = 0x40000000;       // bit 30: drawn on a yellow background

  static constexpr int32_t kDefaultLines = 2400;
  static constexpr int32_t kDefaultColumns = 80;
  // Hints carry columns in eight bits, so a line holds at most this many characters.
  static constexpr int32_t kMaxColumns = 255;
  // Pending log text beyond this many characters (the file cannot be written) ends logging.
  static constexpr size_t kMaxPendingLog = 10000;
  // A throttled document redraws at least once in this many milliseconds of steady writing.
  static constexpr uint32_t kThrottleWindowMs = 5000;

  // lines >= 1 and 1 <= columns <= kMaxColumns; values outside are brought into that range.
  explicit CStreamDoc(int lines = kDefaultLines, int columns = kDefaultColumns);
  virtual ~CStreamDoc();
  CStreamDoc(const CStreamDoc&) = delete;
  CStreamDoc& operator=(const CStreamDoc&) = delete;

  // Views that receive the update hints; a view removes itself before it goes away.
  void AddView(StreamViewObserver* view);
  void RemoveView(StreamViewObserver* view);
  // Target of CopyToClipboard; none (the default) makes it do nothing.
  void SetClipboard(StreamClipboard* clipboard) { clipboard_ = clipboard; }

  // Called at the end of every NewLine; empty here.
  virtual void OnLineComplete() {}
  // Called by WriteChars before a printable character or tab is stored at column 0; text that an
  // override writes from here does not call it again. On a line that an automatic wrap began,
  // that text is shown but not logged: the log file holds the text as it was written, whatever
  // the width of the lines it is shown in.
  virtual void OnLineStart() {}
  // The stream writer: stops at the first NUL.
  virtual void WriteChars(const char* text);
  // Writes text into the line before the current one and the parallel attribute characters into
  // the current one; a line feed or a full line starts two new lines.
  virtual void WriteText(const char* text, const char* attributes);

  // Clears every line; a nonzero column count also changes the line width. Frozen and logging
  // states stay as they are.
  void ResetBuffer(int columns);
  // Ends the current line; startColumn (the start of the span being written) is set to 0.
  void NewLine(int& startColumn);
  // Attribute of the current line and of every line started from now on.
  void SetLineAttribute(int32_t attribute);

  void SetFrozen(bool frozen);
  bool IsFrozen() const { return frozen_; }

  // The font the views draw with (face in Windows-1252).
  void SetFont(const char* face, int points);
  const std::string& GetFontFace() const { return fontFace_; }
  int GetFontSize() const { return fontSize_; }

  // An empty path ends logging and returns true. Otherwise the file is created if needed (never
  // truncated); when it cannot be opened for writing, logging ends and the result is false.
  bool SetLogFile(const char* path);
  const std::string& GetLogFile() const { return logFile_; }

  // The views redraw at most once per N lines (0 = after every change).
  void SetUpdateThrottle(int lines);
  int GetUpdateThrottle() const { return throttle_; }

  void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // The same with the format text of a string-table id, as LoadFormat finds it; an id without a
  // text writes nothing.
  void Printf(uint32_t formatId, ...);
  // Writes any amount of text; NUL bytes inside it are skipped rather than ending the text.
  // It reaches WriteChars in pieces of at most kAppendPiece characters; a text that is one
  // such piece already, as nearly every log line is, is handed over without a copy.
  static constexpr size_t kAppendPiece = 2000;
  void AppendText(std::string_view text);
  void AppendText(const std::string& text);
  void AppendText(const char* text);
  // AppendText(text), then a line feed: the views are told of the same lines and the log file
  // gets the same text, in one write where the text allows it.
  void AppendLine(std::string_view text);
  // AppendText(first), then AppendLine(second).
  void AppendLine(std::string_view first, std::string_view second);

  // Ring indices; -1 means the oldest line and the current line. Lines of the snapshot while
  // frozen, each followed by CR LF.
  void CopyToClipboard(int first = -1, int last = -1);
  // Stores the text shown (oldest to current line, each followed by CR LF) as UTF-8.
  void Serialize(std::ostream& out) const;

  // For the views: line i counted from the oldest line, from the snapshot while frozen.
  const char* GetDisplayLineText(int i) const;
  int32_t GetDisplayLineAttribute(int i) const;
  // Number of lines in use minus one (the snapshot's while frozen).
  int GetLastLine() const { return frozen_ ? snapshot_.lastLine : live_.lastLine; }
  int GetLineCount() const { return lines_; }
  int GetColumnCount() const { return columns_; }
  // The live buffers by ring index; "" for a line outside the ring.
  const char* GetLineText(int line, int column = 0) const;
  int32_t GetLineAttribute(int line) const;

  // Position of the writer: ring indices of the oldest and the current line, and the column.
  int GetHead() const { return live_.head; }
  int GetCurrentLine() const { return live_.current; }
  int GetCurrentColumn() const { return column_; }
  // The current line was begun by an automatic wrap: it goes on with the text of the line before.
  bool IsContinuationLine() const { return continuation_; }

 protected:
  // Hints come several times a line: without a view they cost a test.
  void UpdateAllViews(int32_t hint, int32_t line) {
    if (!views_.empty()) notifyViews(hint, line);
  }
  // Changes the attribute of a line already written (a ring index outside the ring does
  // nothing); the views are not told, the caller sends the hint it needs.
  void SetLineAttributeAt(int line, int32_t attribute);
  // The format text of a string-table id for Printf: the process's string tables in the current
  // language, unless a document answers from tables of its own.
  virtual std::string LoadFormat(uint32_t id) const;
  void AppendToLogFile(const std::string& text);

 private:
  // One set of lines: the live one written to, and the snapshot shown while frozen.
  struct Ring {
    std::vector<char> text;         // lines x (columns + 1), every line NUL-terminated
    std::vector<int32_t> attributes;
    int head = 0;                   // ring index of the oldest line
    int current = 0;                // ring index of the line being written
    int lastLine = 0;               // lines in use minus one
  };

  void notifyViews(int32_t hint, int32_t line);
  bool immediate() const { return throttle_ == 0 && !frozen_; }
  char* liveLine(int ringIndex) { return &live_.text[static_cast<size_t>(ringIndex) * stride()]; }
  size_t stride() const { return static_cast<size_t>(columns_) + 1; }
  // Ring arithmetic without a division: indices stay within 0 .. lines_ - 1.
  int fromHead(int ringIndex) const {
    const int distance = ringIndex - live_.head;
    return distance < 0 ? distance + lines_ : distance;
  }
  int nextLine(int ringIndex) const { return ringIndex + 1 == lines_ ? 0 : ringIndex + 1; }
  // NewLine for a full line that the text goes on past.
  void wrapLine(int& startColumn);
  void lineStartCheck();
  void writeOrdinary(const char*& p, int& start, std::string* log);
  void writeFormatted(const char* format, va_list args);
  std::string linesText(const Ring& ring, int first, int last) const;
  const Ring& shown() const { return frozen_ ? snapshot_ : live_; }

  int lines_;
  int columns_ = 0;
  Ring live_;
  Ring snapshot_;
  int column_ = 0;
  int32_t currentAttribute_ = 0;

  int throttle_ = 0;
  int throttleCount_ = 0;
  uint32_t throttleWindowStart_ = 0;

  std::string fontFace_ = "Courier";
  int fontSize_ = 10;
  bool frozen_ = false;
  bool inLineStart_ = false;
  bool continuation_ = false;      // the current line was begun by an automatic wrap
  bool lineStartUnlogged_ = false;  // what OnLineStart writes now is for the view only

  std::string logFile_;
  std::string pendingLog_;
  std::string logChunk_;  // reused by WriteChars so that logging does not allocate per call
  std::string lineBuffer_;  // reused by AppendLine
  bool lineBufferBusy_ = false;  // an AppendLine is writing from it (a nested one makes its own)

  std::vector<StreamViewObserver*> views_;
  StreamClipboard* clipboard_ = nullptr;
};

}  // namespace foundation
