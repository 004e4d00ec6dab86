// The application shell: owns the Qt application, runs idle handlers whenever the window thread
// has worked through its pending events, and offers timers that fire on the window thread.
// Created once by main() (or a test environment) on the window thread, which owns it.
#pragma once

#include <QApplication>
#include <QTranslator>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform::ui {

class Application {
 public:
  // Returns true to be called again (with count + 1) before the thread waits for events;
  // count starts at 0 after every batch of events.
  using IdleHandler = std::function<bool(int32_t count)>;

  // Picks Qt's offscreen platform when there is no display, creates the Qt application and
  // puts LC_NUMERIC back to "C" (Qt switches the process locale; numbers are always C here).
  Application(int& argc, char** argv);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // The shell of this process, or nullptr before it exists.
  static Application* instance();
  QApplication& qt() { return *app_; }
  int exec() { return QApplication::exec(); }
  // True on the offscreen or minimal platform: nobody can see or answer a window.
  static bool isHeadless();

  int addIdleHandler(IdleHandler handler);
  void removeIdleHandler(int id);

  // Qt's own texts (the buttons of message boxes, file dialogs, context menus) in a language
  // given by its two-letter code ("de", "fr"), from Qt's translations (qtbase_<code>.qm); any
  // other code, or one without a translation, leaves them English. Called again at every change
  // of the program's language. False when the code has no translation here.
  bool setQtLanguage(const std::string& code);

  // A repeating timer of `ms` milliseconds whose callback runs on the window thread; the id is
  // never 0. killTimer with an unknown id does nothing.
  int setTimer(uint32_t ms, std::function<void()> callback);
  void killTimer(int id);

 private:
  struct Idle;
  struct Timers;
  std::unique_ptr<QApplication> app_;
  std::unique_ptr<Idle> idle_;
  std::unique_ptr<Timers> timers_;
  std::unique_ptr<QTranslator> qtTranslator_;  // installed while a language other than English is set
};

}  // namespace platform::ui
