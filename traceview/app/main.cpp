// Kivo: the trace viewer's program.
#include <signal.h>

#include <QCoreApplication>

#include <string>
#include <vector>

#include "foundation/trace_client.h"
#include "kivo_application.h"
#include "kivo_texts.h"
#include "platform/ui/application.h"
#include "platform/ui/signal_relay.h"

int main(int argc, char** argv) {
  TracePeerRefusals();  // processes of other users that the window endpoint turned away
  platform::ui::Application shell(argc, argv);
  QCoreApplication::setApplicationName(QString::fromLatin1(kivo::kTitle));
  // The program ends when its main window closes, not when a message box was the last window.
  shell.qt().setQuitOnLastWindowClosed(false);
  kivo::loadKivoStrings();

  kivo::KivoApplication app(CKivoApp::GetProfilePath());
  // The end of the session (SIGTERM) or Ctrl+C: closes without asking and leaves the exit dump.
  const platform::ui::SignalRelay relay({SIGTERM, SIGINT}, [&app](int) { app.CloseInOrder(); });

  // Qt has taken its own options out of argv.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  if (app.InitInstance(arguments)) shell.exec();
  return app.ExitInstance();
}
