// Kestrova's commands that the services server carries out: the language choice and what a
// change of language rebuilds, the help, the about box and the diagnostics window.
#include <QApplication>
#include <QGuiApplication>

#include <filesystem>

#include "core/config_reference.h"
#include "foundation/profile.h"
#include "kestrova_app.h"
#include "kestrova_view.h"
#include "platform/shell.h"
#include "platform/string_table.h"
#include "platform/table_text.h"
#include "platform/text.h"
#include "platform/ui/application.h"
#include "setup_commands.h"

namespace kestrova {
namespace {

using appservices::IAppServices;
using platform::HRESULT;

// What Kestrova offers the language choice; its meaning is the server's.
constexpr int32_t kLanguageFlags = 7;
// The menu resource of the main window.
constexpr int kMainMenu = 2;

// The program that registers the services server: beside Kestrova when installed.
std::string registeringProgram() {
  const std::filesystem::path beside = std::filesystem::path(platform::programPath()).parent_path() / "appservices";
  return std::filesystem::exists(beside) ? platform::utf8ToCp1252(beside.string()) : "appservices";
}

// The wait cursor while a command runs.
class WaitCursor {
 public:
  WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
  ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
  WaitCursor(const WaitCursor&) = delete;
  WaitCursor& operator=(const WaitCursor&) = delete;
};

// Qt's own texts (message-box buttons, file dialogs) in the language of our string tables, so
// that a dialog does not mix two languages.
const char* qtLanguageOf(platform::StringTable::LanguageId language) {
  switch (language) {
    case platform::StringTable::kGerman: return "de";
    case platform::StringTable::kFrench: return "fr";
    default: return "en";
  }
}

}  // namespace

void CKestrovaApp::applyLanguage(int index) {
  core::SetThreadLanguage(index, threadLanguage_);
  platform::strings().setLanguage(core::StringTableLanguage(threadLanguage_.uiLanguage));
  if (auto* shell = platform::ui::Application::instance()) {
    shell->setQtLanguage(qtLanguageOf(platform::strings().language()));
  }
}

bool CKestrovaApp::OnAppCommand(uint32_t id) {
  switch (id) {
    case ID_SELECT_LANGUAGE: OnSelectLanguage(); return true;
    case ID_HELP_INDEX: OnHelpIndex(); return true;
    case ID_APP_ABOUT: OnAppAbout(); return true;
    case ID_DIAGNOSTICS: OnDiagnostics(); return true;
    default: return false;
  }
}

bool CKestrovaApp::explainMissingServices(const platform::ComError& error) {
  // A server that is not there (never registered, or registered where an upgrade removed it) is
  // said, with how to mend it: four commands that silently do nothing look broken. Any other
  // failure is the server's own business and is dropped.
  if (error.Error() != platform::REGDB_E_CLASSNOTREG && error.Error() != appservices::E_MODULE_NOT_FOUND) return false;
  prompt_.showMessage(platform::tableText(kServicesNotRegistered, registeringProgram()), core::UserPrompt::kIconError);
  return true;
}

void CKestrovaApp::OnSelectLanguage() {
  int32_t chosen = language_;
  try {
    appservices::CallAppServices(servicesFactory_, [&](IAppServices& services) {
      return services.SelectLanguage(language_, kLanguageFlags, chosen);
    });
  } catch (const platform::ComError& error) {
    explainMissingServices(error);
    return;
  }
  if (chosen == language_) return;
  language_ = chosen;
  applyLanguage(chosen);
  RecreateMainView();
  ReloadMainMenu(kMainMenu);
  if (frame_) frame_->SetPaneTips();
  const auto write = [&] { return CProfile(files_.configFile.c_str()).WriteInt("Settings", core::kLanguageKey, chosen); };
  if (!document_) {
    write();
    return;
  }
  // Our own write: the configuration check must not take it for a change to read again, nor
  // miss a change another program made before it.
  if (!document_->WriteOwn(write)) ReportConfigNotWritten(*document_);
}

bool CKestrovaApp::RecreateMainView() {
  if (!frame_ || !document_) return false;
  const QRect geometry = frame_->geometry();
  const bool recreated = frame_->RecreateView();
  frame_->setGeometry(geometry);
  return recreated;
}

void CKestrovaApp::ReloadMainMenu(int) {
  if (frame_) frame_->ReloadMenu();
}

void CKestrovaApp::OnHelpIndex() {
  const WaitCursor wait;
  const std::string helpFile = CProfile(files_.configFile.c_str()).GetString("Settings", core::kHelpIndexKey, core::kDefaultHelpIndex);
  try {
    appservices::CallAppServices(servicesFactory_, [&](IAppServices& services) { return services.ShowHelp(helpFile); });
  } catch (const platform::ComError& error) {
    if (explainMissingServices(error)) return;
    if (error.Error() == appservices::E_NOTIMPL) {
      prompt_.showMessage(platform::strings().load(kNoHtmlViewer), core::UserPrompt::kIconError);
    } else if (error.Error() == platform::E_INVALIDARG) {
      prompt_.showMessage(platform::strings().load(kHelpFileMissing), core::UserPrompt::kIconError);
    }
  }
}

void CKestrovaApp::OnAppAbout() {
  const std::string program =
      platform::utf8ToCp1252(std::filesystem::path(platform::programPath()).replace_extension(".EXE").string());
  try {
    appservices::CallAppServices(servicesFactory_,
                                 [&](IAppServices& services) { return services.ShowAbout(program, ""); });
  } catch (const platform::ComError& error) {
    explainMissingServices(error);
  }
}

void CKestrovaApp::OnDiagnostics() {
  try {
    appservices::CallAppServices(servicesFactory_, [](IAppServices& services) { return services.ShowDiagnostics(""); });
  } catch (const platform::ComError& error) {
    explainMissingServices(error);
  }
}

}  // namespace kestrova
