// Kestrova's application object: start-up in order (command line, single instance, library
// version, configuration files, language, rights, DDE service, document and main window,
// AutoActivate, timers), the idle processing that drives the source poll (100 ms) and the
// configuration check (60 s, first after about one second), and the orderly end.
// One per process, created by main() on the window thread, which owns it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app_prompt.h"
#include "appservices/app_services.h"
#include "command_line.h"
#include "core/kestrova_doc.h"
#include "core/language.h"
#include "core/rights.h"
#include "main_frame.h"
#include "platform/window_endpoint.h"

class CCrashHandler;
class CDDEServer;
class QSocketNotifier;

namespace kestrova {

using platform::kWmActivate;
using platform::kWmClose;
using platform::WindowEndpoint;
using platform::WindowMessage;

class CKestrovaApp : public FrameCommands {
 public:
  // The help's two messages: no program to view HTML, the help file is missing.
  static constexpr uint32_t kNoHtmlViewer = 4119;
  static constexpr uint32_t kHelpFileMissing = 4120;
  // The services server is not registered (or its module is gone), and how to register it.
  static constexpr uint32_t kServicesNotRegistered = 4123;
  static constexpr uint32_t kPollPeriodMs = 100;
  static constexpr uint32_t kCheckPeriodMs = 60000;
  static constexpr uint32_t kFirstCheckMs = 1000;
  static constexpr uint32_t kDdeInitFlags = 0x180000;  // no registration notices

  // The check timer starts now, so the first configuration check comes about 1 s after start.
  CKestrovaApp();
  // Unregisters the DDE service.
  ~CKestrovaApp() override;
  CKestrovaApp(const CKestrovaApp&) = delete;
  CKestrovaApp& operator=(const CKestrovaApp&) = delete;

  // The crash handler whose exit dump the orderly end cancels.
  void setCrashHandler(CCrashHandler* handler) { crashHandler_ = handler; }

  // Start-up with the program's arguments (after the program name). False ends the program:
  // another instance runs (it was asked to come to the front), a program of another user holds
  // the instance's window name, the communication library is too old (string 1034), or the DDE
  // service cannot be created (string 3).
  bool InitInstance(const std::vector<std::string>& arguments);
  // One idle pass: dispatch's next share when it used up its last, the source poll and the
  // configuration check when their timers ended, then the command states. True asks for another
  // pass before the thread waits.
  bool OnIdle(int32_t count);
  // The orderly end after the main window has closed: frame, then document (deactivated),
  // rights; the crash handler's exit dump is cancelled. Returns the exit code.
  int ExitInstance();
  // The end of the session (SIGTERM, SIGINT): closes the main window without asking for the
  // password.
  void CloseInOrder();
  // SIGHUP: reads the configuration again through the path of a changed file, also when its
  // time has not changed. At once: the operator asks for it, unlike the periodic check, which
  // waits for a file still being written to settle.
  void ReloadConfiguration();
  // True when start-up ended on an error (window name held by another user, library version,
  // DDE service) rather than because another instance runs: the program then ends with a
  // non-zero exit code.
  bool failedToStart() const { return failedToStart_; }

  core::CKestrovaDoc* GetDocument() { return document_.get(); }
  CMainFrame* mainFrame() { return frame_.get(); }
  const CMessageCommandLineInfo& commandLine() const { return commandLine_; }
  // The token of the source poll's timer; 0 before start-up has finished.
  uint32_t pollTimer() const { return pollTimer_; }
  const core::ConfigFiles& files() const { return files_; }
  int language() const { return language_; }
  AppPrompt& prompt() { return prompt_; }
  const core::KestrovaRightsKeeper& rights() const { return rights_; }

  // FrameCommands
  bool CheckRight(int right) override;
  void SetupPassword() override;
  void OnFrameClosed() override;
  bool OnAppCommand(uint32_t id) override;

  // The commands of the services server (kestrova_app_services.cpp). Each creates the server,
  // calls it and releases it; a COM error is dropped, except the two of the help that say why
  // no help can be shown (strings 4119, 4120) and a server that is not registered or whose
  // module is gone, which every command says with how to register it (string 4123).
  void OnSelectLanguage();
  void OnHelpIndex();
  void OnAppAbout();
  void OnDiagnostics();
  // Rebuilds the log view and the menu in the current language; the window keeps its place.
  bool RecreateMainView();
  void ReloadMainMenu(int menuId);
  // The services server the commands create; the real one through COM by default.
  void setServicesFactory(appservices::AppServicesFactory factory) { servicesFactory_ = std::move(factory); }
  const core::ThreadLanguage& threadLanguage() const { return threadLanguage_; }

  // The string-table language of a language index (0 German, 1 English, 2 French, English for
  // the other rows of the language table); the current language for an index outside it.
  static uint16_t StringLanguageOf(int index);

 private:
  bool checkSingleInstance();
  bool checkLibraryVersion();
  bool createDdeService();
  void createMainWindow();
  void showMainWindow();
  void startTimers();
  int64_t onWindowMessage(const WindowMessage& message);
  // SetThreadLanguage with index, and the string tables that speak its UI language.
  void applyLanguage(int index);
  void bringToFront();
  // Shows string 4123 when error says the services server is not there; true then.
  bool explainMissingServices(const platform::ComError& error);

  CMessageCommandLineInfo commandLine_;
  core::ConfigFiles files_;
  int language_ = 0;
  core::ThreadLanguage threadLanguage_ = core::DefaultThreadLanguage();
  appservices::AppServicesFactory servicesFactory_ = appservices::CreateAppServices;
  uint32_t pollTimer_ = 0;  // 0 until start-up has finished
  bool sourcesBacklogged_ = false;  // the last poll left lines in a source
  uint32_t checkTimer_ = 0;
  CCrashHandler* crashHandler_ = nullptr;
  bool failedToStart_ = false;

  // Destroyed last: the service outlives everything that might still answer a client.
  std::unique_ptr<CDDEServer> ddeServer_;
  std::unique_ptr<QSocketNotifier> ddeNotifier_;
  WindowEndpoint endpoint_;
  std::unique_ptr<QSocketNotifier> endpointNotifier_;
  AppPrompt prompt_;
  core::KestrovaRightsKeeper rights_{prompt_};
  // The document before the frame, whose view shows it.
  std::unique_ptr<core::CKestrovaDoc> document_;
  std::unique_ptr<CMainFrame> frame_;
  std::unique_ptr<QSocketNotifier> pagingNotifier_;
  int idleHandler_ = 0;
  int pendraTimer_ = 0;
};

}  // namespace kestrova
