// Kivo's application object with its windows: start-up in the order the program always took
// (user-trace merge, settings, the mask from the command line, document, frame and view, user
// traces), the window-message endpoint titled "Kivo" through which other programs trace by
// window messages, the application's own commands and the orderly end. Window thread only.
#pragma once

#include <QSocketNotifier>

#include <memory>
#include <string>
#include <vector>

#include "appservices/app_services.h"
#include "kivo_dialogs.h"
#include "platform/window_endpoint.h"
#include "traceview/kivo_app.h"
#include "traceview/kivo_doc.h"

namespace kivo {

class CMainFrame;

inline constexpr char kTitle[] = "Kivo";

class KivoApplication : public CKivoApp {
 public:
  // The settings file at profilePath; the program passes GetProfilePath().
  explicit KivoApplication(std::string profilePath);
  ~KivoApplication() override;

  // Builds and shows the main window; the arguments are the command line (without the program).
  bool InitInstance(const std::vector<std::string>& arguments, bool show = true);
  // Stores the window rectangle; the exit code.
  int ExitInstance();
  // SIGTERM: the main window closes without asking, leaving its exit dump.
  void CloseInOrder();

  void UpdateUserMenu() override;
  // The about box of the services server ("<program>.EXE", "#103!"). A server that is not
  // registered, or whose module is gone, is said with how to register it; other failures show
  // nothing.
  void OnAppAbout();
  // The services server OnAppAbout creates; the real one through COM by default.
  void setServicesFactory(appservices::AppServicesFactory factory) { servicesFactory_ = std::move(factory); }
  void OnSerialData();
  // "Automatic On Top", "Timestamps" and "Format XML": toggled and saved.
  void OnToggle(uint32_t command);

  CKivoDoc& document() { return *document_; }
  CMainFrame& frame() { return *frame_; }
  QtKivoDialogs& dialogs() { return dialogs_; }
  bool hasWindow() const { return frame_ != nullptr; }

 private:
  void listenForWindowMessages();

  QtKivoDialogs dialogs_;
  std::unique_ptr<CKivoDoc> document_;
  std::unique_ptr<CMainFrame> frame_;
  appservices::AppServicesFactory servicesFactory_ = appservices::CreateAppServices;
  platform::WindowEndpoint endpoint_;
  std::unique_ptr<QSocketNotifier> endpointNotifier_;
};

}  // namespace kivo
