// Kestrova: the alarm-message server's program.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <string>
#include <vector>

#include "foundation/crash_handler.h"
#include "foundation/trace_client.h"
#include "kestrova_app.h"
#include "platform/string_table.h"
#include "platform/ui/application.h"
#include "res/server_strings.h"

namespace {

// Built before the application and destroyed after it; its exit dump catches an end of the
// process that bypasses the orderly shut-down, which cancels it.
CCrashHandler theCrashHandler("Kestrova", true);

// SIGTERM reaches the window thread through this pipe: the handler only writes one byte.
int terminatePipe[2] = {-1, -1};

void onTerminate(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(terminatePipe[1], &byte, 1);
}

void installTerminateHandler() {
  if (::pipe2(terminatePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = onTerminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  TracePeerRefusals();  // processes of other users that DDE, COM or the window endpoint turned away
  platform::ui::Application shell(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Kestrova"));
  // The program ends when its main window closes, never because a message box was the last
  // window (the main window may start hidden).
  shell.qt().setQuitOnLastWindowClosed(false);
  res::loadServerStrings(platform::strings());

  kestrova::CKestrovaApp app;
  app.setCrashHandler(&theCrashHandler);

  installTerminateHandler();
  QSocketNotifier terminateNotifier(terminatePipe[0], QSocketNotifier::Read);
  QObject::connect(&terminateNotifier, &QSocketNotifier::activated, [&app] {
    char bytes[16];
    while (::read(terminatePipe[0], bytes, sizeof bytes) > 0) {
    }
    // The end of the session: the program closes in order, without asking for the password.
    app.CloseInOrder();
  });

  // Qt has taken its own options out of argv.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (app.InitInstance(arguments)) shell.exec();
  const int exitCode = app.ExitInstance();
  // A start that failed on an error says so to whoever started the program.
  return app.failedToStart() ? 1 : exitCode;
}
