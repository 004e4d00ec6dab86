// A private world for the viewer's document and application: a temporary folder that is also
// the program-files folder (so the data folder lies inside it) and the temporary folder of
// saves, UTC as the time zone, a fake clock and tick source, and dialogs answered by the test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "traceview/kivo_app.h"
#include "traceview/kivo_dialogs.h"
#include "traceview/kivo_doc.h"

// Records each dialog as "Name:value it was opened with" in shown. When ok is true, it overwrites
// the in/out arguments with the test's answers and accepts; when false, it leaves them as they
// were and reports a cancel.
class AnsweredDialogs : public KivoDialogs {
 public:
  bool LogToFile(std::string& path, bool& daily) override {
    // ":daily" is added only when the document proposed daily logging.
    shown.push_back("LogToFile:" + path + (daily ? ":daily" : ""));
    if (!ok) return false;
    path = logPath;
    daily = logDaily;
    return true;
  }
  bool SaveTrigger(std::string& text, bool& clear) override {
    shown.push_back("SaveTrigger:" + text);
    if (!ok) return false;
    text = triggerText;
    clear = triggerClear;
    return true;
  }
  bool Marker(std::string& lines, bool& stop) override {
    shown.push_back("Marker:" + lines);
    if (!ok) return false;
    lines = markerLines;
    stop = markerStop;
    return true;
  }
  bool SerialData(SerialDataOptions& options) override {
    shown.push_back("SerialData");
    // Options are replaced only when accepted; the result is ok either way.
    if (ok) options = serial;
    return ok;
  }
  // Path and reason are joined with ": ", giving for example "SaveFailed:/x/tmp/a.txt: No such
  // file or directory".
  void SaveFailed(const std::string& path, const std::string& reason) override {
    shown.push_back("SaveFailed:" + path + ": " + reason);
  }
  void LoggingFailed(const std::string& path) override { shown.push_back("LoggingFailed:" + path); }
  void SettingsNotSaved(const std::string& path) override { shown.push_back("SettingsNotSaved:" + path); }

  // A single flag answers every dialog, so setting it false cancels them all.
  bool ok = true;
  std::string logPath;
  bool logDaily = false;
  std::string triggerText;
  bool triggerClear = false;
  std::string markerLines;
  bool markerStop = false;
  SerialDataOptions serial;
  std::vector<std::string> shown;
};

// timegm reads the fields as UTC whatever TZ says. tm_year counts from 1900 and tm_mon from 0, and
// milliseconds are added afterwards, so utc(2026,3,9,14,5,7,42) stamps as 14:05:07.042.
inline platform::SystemTime utc(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return std::chrono::system_clock::from_time_t(timegm(&t)) + std::chrono::milliseconds(ms);
}

class KivoFixture : public ::testing::Test {
 protected:
  KivoFixture() : now_(utc(2026, 3, 9, 14, 5, 7, 42)), ticks_(1000) {
    // The process id and a per-instance counter give every fixture a folder of its own, even
    // across processes running in parallel.
    root_ = std::filesystem::temp_directory_path() /
            ("kivo_test_" + std::to_string(::getpid()) + "_" + std::to_string(++serial()));
    // tmp must exist because TMPDIR points there. The environment is set before the application
    // and document are built, so both see this root, temporary folder and time zone.
    std::filesystem::create_directories(root_ / "tmp");
    ::setenv("QUILLANE_ROOT", root_.c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    app_ = std::make_unique<CKivoApp>((root_ / "Kivo.cfg").string());
    doc_ = std::make_unique<CKivoDoc>(*app_, dialogs_);
  }
  // The document is destroyed before its folder is removed.
  ~KivoFixture() override {
    doc_.reset();
    std::filesystem::remove_all(root_);
    ::unsetenv("QUILLANE_ROOT");
    ::unsetenv("TMPDIR");
  }

  static int& serial() {
    static int n = 0;
    return n;
  }
  std::string root() const { return root_.string(); }
  std::string profile() const { return read(root_ / "Kivo.cfg"); }
  static std::string read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> savedFiles() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(root_ / "tmp")) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  // The text of the document's lines from the oldest, each as "text" or "text|attribute in hex"
  // when the attribute is not 0.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    // Runs up to GetLastLine inclusive, so an empty current line after a final newline shows up as
    // "".
    for (int i = 0; i <= doc_->GetLastLine(); ++i) {
      std::string line = doc_->GetDisplayLineText(i);
      const int32_t attribute = doc_->GetDisplayLineAttribute(i);
      if (attribute != 0) {
        char hex[16];
        // The attribute is printed as eight hex digits of its unsigned value, for example
        // "|80FF0000".
        std::snprintf(hex, sizeof hex, "|%08X", static_cast<uint32_t>(attribute));
        line += hex;
      }
      out.push_back(line);
    }
    return out;
  }

  std::filesystem::path root_;
  platform::FakeNow now_;
  platform::FakeTickSource ticks_;
  AnsweredDialogs dialogs_;
  std::unique_ptr<CKivoApp> app_;
  std::unique_ptr<CKivoDoc> doc_;
};
