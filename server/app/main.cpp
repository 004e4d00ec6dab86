// Kestrova: the alarm-message server's program.
#include <malloc.h>
#include <signal.h>

#include <QCoreApplication>

#include <string>
#include <vector>

#include "foundation/crash_handler.h"
#include "foundation/trace_client.h"
#include "kestrova_app.h"
#include "platform/string_table.h"
#include "platform/ui/application.h"
#include "platform/ui/signal_relay.h"
#include "res/server_strings.h"

namespace {

// Built before the application and destroyed after it; its exit dump catches an end of the
// process that bypasses the orderly shut-down, which cancels it.
CCrashHandler theCrashHandler("Kestrova", true);

}  // namespace

int main(int argc, char** argv) {
  // Big buffers (mails, file reads) get pages of their own that go back to the system when
  // freed. glibc's default raises this threshold after the first such free, and a flood of big
  // mails on many connection threads then leaves every thread's heap at its high-water mark.
  ::mallopt(M_MMAP_THRESHOLD, 256 * 1024);
  TracePeerRefusals();  // processes of other users that DDE, COM or the window endpoint turned away
  platform::ui::Application shell(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Kestrova"));
  // The program ends when its main window closes, never because a message box was the last
  // window (the main window may start hidden).
  shell.qt().setQuitOnLastWindowClosed(false);
  res::loadServerStrings(platform::strings());

  kestrova::CKestrovaApp app;
  app.setCrashHandler(&theCrashHandler);

  // The relay also ignores SIGPIPE: a reader of the log mirror that went away must not end the
  // gateway (writes then fail with EPIPE).
  const platform::ui::SignalRelay relay({SIGTERM, SIGINT, SIGHUP}, [&app](int signal) {
    if (signal == SIGHUP) {
      // As daemons do: read the configuration again, as after a change of the file.
      app.ReloadConfiguration();
    } else {
      // The end of the session (SIGTERM) or Ctrl+C: the program closes in order, without
      // asking for the password.
      app.CloseInOrder();
    }
  });

  // Qt has taken its own options out of argv.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (app.InitInstance(arguments)) shell.exec();
  const int exitCode = app.ExitInstance();
  // A start that failed on an error says so to whoever started the program.
  return app.failedToStart() ? 1 : exitCode;
}
