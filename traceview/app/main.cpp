// Kivo: the trace viewer's program.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <string>
#include <vector>

#include "kivo_application.h"
#include "kivo_texts.h"
#include "platform/ui/application.h"

namespace {

// SIGTERM and SIGINT reach the window thread through this pipe: the handler only writes a byte.
int terminatePipe[2] = {-1, -1};

void onTerminate(int) {
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(terminatePipe[1], &byte, 1);
}

void installTerminateHandler() {
  ::signal(SIGPIPE, SIG_IGN);
  if (::pipe2(terminatePipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
  struct sigaction action {};
  action.sa_handler = onTerminate;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  platform::ui::Application shell(argc, argv);
  QCoreApplication::setApplicationName(QString::fromLatin1(kivo::kTitle));
  // The program ends when its main window closes, not when a message box was the last window.
  shell.qt().setQuitOnLastWindowClosed(false);
  kivo::loadKivoStrings();

  kivo::KivoApplication app(CKivoApp::GetProfilePath());
  installTerminateHandler();
  QSocketNotifier terminateNotifier(terminatePipe[0], QSocketNotifier::Read);
  QObject::connect(&terminateNotifier, &QSocketNotifier::activated, [&app] {
    char bytes[16];
    while (::read(terminatePipe[0], bytes, sizeof bytes) > 0) {
    }
    // The end of the session: closes without asking and leaves the exit dump.
    app.CloseInOrder();
  });

  // Qt has taken its own options out of argv.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (app.InitInstance(arguments)) shell.exec();
  return app.ExitInstance();
}
