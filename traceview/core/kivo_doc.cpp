#include "traceview/kivo_doc.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <system_error>

#include "commlib/timer_token.h"
#include "foundation/file_utils.h"
#include "foundation/path_utils.h"
#include "foundation/reg_pattern.h"
#include "foundation/text_utils.h"
#include "platform/clock.h"
#include "traceview/kivo_app.h"
#include "traceview/kivo_dialogs.h"

namespace {

struct LocalTime {
  tm fields{};
  int milliseconds = 0;
};

}  // namespace

struct CachedLocalTime {
  int64_t second = INT64_MIN;
  tm fields{};
};

namespace {

// The local time of now; the broken-down fields are worked out once per second (cache), which
// spares the time-zone rules for every line of a burst.
LocalTime localNow(CachedLocalTime* cache = nullptr) {
  const auto now = platform::now();
  const auto total = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  const int64_t second = total >= 0 ? total / 1000 : (total - 999) / 1000;
  LocalTime local;
  local.milliseconds = static_cast<int>(total - second * 1000);
  if (cache != nullptr && cache->second == second) {
    local.fields = cache->fields;
    return local;
  }
  const time_t seconds = static_cast<time_t>(second);
  localtime_r(&seconds, &local.fields);
  if (cache != nullptr) *cache = {second, local.fields};
  return local;
}

// How many names a triggered save tries ("_1", "_2", ...) before it gives up: names that are
// taken in the temporary folder may have been planted there by somebody else.
constexpr int kSaveNameTries = 100;

std::string errorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// Writes the whole text to fd and closes it; 0, or the error number.
int writeAndClose(int fd, const std::string& text) {
  int error = 0;
  for (size_t written = 0; written < text.size() && error == 0;) {
    const ssize_t n = ::write(fd, text.data() + written, text.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
    } else {
      written += static_cast<size_t>(n);
    }
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  return error;
}

}  // namespace

std::string JoinMarkers(const std::vector<std::string>& markers) {
  std::string lines;
  for (const std::string& marker : markers) {
    if (!lines.empty()) lines += "\r\n";
    lines += marker;
  }
  return lines;
}

std::vector<std::string> SplitMarkers(const std::string& lines) {
  std::vector<std::string> markers;
  size_t start = 0;
  while (start <= lines.size()) {
    size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    std::string line = lines.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) markers.push_back(std::move(line));
    start = end + 1;
  }
  return markers;
}

CKivoDoc::CKivoDoc(CKivoApp& app, KivoDialogs& dialogs)
    : CStreamDoc(kLines, kColumns), app_(app), dialogs_(dialogs), stampCache_(std::make_unique<CachedLocalTime>()) {}

CKivoDoc::~CKivoDoc() = default;

void CKivoDoc::OnNewDocument() {
  const std::string& path = app_.settings().LogFilePath;
  title_ = GetFileNameFromPath(MakeLogFileName(path));
  if (!path.empty()) setLogFile(path);
}

void CKivoDoc::setLogFile(const std::string& path) {
  if (!SetLogFile(path.c_str())) dialogs_.LoggingFailed(path);
  loggingTo_ = GetLogFile();
  noteStateChange();
}

void CKivoDoc::noteStateChange() {
  if (writeDepth_ > 0) return;  // once the outermost write is done
  if (!loggingTo_.empty() && GetLogFile().empty()) {
    // The document gave up on a file it could not write; nobody switched logging off.
    dialogs_.LoggingFailed(loggingTo_);
    loggingTo_.clear();
  }
  if (IsFrozen() == shownFrozen_ && GetLogFile() == shownLogFile_) return;
  shownFrozen_ = IsFrozen();
  shownLogFile_ = GetLogFile();
  if (onStateChanged) onStateChanged();
}

void CKivoDoc::OnLineStart() {
  if (!app_.settings().ShowTimeStamps || GetCurrentColumn() != 0) return;
  const LocalTime now = localNow(stampCache_.get());
  const tm& t = now.fields;
  // A line that an automatic wrap began goes on with the text of the line before: the date line
  // and a new day's log file wait for the next line, so that neither cuts a trace line in two.
  if (t.tm_mday != lastDateDay_ && !IsContinuationLine()) {
    if (app_.settings().LogFileDaily && IsLogging()) setLogFile(MakeLogFileName(GetLogFile()));
    lastDateDay_ = t.tm_mday;
    writeAttributed(FormatString("<TRACEDATE:%02d.%02d.%04d>", t.tm_mday, t.tm_mon + 1, t.tm_year + 1900),
                    kDateAttribute);
  }
  // "hh:mm:ss.mmm " put together by hand: this runs for every line of a burst.
  char stamp[14];
  const auto two = [&stamp](int at, int value) {
    stamp[at] = static_cast<char>('0' + value / 10 % 10);
    stamp[at + 1] = static_cast<char>('0' + value % 10);
  };
  two(0, t.tm_hour);
  stamp[2] = ':';
  two(3, t.tm_min);
  stamp[5] = ':';
  two(6, t.tm_sec);
  stamp[8] = '.';
  stamp[9] = static_cast<char>('0' + now.milliseconds / 100);
  two(10, now.milliseconds % 100);
  stamp[12] = ' ';
  stamp[13] = '\0';
  WriteChars(stamp);
}

void CKivoDoc::OnLineComplete() {
  const int line = (GetCurrentLine() - 1 + GetLineCount()) % GetLineCount();
  const std::string_view text = GetLineText(line);

  if (stopCountdown_ > 0) --stopCountdown_;
  // A timer that was never started has not expired.
  const bool timerExpired = stopTimer_ != 0 && TimerTimeout(stopTimer_) != 0;
  if ((stopCountdown_ == 0 && stopTimer_ != 0) || timerExpired) {
    // Once: freezing again at every later line end would take a new snapshot each time, and
    // the display would not stand still.
    stopCountdown_ = 0;
    stopTimer_ = 0;
    if (!IsFrozen()) SetFrozen(true);
  }

  const std::string& trigger = app_.settings().SaveTriggerText;
  // The save's own lines name the file, not the trigger, but a trigger such as "saved" would
  // find them: they never trigger again.
  if (!saving_ && !trigger.empty() && text.find(trigger) != std::string::npos) savePending_ = true;

  for (const std::string& marker : app_.settings().markers) {
    if (marker.empty() || text.find(marker) == std::string::npos) continue;
    SetLineAttributeAt(line, GetLineAttribute(line) | kMarked);
    if (IsFrozen()) break;
    UpdateAllViews(foundation::StreamHint::make(foundation::StreamHint::kRedrawAll, 0, 0), 0);
    if (app_.settings().StopOnMark && stopCountdown_ <= 0) {
      stopCountdown_ = kStopAfterLines;
      stopTimer_ = TimerStartToken(kStopAfterMs);  // 0 means "no timer"
    }
    break;  // a line is marked once, however many markers it holds
  }
}

// A line of its own in an attribute of its own; the line after it takes the attribute that was
// current before. (The colour goes back only after the line feed: setting it before would
// recolour the line just written, which is the current line until the line feed.)
void CKivoDoc::writeAttributed(const std::string& text, int32_t attribute) {
  const int32_t before = GetLineAttribute(GetCurrentLine());
  SetLineAttribute(attribute);
  CStreamDoc::WriteChars(text.c_str());
  CStreamDoc::WriteChars("\n");
  SetLineAttribute(before);
}

void CKivoDoc::WriteChars(const char* text) {
  ++writeDepth_;
  CStreamDoc::WriteChars(text);
  --writeDepth_;
  // Only the outermost write saves: the time stamp of a line is a nested write.
  if (writeDepth_ == 0 && savePending_ && !saving_) {
    savePending_ = false;
    SaveOnTrigger();
  }
  noteStateChange();
}

bool CKivoDoc::SaveTo(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  Serialize(out);
  out.flush();
  return static_cast<bool>(out);
}

// The names of the temporary folder's files are taken as the environment gives the folder.
int CKivoDoc::SaveToNewFile(const std::string& path) const {
  const std::string& name = path;
  // O_EXCL fails on anything of that name, a link too, rather than following it.
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;
  std::ostringstream text;
  Serialize(text);
  const int error = writeAndClose(fd, text.str());
  if (error != 0) ::unlink(name.c_str());
  return error;
}

int CKivoDoc::SaveToOwnFile(const std::string& path) const {
  const std::string& name = path;
  const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return errno;  // ELOOP for a link
  struct stat status {};
  // A hard link to a file of this user, planted by someone who may write the folder, would
  // otherwise be truncated too.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_uid != ::geteuid() || status.st_nlink != 1) {
    ::close(fd);
    return EPERM;
  }
  if (::ftruncate(fd, 0) != 0) {
    const int error = errno;
    ::close(fd);
    return error;
  }
  std::ostringstream text;
  Serialize(text);
  const int error = writeAndClose(fd, text.str());
  if (error != 0) ::unlink(name.c_str());
  return error;
}

void CKivoDoc::SaveOnTrigger() {
  if (GetCurrentLine() == 1 && GetLastLine() == 1) return;
  saving_ = true;
  const tm t = localNow().fields;
  const std::string base = FormatString("KIVOLOG_%04d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                                        t.tm_hour, t.tm_min, t.tm_sec);
  const std::string folder = GetTempDirectory();
  // Two triggers within one second must not overwrite the first save; a name that is taken
  // (by an earlier save, or a link somebody planted) is passed over.
  std::string path;
  int error = EEXIST;
  for (int n = 0; n < kSaveNameTries && error == EEXIST; ++n) {
    path = CombinePathExt(folder, n == 0 ? base : base + "_" + std::to_string(n), "txt");
    error = SaveToNewFile(path);
  }
  // A buffer that could not be saved is kept: clearing it would lose the only copy.
  if (error == 0 && app_.settings().SaveTriggerClear) ResetBuffer(0);
  CStreamDoc::WriteChars("\n");
  if (error == 0) {
    writeAttributed("Trace saved to: " + path, kDateAttribute);
  } else {
    const std::string reason = errorText(error);
    writeAttributed("Trace not saved to: " + path + ": " + reason, kDateAttribute);
    dialogs_.SaveFailed(path, reason);
  }
  saving_ = false;
}

std::string CKivoDoc::MakeLogFileName(const std::string& basePath) {
  const tm t = localNow().fields;
  const std::string suffix = FormatString("_%04d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
  std::string folder = GetDirectoryFromPath(basePath);
  if (folder == ".") folder = CKivoApp::GetDataFolder("log");
  std::string name = GetFileTitleFromPath(basePath);
  if (name.empty()) name = "KIVOLOG";
  std::string extension = GetFileExtension(basePath);
  if (extension.empty()) extension = "txt";
  CRegPattern dated("^(.*)_[0-9]+$");
  name = dated.Match(name.c_str()) ? dated.GetGroupText(1) + suffix : name + suffix;
  return CombinePathExt(folder, name, extension);
}

void CKivoDoc::OnLogToFile() {
  KivoSettings& s = app_.settings();
  if (IsLogging()) {
    s.LogFilePath.clear();
    app_.SaveSettings();
    setLogFile("");
    return;
  }
  std::string path = MakeLogFileName(s.LogFilePath);
  bool daily = s.LogFileDaily;
  if (!dialogs_.LogToFile(path, daily)) return;
  s.LogFilePath = path;
  s.LogFileDaily = daily;
  app_.SaveSettings();
  setLogFile(s.LogFilePath);
}

void CKivoDoc::OnSaveOnTrigger() {
  KivoSettings& s = app_.settings();
  std::string text = s.SaveTriggerText;
  bool clear = s.SaveTriggerClear;
  if (!dialogs_.SaveTrigger(text, clear)) return;
  TrimSpaces(text);
  s.SaveTriggerText = text;
  s.SaveTriggerClear = clear;
  app_.SaveSettings();
}

void CKivoDoc::OnStopDisplay() {
  const bool frozen = !IsFrozen();
  SetFrozen(frozen);
  if (!frozen) {
    stopCountdown_ = 0;
    stopTimer_ = 0;
  }
  noteStateChange();
}

void CKivoDoc::OnLongLines() {
  KivoSettings& s = app_.settings();
  s.UseLongLines = !s.UseLongLines;
  ResetBuffer(s.UseLongLines ? kLongColumns : kColumns);
  app_.SaveSettings();
  UpdateAllViews(foundation::StreamHint::kFlush, 0);
}

void CKivoDoc::OnSmallFont() {
  KivoSettings& s = app_.settings();
  s.UseSmallFont = !s.UseSmallFont;
  SetFont("CourierNew", s.UseSmallFont ? 8 : 10);
  app_.SaveSettings();
  UpdateAllViews(foundation::StreamHint::kFlush, 0);
}

void CKivoDoc::OnSlowUpdate() { SetUpdateThrottle(kSlowUpdateLines - GetUpdateThrottle()); }

void CKivoDoc::OnMark() {
  KivoSettings& s = app_.settings();
  std::string lines = JoinMarkers(s.markers);
  bool stop = s.StopOnMark;
  if (!dialogs_.Marker(lines, stop)) return;
  s.markers = SplitMarkers(lines);
  s.StopOnMark = stop;
  app_.SaveSettings();
}

void CKivoDoc::OnClearScreen() {
  ResetBuffer(0);
  lastDateDay_ = -1;
  SetFrozen(false);
  stopCountdown_ = 0;
  stopTimer_ = 0;
  noteStateChange();
}
