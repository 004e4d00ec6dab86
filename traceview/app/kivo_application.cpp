#include "kivo_application.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <string_view>

#include "appservices/app_services.h"
#include "foundation/path_utils.h"
#include "main_frame.h"
#include "platform/com.h"
#include "platform/shell.h"
#include "platform/text.h"

namespace kivo {
namespace {

// Options of the X toolkit that take a value. Qt takes them out of the command line on X11; on
// other platforms (offscreen, Wayland) they stay, and "-geometry 800x600" would set the bits of
// user traces 6, 8 and 10.
constexpr std::string_view kToolkitOptions[] = {"-display", "-geometry", "-title", "-name", "-visual",
                                                "-qwindowgeometry", "-qwindowtitle", "-qwindowicon", "-platform",
                                                "-platformtheme", "-style", "-stylesheet", "-session"};

std::string joined(const std::vector<std::string>& arguments) {
  std::string line;
  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    std::string_view name = std::string_view(argument).substr(0, argument.find('='));
    if (name.starts_with("--")) name.remove_prefix(1);  // Qt takes "--geometry" as well
    const bool takesValue = std::find(std::begin(kToolkitOptions), std::end(kToolkitOptions), name) !=
                            std::end(kToolkitOptions);
    if (takesValue) {
      if (argument.find('=') == std::string::npos) ++i;  // the value is the next argument
      continue;
    }
    if (!line.empty()) line += ' ';
    line += argument;
  }
  return line;
}

// The program that registers the services server: beside Kivo when installed.
std::string registeringProgram() {
  const std::filesystem::path beside = std::filesystem::path(platform::programPath()).parent_path() / "appservices";
  return std::filesystem::exists(beside) ? platform::utf8ToCp1252(beside.string()) : "appservices";
}

}  // namespace

KivoApplication::KivoApplication(std::string profilePath) : CKivoApp(std::move(profilePath)) {
  onSettingsNotSaved = [this](const std::string& path) { dialogs_.SettingsNotSaved(path); };
}

KivoApplication::~KivoApplication() {
  endpointNotifier_.reset();
  endpoint_.close();
  frame_.reset();
}

bool KivoApplication::InitInstance(const std::vector<std::string>& arguments, bool show) {
  MergeTraceUsers(BesideProfilePath());
  LoadSettings();
  // Kept in memory only: the next save of the settings stores it.
  if (const auto mask = MaskFromCommandLine(joined(arguments))) settings().State = *mask;
  document_ = std::make_unique<CKivoDoc>(*this, dialogs_);
  frame_ = std::make_unique<CMainFrame>(*document_, *this);
  dialogs_.setParent(frame_.get());
  frame_->setWindowTitle(QString::fromLatin1(kTitle));
  document_->OnNewDocument();
  LoadTraceUsers();
  frame_->UpdateCommandUi();
  listenForWindowMessages();
  if (show) frame_->show();
  return true;
}

// Other programs find the window by its title and send it trace messages; a second viewer
// cannot take the name and simply gets none.
void KivoApplication::listenForWindowMessages() {
  if (!endpoint_.listen(kTitle)) return;
  endpointNotifier_ = std::make_unique<QSocketNotifier>(endpoint_.fd(), QSocketNotifier::Read);
  QObject::connect(endpointNotifier_.get(), &QSocketNotifier::activated, [this] {
    endpoint_.serve([this](const platform::WindowMessage& message) {
      return frame_ ? frame_->OnWindowMessage(message) : int64_t{0};
    });
  });
}

int KivoApplication::ExitInstance() {
  if (frame_) SaveWindowRect();
  endpointNotifier_.reset();
  endpoint_.close();
  return 0;
}

void KivoApplication::CloseInOrder() {
  if (frame_) frame_->CloseWithoutAsking();
}

void KivoApplication::UpdateUserMenu() {
  if (frame_) frame_->UpdateUserMenu();
}

void KivoApplication::OnAppAbout() {
  const std::string program = GetFileTitleFromPath(platform::programPath()) + ".EXE";
  try {
    appservices::CallAppServices(servicesFactory_, [&](appservices::IAppServices& services) {
      return services.ShowAbout(program, "#103!");
    });
  } catch (const platform::ComError& error) {
    // A server that is not there (never registered, or registered where an upgrade removed it)
    // is said, with how to mend it: a menu command that silently does nothing looks broken. Any
    // other failure is the server's own business and is dropped. The notice is shown from the
    // event loop, as every notice of Kivo's.
    if (error.Error() == platform::REGDB_E_CLASSNOTREG || error.Error() == appservices::E_MODULE_NOT_FOUND) {
      dialogs_.ServicesMissing(registeringProgram());
    }
  } catch (const std::exception&) {
    // Whatever else went wrong on the way, there is no about box; nothing else depends on it.
  }
}

void KivoApplication::OnSerialData() {
  SerialDataOptions options = settings().serialData;
  if (!dialogs_.SerialData(options)) return;
  settings().serialData = options;
  SaveSerialData();
}

void KivoApplication::OnToggle(uint32_t command) {
  KivoSettings& s = settings();
  switch (command) {
    case ID_AUTO_ON_TOP: s.AutoOnTop = !s.AutoOnTop; break;
    case ID_TIMESTAMPS: s.ShowTimeStamps = !s.ShowTimeStamps; break;
    case ID_FORMAT_XML: s.FormatXML = !s.FormatXML; break;
    default: return;
  }
  SaveSettings();
}

}  // namespace kivo
