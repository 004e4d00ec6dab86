// A Kivo for tests: the application with its window in a private folder (program files, data
// folder, temporary folder, an empty registry), UTC time from a fake clock, and a way to let the window thread work
// until something has happened.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QTest>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "kivo_application.h"
#include "main_frame.h"
#include "platform/clock.h"

namespace kivo::test {

inline platform::SystemTime utcTime(int hour, int minute, int second, int ms) {
  tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 9;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return std::chrono::system_clock::from_time_t(timegm(&t)) + std::chrono::milliseconds(ms);
}

// Runs the window thread's events until done() holds, for at most a few seconds (the other side
// is a thread or process of the test, never a timer).
inline bool pumpUntil(const std::function<bool()>& done) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  }
  return true;
}

// Typing into a dialog as the operator does: it is shown and active, and every key goes to the
// control that has the focus, so Tab, Space and Return do what they do for a person.
class Typist {
 public:
  explicit Typist(QDialog& dialog) : dialog_(dialog) {
    dialog.show();
    dialog.activateWindow();
    EXPECT_TRUE(QTest::qWaitForWindowActive(&dialog)) << dialog.windowTitle().toStdString();
  }
  // Each character as a key press and release carrying its text, as a keyboard layout sends
  // it (QTest's own table knows only ASCII keys).
  Typist& type(const QString& text) {
    for (const QChar c : text) {
      if (c.unicode() < 0x80) {
        QTest::keyClick(focus(), c.toLatin1());
      } else {
        QTest::sendKeyEvent(QTest::Click, focus(), Qt::Key_unknown, QString(c), Qt::NoModifier);
      }
    }
    return *this;
  }
  Typist& press(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(focus(), key, modifiers);
    return *this;
  }
  QWidget* focus() const {
    QWidget* widget = QApplication::focusWidget();
    return widget != nullptr ? widget : &dialog_;
  }
  // The dialog's answer once the keys are typed; a dialog still open is cancelled.
  bool accepted() {
    if (dialog_.isVisible()) dialog_.reject();
    return dialog_.result() == QDialog::Accepted;
  }

 private:
  QDialog& dialog_;
};

class KivoWindowTest : public ::testing::Test {
 protected:
  KivoWindowTest() : now_(utcTime(9, 30, 15, 250)) {
    static int serial = 0;
    root_ = std::filesystem::temp_directory_path() /
            ("kivo_app_test_" + std::to_string(::getpid()) + "_" + std::to_string(++serial));
    std::filesystem::create_directories(root_ / "tmp");
    ::setenv("QUILLANE_ROOT", root_.c_str(), 1);
    ::setenv("TMPDIR", (root_ / "tmp").c_str(), 1);
    ::setenv("QUILLANE_REGISTRY", (root_ / "registry.cfg").c_str(), 1);
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    profile_ = CKivoApp::GetProfilePath();
  }
  ~KivoWindowTest() override {
    app_.reset();
    std::filesystem::remove_all(root_);
    ::unsetenv("QUILLANE_ROOT");
    ::unsetenv("TMPDIR");
    ::unsetenv("QUILLANE_REGISTRY");
  }

  void start(const std::vector<std::string>& arguments = {}) {
    app_ = std::make_unique<KivoApplication>(profile_);
    app_->InitInstance(arguments, false);
  }
  CMainFrame& frame() { return app_->frame(); }
  CKivoDoc& doc() { return app_->document(); }
  std::string dataFolder() const { return (root_ / "Quillane" / "Data").string(); }
  static std::string read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (int i = 0; i <= doc().GetLastLine(); ++i) out.push_back(doc().GetDisplayLineText(i));
    return out;
  }

  std::filesystem::path root_;
  std::string profile_;
  platform::FakeNow now_;
  std::unique_ptr<KivoApplication> app_;
};

}  // namespace kivo::test
