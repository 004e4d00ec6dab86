// The entry point Pendra32 looks up by name in libpendra32ui.so.
#include <QApplication>
#include <QTreeWidget>

#include <cstdio>
#include <memory>

#include "dialog_host.h"
#include "platform/ui/application.h"
#include "services_dlg.h"

namespace {

// Without a display nobody can close the dialog: it is written to stderr and left without
// keeping changes.
int reportHeadless(pendra::ui::CServicesDlg& dialog) {
  std::fprintf(stderr, "[Pendra32] Einstellungen I/O-Services\n");
  QTreeWidget& list = dialog.list();
  for (int i = 0; i < list.topLevelItemCount(); ++i) {
    const QTreeWidgetItem& item = *list.topLevelItem(i);
    std::fprintf(stderr, "[Pendra32] %s\t%s\t%s\n", item.text(0).toUtf8().constData(),
                 item.text(1).toUtf8().constData(), item.text(2).toUtf8().constData());
  }
  std::fprintf(stderr, "[Pendra32] -> Abbrechen\n");
  return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int PendraUiRunServicesDialog(pendra::DialogHost* host,
                                                                                 HWND__* parent) {
  if (host == nullptr) return 0;
  // A program without a user interface of its own gets one for the time of the dialog.
  std::unique_ptr<platform::ui::Application> shell;
  int argc = 1;
  char name[] = "Pendra32";
  char* argv[] = {name, nullptr};
  if (QApplication::instance() == nullptr) {
    shell = std::make_unique<platform::ui::Application>(argc, argv);
    // The dialogs speak German only: Qt's buttons and file dialogs as well. In a program with
    // a user interface of its own, that program's choice stands.
    shell->setQtLanguage("de");
  }
  pendra::ui::CServicesDlg dialog(*host, reinterpret_cast<QWidget*>(parent));
  if (platform::ui::Application::isHeadless()) return reportHeadless(dialog);
  return dialog.exec() == QDialog::Accepted ? 1 : 0;
}
