// Kestrova: the alarm-message server's program.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <string>
#include <vector>

#include "foundation/crash_handler.h"
#include "kestrova_app.h"
#include "platform/string_table.h"
#include "platform/ui/application.h"
#include "res/server_strings.h"

namespace {

// Built before the application and destroyed after it; its exit dump catches an end of the
// process that bypasses the orderly shut-down, which cancels it.
CCrashHandler theCrashHandler("Kestrova", true);

// SIGTERM, SIGINT and SIGHUP reach the window thread through this pipe: the handler only writes
// the signal's number as one byte.
int signalPipe[2] = {-1, -1};

void onSignal(int signal) {
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

void installSignalHandlers() {
  // A reader of the log mirror that went away must not end the gateway: writes then fail with
  // EPIPE, and every socket send already uses MSG_NOSIGNAL.
  ::signal(SIGPIPE, SIG_IGN);
  if (::pipe2(signalPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (const int signal : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  platform::ui::Application shell(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Kestrova"));
  // The program ends when its main window closes, never because a message box was the last
  // window (the main window may start hidden).
  shell.qt().setQuitOnLastWindowClosed(false);
  res::loadServerStrings(platform::strings());

  kestrova::CKestrovaApp app;
  app.setCrashHandler(&theCrashHandler);

  installSignalHandlers();
  QSocketNotifier signalNotifier(signalPipe[0], QSocketNotifier::Read);
  QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&app] {
    char bytes[16];
    ssize_t count;
    while ((count = ::read(signalPipe[0], bytes, sizeof bytes)) > 0) {
      for (ssize_t i = 0; i < count; ++i) {
        if (bytes[i] == SIGHUP) {
          // As daemons do: read the configuration again, as after a change of the file.
          app.ReloadConfiguration();
        } else {
          // The end of the session (SIGTERM) or Ctrl+C: the program closes in order, without
          // asking for the password.
          app.CloseInOrder();
        }
      }
    }
  });

  // Qt has taken its own options out of argv.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (app.InitInstance(arguments)) shell.exec();
  const int exitCode = app.ExitInstance();
  // A start that failed on an error says so to whoever started the program.
  return app.failedToStart() ? 1 : exitCode;
}
