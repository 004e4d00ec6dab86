#include "kestrova_app.h"

#include <QApplication>
#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include "commlib/timer_token.h"
#include "core/config_reference.h"
#include "core/sorvane.h"
#include "core/string_ids.h"
#include "core/table_text.h"
#include "foundation/crash_handler.h"
#include "kestrova_dde_server.h"
#include "foundation/profile.h"
#include "iolib/pendra32.h"
#include "platform/string_table.h"
#include "platform/ui/application.h"
#include "platform/ui/message_box.h"
#include "setup_commands.h"
#include "ui_texts.h"
#include "version_check.h"

namespace kestrova {
namespace {

constexpr char kServiceName[] = "Kestrova";
constexpr char kTitle[] = "Kestrova";
// How long a second start waits for the first to answer before it ends anyway.
constexpr int kActivateWaitMs = 2000;
// The single-instance name taken by a program of another user: no copy of ours runs, but this
// one cannot run under that name either.
constexpr UiText kNameHeldByOtherUser{
    "Kestrova cannot start: the name of its window \"%s\" is held by process %d of another user (user id %u).",
    "Kestrova kann nicht starten: Den Namen seines Fensters \"%s\" hält der Prozess %d eines anderen Benutzers "
    "(Benutzerkennung %u).",
    "Kestrova ne peut pas démarrer : le nom de sa fenêtre « %s » est détenu par le processus %d d’un autre "
    "utilisateur (identifiant %u)."};

}  // namespace

CKestrovaApp::CKestrovaApp() : checkTimer_(TimerStartToken(kFirstCheckMs)) {}

CKestrovaApp::~CKestrovaApp() {
  ddeNotifier_.reset();
  if (ddeServer_) ddeServer_->Shutdown();
}

uint16_t CKestrovaApp::StringLanguageOf(int index) {
  if (index < 0 || index > core::kLanguageCount) return platform::strings().language();
  return core::StringTableLanguage(static_cast<uint16_t>(core::kLanguageTable[index].locale & 0xFFFF));
}

bool CKestrovaApp::InitInstance(const std::vector<std::string>& arguments) {
  commandLine_.ParseCommandLine(arguments);
  if (!checkSingleInstance()) return false;
  if (!checkLibraryVersion()) return false;
  files_ = core::LocateConfigFiles(commandLine_.instanceName);
  language_ = CProfile(files_.configFile.c_str()).GetInt("Settings", core::kLanguageKey, core::kDefaultLanguage);
  applyLanguage(language_);
  rights_.LoadRights(files_.configFile);
  if (!createDdeService()) return false;
  createMainWindow();
  if (document_->settings().AutoActivate != 0) document_->Activate();
  // After the activation, which empties the log: the file that was read, or why it was not.
  document_->LogConfigurationRead(false);
  frame_->UpdateCommandUi();
  showMainWindow();
  startTimers();
  return true;
}

// A second start with the same instance name finds the first by its window class, asks it to
// come to the front and ends. Taking the name is atomic, so two starts at once cannot both run.
// A name held by a program of another user is no running copy: that start fails, and says so.
bool CKestrovaApp::checkSingleInstance() {
  if (endpoint_.listen(commandLine_.windowClass)) {
    endpointNotifier_ = std::make_unique<QSocketNotifier>(endpoint_.fd(), QSocketNotifier::Read);
    QObject::connect(endpointNotifier_.get(), &QSocketNotifier::activated,
                     [this] { endpoint_.serve([this](const WindowMessage& m) { return onWindowMessage(m); }); });
    return true;
  }
  WindowMessage activate;
  activate.message = kWmActivate;
  activate.wParam = 1;
  platform::SendFailure failure;
  if (!WindowEndpoint::send(commandLine_.windowClass, activate, kActivateWaitMs, &failure) &&
      failure.kind == platform::SendFailure::Kind::kOtherUser) {
    prompt_.showMessage(core::formatTable(uiText1252(kNameHeldByOtherUser),
                                          {commandLine_.windowClass, static_cast<int32_t>(failure.owner.pid),
                                           static_cast<uint32_t>(failure.owner.uid)}),
                        core::UserPrompt::kIconError);
    failedToStart_ = true;
  }
  return false;
}

bool CKestrovaApp::checkLibraryVersion() {
  const std::string path = VeskLibraryPath();
  const std::string mismatch = LibraryVersionMismatch(path, VeskLibraryVersion(), kMinimumVeskVersion);
  if (mismatch.empty()) return true;
  prompt_.showMessage(mismatch, core::UserPrompt::kIconError);
  failedToStart_ = true;
  return false;
}

bool CKestrovaApp::createDdeService() {
  // The topic "Signal" hands its lines to the document, which exists from a later step on.
  ddeServer_ = std::make_unique<CKestrovaDdeServer>([this](const std::string& text) {
    if (document_) document_->OnDdeSignal(text);
  });
  uint32_t instance = 0;
  if (!ddeServer_->Create(kServiceName, kDdeInitFlags, &instance)) {
    ddeServer_.reset();
    prompt_.showMessage(core::tableText(core::strings::kDdeFailed), core::UserPrompt::kIconError);
    failedToStart_ = true;
    return false;
  }
  // Transactions are answered on the window thread, whenever its loop finds work for them.
  ddeNotifier_ = std::make_unique<QSocketNotifier>(ddeServer_->pumpFd(), QSocketNotifier::Read);
  QObject::connect(ddeNotifier_.get(), &QSocketNotifier::activated, [this] { ddeServer_->Pump(0); });
  return true;
}

void CKestrovaApp::createMainWindow() {
  document_ = std::make_unique<core::CKestrovaDoc>(files_, prompt_);
  // The paging server is called from a thread of its own, whose answers come back here.
  document_->StartThreads();
  pagingNotifier_ = std::make_unique<QSocketNotifier>(document_->pagingResultFd(), QSocketNotifier::Read);
  QObject::connect(pagingNotifier_.get(), &QSocketNotifier::activated, [this] { document_->DeliverPagingResults(); });
  frame_ = std::make_unique<CMainFrame>(*document_, *this, commandLine_.windowClass);
  prompt_.setParent(frame_.get());
  document_->OnNewDocument();
  std::string title = kTitle;
  if (!commandLine_.instanceName.empty()) title += " - " + commandLine_.instanceName;
  frame_->setWindowTitle(QString::fromStdString(title));
  frame_->UpdateCommandUi();
}

void CKestrovaApp::showMainWindow() {
  switch (commandLine_.showCommand) {
    case kShowHide: break;
    case kShowMinimized: frame_->showMinimized(); break;
    case kShowMinNoActive:
      frame_->setAttribute(Qt::WA_ShowWithoutActivating);
      frame_->showMinimized();
      break;
    case kShowMaximized: frame_->showMaximized(); break;
    default: frame_->show(); break;
  }
}

void CKestrovaApp::startTimers() {
  auto* shell = platform::ui::Application::instance();
  if (shell != nullptr) {
    idleHandler_ = shell->addIdleHandler([this](int32_t count) { return OnIdle(count); });
    // Pendra32 ends impulses and filters inputs on the thread that loaded it.
    pendraTimer_ = shell->setTimer(PENDRA_TIMER_PERIOD_MS, [] { ImpulseTimerProc(nullptr, 0, 0, 0); });
  }
  pollTimer_ = TimerStartToken(kPollPeriodMs);
}

bool CKestrovaApp::OnIdle(int32_t count) {
  if (document_ == nullptr) return false;
  // Dispatch that used up its share of the window thread goes on here, once the events that
  // came meanwhile (signals, the window, DDE partners) have been handled.
  if (document_->WorkYielded()) document_->ResumeWork();
  // A source that had more lines than one poll takes is read again as soon as dispatch has
  // worked off what it read (a burst goes at the paging server's pace), else every 100 ms.
  const bool backlogDue = sourcesBacklogged_ && document_->DispatchIdle();
  if (pollTimer_ != 0 && (backlogDue || TimerTimeout(pollTimer_) != 0)) {
    sourcesBacklogged_ = document_->IsActive() && document_->PollSources();
    pollTimer_ = TimerStartToken(kPollPeriodMs);
  }
  document_->ReloadWhenSettled();
  if (checkTimer_ != 0 && TimerTimeout(checkTimer_) != 0) {
    document_->CheckConfiguration();
    if (document_->IsActive()) document_->PostPagingCommand(core::kCheckCommand);
    checkTimer_ = TimerStartToken(kCheckPeriodMs);
  }
  if (frame_) frame_->UpdateCommandUi();
  // While a source has more and dispatch keeps up (lines that match nothing, say), idle goes on
  // at once: reading a big file 100 lines per timer tick would take hours. So it does while
  // dispatch waits for its next share.
  return count == 0 || document_->WorkYielded() || (sourcesBacklogged_ && document_->DispatchIdle());
}

int CKestrovaApp::ExitInstance() {
  if (auto* shell = platform::ui::Application::instance()) {
    shell->removeIdleHandler(idleHandler_);
    shell->killTimer(pendraTimer_);
  }
  idleHandler_ = 0;
  pendraTimer_ = 0;
  prompt_.setParent(nullptr);
  // The window is gone: a new start of this instance may run from now on.
  endpointNotifier_.reset();
  endpoint_.close();
  frame_.reset();     // the view's timer goes with it
  pagingNotifier_.reset();
  // Deactivates (closes every source and output) and sends what is packed while document_ still
  // reaches the document: a line handed in through the topic "Signal" meanwhile goes out too.
  if (document_) document_->Shutdown();
  document_.reset();
  rights_.Reset();
  if (crashHandler_ != nullptr) crashHandler_->CancelExitDump();
  return 0;
}

void CKestrovaApp::CloseInOrder() {
  if (frame_) {
    frame_->CloseWithoutAsking();
  } else {
    QCoreApplication::quit();
  }
}

void CKestrovaApp::ReloadConfiguration() {
  if (!document_) return;
  document_->ReloadIfChanged(true);
  if (frame_) frame_->UpdateCommandUi();
}

bool CKestrovaApp::CheckRight(int right) { return rights_.CheckRight(right); }

void CKestrovaApp::SetupPassword() {
  if (!rights_.SetupPassword()) return;
  if (!document_) {
    rights_.StoreRights(files_.configFile);
    return;
  }
  // The password is in force whether or not the file takes it: a password that is gone at the
  // next start leaves the gateway unprotected, so a failed write is said as the setup says it.
  if (!document_->WriteOwn([this] { return rights_.StoreRights(files_.configFile); }))
    ReportConfigNotWritten(*document_);
}

void CKestrovaApp::OnFrameClosed() { QCoreApplication::quit(); }

int64_t CKestrovaApp::onWindowMessage(const WindowMessage& message) {
  switch (message.message) {
    case kWmActivate:
      bringToFront();
      return 0;
    case kWmClose:
      // Posted, as the close may ask for a password: the sender gets its answer at once.
      if (frame_) QTimer::singleShot(0, frame_.get(), [this] { frame_->close(); });
      return 0;
    default:
      return 0;
  }
}

void CKestrovaApp::bringToFront() {
  if (!frame_) return;
  // The window and, when a dialog of it is open (a password prompt), that dialog as well.
  for (QWidget* window : {static_cast<QWidget*>(frame_.get()), QApplication::activeModalWidget()}) {
    if (window == nullptr || (window != frame_.get() && !window->isVisible())) continue;
    if (window->isMinimized()) window->showNormal();
    window->raise();
    window->activateWindow();
  }
}

}  // namespace kestrova
