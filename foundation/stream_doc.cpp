#include "foundation/stream_doc.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ostream>

#include "platform/clock.h"
#include "platform/string_table.h"
#include "platform/text.h"

namespace foundation {
namespace {

// Characters that WriteChars stores as they are: everything but NUL and the four it interprets.
constexpr std::array<bool, 256> makeOrdinaryTable() {
  std::array<bool, 256> table{};
  for (auto& entry : table) entry = true;
  for (unsigned char c : {0, 8, 9, 10, 13}) table[c] = false;
  return table;
}
constexpr std::array<bool, 256> kOrdinary = makeOrdinaryTable();

bool isOrdinary(char c) { return kOrdinary[static_cast<unsigned char>(c)]; }

int clampColumns(int columns) { return std::clamp(columns, 1, CStreamDoc::kMaxColumns); }

// Log files are read by people on other systems too: UTF-8 with CR LF line ends.
std::string toLogFileText(const std::string& text) {
  const std::string utf8 = platform::cp1252ToUtf8(text);
  std::string out;
  out.reserve(utf8.size() + 16);
  for (char c : utf8) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Opens for writing at the end, creating the file but never truncating it; -1 on failure.
int openForAppend(const std::string& path) {
  return ::open(platform::cp1252ToUtf8(path).c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
}

}  // namespace

CStreamDoc::CStreamDoc(int lines, int columns) : lines_(std::max(1, lines)) {
  live_.attributes.assign(static_cast<size_t>(lines_), 0);
  snapshot_.attributes.assign(static_cast<size_t>(lines_), 0);
  throttleWindowStart_ = platform::tickCount();
  ResetBuffer(clampColumns(columns));
}

CStreamDoc::~CStreamDoc() = default;

void CStreamDoc::AddView(StreamViewObserver* view) {
  if (view != nullptr && std::find(views_.begin(), views_.end(), view) == views_.end()) views_.push_back(view);
}

void CStreamDoc::RemoveView(StreamViewObserver* view) { std::erase(views_, view); }

void CStreamDoc::notifyViews(int32_t hint, int32_t line) {
  // The usual single view costs no copy.
  if (views_.size() == 1) {
    views_.front()->OnUpdate(hint, line);
    return;
  }
  // A view may remove itself (or another) while it handles the hint.
  const std::vector<StreamViewObserver*> views = views_;
  for (StreamViewObserver* view : views) view->OnUpdate(hint, line);
}

void CStreamDoc::ResetBuffer(int columns) {
  if (columns != 0) {
    columns_ = clampColumns(columns);
    live_.text.clear();
    snapshot_.text.clear();
  }
  const size_t size = static_cast<size_t>(lines_) * stride();
  if (live_.text.size() != size) live_.text.assign(size, '\0');
  if (snapshot_.text.size() != size) snapshot_.text.assign(size, '\0');
  std::fill(live_.text.begin(), live_.text.end(), '\0');
  std::fill(live_.attributes.begin(), live_.attributes.end(), 0);
  currentAttribute_ = 0;
  live_.head = live_.current = live_.lastLine = 0;
  column_ = 0;
  continuation_ = false;
  throttleCount_ = 0;
  if (!frozen_) UpdateAllViews(StreamHint::make(StreamHint::kRedrawAll, 0, 0), 0);
}

void CStreamDoc::NewLine(int& startColumn) {
  live_.current = nextLine(live_.current);
  if (live_.current == live_.head) {
    live_.head = nextLine(live_.head);
    if (immediate()) UpdateAllViews(StreamHint::make(StreamHint::kScrolledUp, startColumn, column_), live_.lastLine);
  } else {
    if (immediate()) UpdateAllViews(StreamHint::make(StreamHint::kLineGrown, startColumn, column_), live_.lastLine);
    // Grows whether or not views are told now, so that a throttled or frozen document still
    // knows how many lines it holds when the views catch up.
    ++live_.lastLine;
  }
  startColumn = 0;
  column_ = 0;
  continuation_ = false;
  std::memset(liveLine(live_.current), 0, stride());
  live_.attributes[static_cast<size_t>(live_.current)] = currentAttribute_;

  if (throttle_ > 0) {
    const uint32_t now = platform::tickCount();
    const bool inWindow = now - throttleWindowStart_ <= kThrottleWindowMs;
    if (inWindow && ++throttleCount_ < throttle_) {
      OnLineComplete();
      return;
    }
    throttleWindowStart_ = now;
    throttleCount_ = 0;
    if (!frozen_) UpdateAllViews(StreamHint::make(StreamHint::kRedrawAll, 0, 0), 0);
  }
  OnLineComplete();
}

void CStreamDoc::wrapLine(int& startColumn) {
  NewLine(startColumn);
  continuation_ = true;
}

void CStreamDoc::lineStartCheck() {
  if (column_ != 0 || inLineStart_) return;
  // What the override writes must reach the log after what came before it (a continuation
  // line's is not logged at all).
  if (!continuation_ && !logFile_.empty() && !logChunk_.empty()) {
    AppendToLogFile(logChunk_);
    logChunk_.clear();
  }
  inLineStart_ = true;
  lineStartUnlogged_ = continuation_;
  struct Reset {
    bool& flag;
    ~Reset() { flag = false; }
  } reset{inLineStart_};
  OnLineStart();
}

void CStreamDoc::writeOrdinary(const char*& p, int& start, std::string* log) {
  while (isOrdinary(*p)) {
    if (column_ >= columns_) wrapLine(start);
    if (column_ == 0) {
      lineStartCheck();
      if (column_ >= columns_) continue;
    }
    const size_t room = static_cast<size_t>(columns_ - column_);
    size_t n = 0;
    while (n < room && isOrdinary(p[n])) ++n;
    std::memcpy(liveLine(live_.current) + column_, p, n);
    if (log != nullptr) log->append(p, n);
    column_ += static_cast<int>(n);
    p += n;
  }
}

void CStreamDoc::WriteChars(const char* text) {
  if (text == nullptr) return;
  // A nested call (from OnLineStart) collects its own log text; at the start of a continuation
  // line it logs nothing, or the line's text would be cut by what is there only because the
  // line is wider than the view.
  std::string nestedLog;
  std::string* log = nullptr;
  if (!logFile_.empty() && !(inLineStart_ && lineStartUnlogged_)) {
    log = inLineStart_ ? &nestedLog : &logChunk_;
    log->clear();
  }
  int start = column_;
  const char* p = text;
  while (*p != '\0') {
    const char c = *p;
    if (column_ >= columns_) {
      if (c == '\n') {
        // The line feed that ends a full line gives no empty line on screen, but the log still
        // needs it, or the next line would run on at the end of this one.
        NewLine(start);
        if (log != nullptr) *log += '\n';
        ++p;
        continue;
      }
      wrapLine(start);
    }
    live_.lastLine = std::max(live_.lastLine, live_.current);
    switch (c) {
      case '\b':
        if (column_ > 0) {
          --column_;
          liveLine(live_.current)[column_] = ' ';
          start = std::min(start, column_);
          if (immediate()) {
            UpdateAllViews(StreamHint::make(StreamHint::kLineGrown, start, column_ + 1), fromHead(live_.current));
          }
        }
        ++p;
        break;
      case '\t': {
        lineStartCheck();
        const int end = std::min((column_ / 8 + 1) * 8, columns_);
        if (column_ < end) {
          std::memset(liveLine(live_.current) + column_, ' ', static_cast<size_t>(end - column_));
          if (log != nullptr) log->append(static_cast<size_t>(end - column_), ' ');
          column_ = end;
        }
        ++p;
        break;
      }
      case '\n':
        if (log != nullptr) *log += '\n';
        NewLine(start);
        ++p;
        break;
      case '\r':
        start = 0;
        if (immediate()) {
          UpdateAllViews(StreamHint::make(StreamHint::kLineGrown, 0, column_), fromHead(live_.current));
        }
        column_ = 0;
        ++p;
        break;
      default:
        writeOrdinary(p, start, log);
        break;
    }
  }
  if (log != nullptr && !logFile_.empty()) {
    AppendToLogFile(*log);
    log->clear();
  }
  if (immediate()) UpdateAllViews(StreamHint::make(StreamHint::kRepaintSpan, start, column_), fromHead(live_.current));
}

void CStreamDoc::WriteText(const char* text, const char* attributes) {
  if (text == nullptr) return;
  int start = 0;
  bool attributesLeft = attributes != nullptr;
  for (const char* p = text; *p != '\0'; ++p) {
    char attribute = ' ';
    if (attributesLeft) {
      attributesLeft = *attributes != '\0';
      if (attributesLeft) attribute = *attributes++;
    }
    if (column_ >= columns_ || *p == '\n') {
      NewLine(start);
      NewLine(start);
      if (*p == '\n') continue;
    }
    live_.lastLine = std::max(live_.lastLine, live_.current);
    char* textLine = liveLine((live_.current - 1 + lines_) % lines_);
    char* attributeLine = liveLine(live_.current);
    if (*p == '\t') {
      const int end = std::min((column_ / 8 + 1) * 8, columns_);
      std::memset(textLine + column_, ' ', static_cast<size_t>(end - column_));
      std::memset(attributeLine + column_, ' ', static_cast<size_t>(end - column_));
      column_ = end;
    } else {
      textLine[column_] = *p;
      attributeLine[column_] = attribute;
      ++column_;
    }
  }
  if (immediate()) UpdateAllViews(StreamHint::make(StreamHint::kRedrawAll, 0, 0), 0);
}

void CStreamDoc::SetLineAttribute(int32_t attribute) {
  live_.attributes[static_cast<size_t>(live_.current)] = attribute;
  currentAttribute_ = attribute;
  if (immediate()) UpdateAllViews(StreamHint::make(StreamHint::kRepaintSpan, 0, column_), fromHead(live_.current));
}

void CStreamDoc::SetLineAttributeAt(int line, int32_t attribute) {
  if (line >= 0 && line < lines_) live_.attributes[static_cast<size_t>(line)] = attribute;
}

void CStreamDoc::SetFrozen(bool frozen) {
  if (frozen) {
    // The whole position goes into the snapshot, not only the text: the head and the current
    // line keep moving while writing goes on, and the snapshot must be read with its own.
    snapshot_ = live_;
    frozen_ = true;
    return;
  }
  frozen_ = false;
  UpdateAllViews(StreamHint::kFontChanged, 0);
  UpdateAllViews(StreamHint::make(StreamHint::kRedrawAll, 0, columns_), live_.lastLine + 1);
}

void CStreamDoc::SetFont(const char* face, int points) {
  fontFace_ = face != nullptr ? face : "";
  fontSize_ = points;
  if (immediate()) UpdateAllViews(StreamHint::kFontChanged, 0);
}

bool CStreamDoc::SetLogFile(const char* path) {
  if (path == nullptr || *path == '\0') {
    logFile_.clear();
    return true;
  }
  const int fd = openForAppend(path);
  if (fd < 0) {
    logFile_.clear();
    return false;
  }
  ::close(fd);
  logFile_ = path;
  return true;
}

void CStreamDoc::AppendToLogFile(const std::string& text) {
  if (text.empty() || logFile_.empty()) return;
  // Held already converted, so that a write that stops half-way keeps exactly the rest.
  pendingLog_ += toLogFileText(text);
  const int fd = openForAppend(logFile_);
  if (fd >= 0) {
    size_t written = 0;
    while (written < pendingLog_.size()) {
      const ssize_t n = ::write(fd, pendingLog_.data() + written, pendingLog_.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      written += static_cast<size_t>(n);
    }
    ::close(fd);
    pendingLog_.erase(0, written);
  }
  if (pendingLog_.size() > kMaxPendingLog) {
    // The file stays unwritable: stop logging, and start afresh should another file be set.
    logFile_.clear();
    pendingLog_.clear();
  }
}

void CStreamDoc::SetUpdateThrottle(int lines) { throttle_ = std::max(0, lines); }

void CStreamDoc::writeFormatted(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (length > 0) {
    std::string text(static_cast<size_t>(length), '\0');
    std::vsnprintf(text.data(), text.size() + 1, format, args);
    WriteChars(text.c_str());
  }
}

void CStreamDoc::Printf(const char* format, ...) {
  if (format == nullptr) return;
  va_list args;
  va_start(args, format);
  writeFormatted(format, args);
  va_end(args);
}

void CStreamDoc::Printf(uint32_t formatId, ...) {
  const std::string format = LoadFormat(formatId);
  if (format.empty()) return;
  va_list args;
  va_start(args, formatId);
  writeFormatted(format.c_str(), args);
  va_end(args);
}

std::string CStreamDoc::LoadFormat(uint32_t id) const { return platform::strings().load(id); }

void CStreamDoc::AppendText(const std::string& text) {
  // The string ends in a NUL already: without one inside, it is a piece as it stands.
  if (!text.empty() && text.size() <= kAppendPiece && std::memchr(text.data(), '\0', text.size()) == nullptr) {
    WriteChars(text.c_str());
    return;
  }
  AppendText(std::string_view(text));
}

void CStreamDoc::AppendText(const char* text) {
  if (text == nullptr) return;
  const size_t length = std::strlen(text);
  if (length > 0 && length <= kAppendPiece) {
    WriteChars(text);
    return;
  }
  AppendText(std::string_view(text, length));
}

void CStreamDoc::AppendLine(std::string_view text) { AppendLine({}, text); }

void CStreamDoc::AppendLine(std::string_view first, std::string_view second) {
  // Split at NUL bytes or into several pieces, the texts go as AppendText sends them.
  const auto piece = [](std::string_view text) {
    return text.empty() || (text.size() < kAppendPiece && std::memchr(text.data(), '\0', text.size()) == nullptr);
  };
  if (!piece(first) || !piece(second)) {
    AppendText(first);
    AppendText(second);
    AppendText("\n");
    return;
  }
  std::string nested;
  std::string& buffer = lineBufferBusy_ ? nested : lineBuffer_;
  const bool outer = !lineBufferBusy_;
  lineBufferBusy_ = true;
  buffer.resize(first.size() + second.size() + 1);
  char* out = buffer.data();
  if (!first.empty()) std::memcpy(out, first.data(), first.size());
  if (!second.empty()) std::memcpy(out + first.size(), second.data(), second.size());
  out[first.size() + second.size()] = '\n';
  WriteChars(buffer.c_str());
  if (outer) lineBufferBusy_ = false;
}

void CStreamDoc::AppendText(std::string_view text) {
  std::string piece;
  size_t pos = 0;
  while (pos < text.size()) {
    if (text[pos] == '\0') {
      ++pos;
      continue;
    }
    size_t n = std::min(kAppendPiece, text.size() - pos);
    const size_t nul = text.substr(pos, n).find('\0');
    if (nul != std::string_view::npos) n = nul;
    piece.assign(text.data() + pos, n);
    WriteChars(piece.c_str());
    pos += n;
  }
}

std::string CStreamDoc::linesText(const Ring& ring, int first, int last) const {
  std::string out;
  for (int i = first, count = 0; count < lines_; i = (i + 1) % lines_, ++count) {
    out += &ring.text[static_cast<size_t>(i) * stride()];
    out += "\r\n";
    if (i == ring.current || i == last) break;
  }
  return out;
}

void CStreamDoc::CopyToClipboard(int first, int last) {
  if (clipboard_ == nullptr) return;
  const Ring& ring = shown();
  if (first < 0 || first >= lines_) first = ring.head;
  if (last < 0 || last >= lines_) last = ring.current;
  clipboard_->setText(linesText(ring, first, last));
}

void CStreamDoc::Serialize(std::ostream& out) const {
  const Ring& ring = shown();
  out << platform::cp1252ToUtf8(linesText(ring, ring.head, ring.current));
}

const char* CStreamDoc::GetDisplayLineText(int i) const {
  if (i < 0 || i >= lines_) return "";
  const Ring& ring = shown();
  return &ring.text[static_cast<size_t>((i + ring.head) % lines_) * stride()];
}

int32_t CStreamDoc::GetDisplayLineAttribute(int i) const {
  if (i < 0 || i >= lines_) return 0;
  const Ring& ring = shown();
  return ring.attributes[static_cast<size_t>((i + ring.head) % lines_)];
}

const char* CStreamDoc::GetLineText(int line, int column) const {
  if (line < 0 || line >= lines_ || column < 0 || column > columns_) return "";
  return &live_.text[static_cast<size_t>(line) * stride() + static_cast<size_t>(column)];
}

int32_t CStreamDoc::GetLineAttribute(int line) const {
  if (line < 0 || line >= lines_) return 0;
  return live_.attributes[static_cast<size_t>(line)];
}

}  // namespace foundation
