// Tellamire: switches selected messages of Kestrova's configuration on and off.
#include <QCoreApplication>

#include "activation_app.h"
#include "platform/ui/application.h"

int main(int argc, char** argv) {
  platform::ui::Application shell(argc, argv);
  QCoreApplication::setApplicationName(QStringLiteral("Tellamire"));
  activate::CActivationApp app;
  return app.Run(CIniFile(activate::CActivationApp::SettingsFile()));
}
