#include "traceview/kivo_doc.h"

#include <time.h>

#include <chrono>
#include <climits>
#include <cstdio>
#include <fstream>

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
  SetLogFile(path.c_str());
  if (onLogFileChanged) onLogFileChanged();
}

void CKivoDoc::OnLineStart() {
  if (!app_.settings().ShowTimeStamps || GetCurrentColumn() != 0) return;
  const LocalTime now = localNow(stampCache_.get());
  const tm& t = now.fields;
  if (t.tm_mday != lastDateDay_) {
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
}

bool CKivoDoc::SaveTo(const std::string& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  Serialize(out);
  out.flush();
  return static_cast<bool>(out);
}

void CKivoDoc::SaveOnTrigger() {
  if (GetCurrentLine() == 1 && GetLastLine() == 1) return;
  saving_ = true;
  const tm t = localNow().fields;
  const std::string base = FormatString("KIVOLOG_%04d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
                                        t.tm_hour, t.tm_min, t.tm_sec);
  const std::string folder = GetTempDirectory();
  // Two triggers within one second must not overwrite the first save.
  std::string path = CombinePathExt(folder, base, "txt");
  for (int n = 1; FileExists(path); ++n) path = CombinePathExt(folder, base + "_" + std::to_string(n), "txt");
  if (!SaveTo(path)) dialogs_.SaveFailed(path);
  if (app_.settings().SaveTriggerClear) ResetBuffer(0);
  CStreamDoc::WriteChars("\n");
  writeAttributed("Trace saved to: " + path, kDateAttribute);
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
}
