// The services interface through COM, the stand-in's dialogs answered by the test, its help
// errors, what its diagnostics find, and the registering program.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDialog>
#include <QListWidget>
#include <QPlainTextEdit>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "appservices/app_services.h"
#include "appservices/diagnostics.h"
#include "appservices/stand_in.h"
#include "platform/com.h"
#include "platform/pseudo_terminal.h"
#include "platform/registry.h"
#include "platform/shell_open.h"
#include "platform/testing/run_program.h"
#include "platform/ui/test_shell_environment.h"
#include "platform/unique_fd.h"

namespace appservices {
namespace {

namespace fs = std::filesystem;
using platform::HRESULT;

// Prepares the process for every test: a registry file of its own, and a locale that makes
// userLanguage choose English, which the expected captions rely on.
class Environment : public platform::ui::TestShellEnvironment {
 public:
  Environment() : TestShellEnvironment("appservices_tests") {}
  void SetUp() override {
    // The process id keeps concurrent test runs from sharing one registry file.
    const std::string registry = "/tmp/appservices_tests_" + std::to_string(::getpid()) + "_registry.cfg";
    ::setenv("QUILLANE_REGISTRY", registry.c_str(), 1);
    ::setenv("LANG", "C", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    // The variables are set before the base SetUp, so anything it starts already sees them.
    TestShellEnvironment::SetUp();
  }
  void TearDown() override {
    TestShellEnvironment::TearDown();
    // Removed only after the base teardown, which may still use the registry.
    std::remove(std::getenv("QUILLANE_REGISTRY"));
  }
};
// gtest takes ownership of the environment and runs its SetUp before the first test.
const auto* const environment = ::testing::AddGlobalTestEnvironment(new Environment);

using platform::testing::runProgram;

std::string classKey() { return std::string(platform::kClassesRoot) + "\\CLSID\\" + IAppServices::CLSID.toString(); }

// Registers the module for one test and unregisters it afterwards, so tests outside this fixture
// find the class unregistered.
class RegisteredModule : public ::testing::Test {
 protected:
  RegisteredModule() { EXPECT_TRUE(platform::registerInprocServer(IAppServices::CLSID, "services", APPSERVICES_MODULE)); }
  ~RegisteredModule() override { platform::unregisterClass(IAppServices::CLSID); }
};

TEST_F(RegisteredModule, TheModuleServesTheInterfaceThroughCom) {
  std::unique_ptr<IAppServices> services;
  // Creation goes through the registry entry made by the fixture.
  ASSERT_EQ(CreateAppServices(services), platform::S_OK);
  ASSERT_NE(services, nullptr);
  // Without a display the choice is cancelled: the current index comes back.
  int32_t chosen = -5;
  // On the offscreen platform run rejects at once, so chosen is reset to the current index 2 and
  // the preset -5 is overwritten.
  EXPECT_EQ(services->SelectLanguage(2, 7, chosen), platform::S_OK);
  EXPECT_EQ(chosen, 2);
  // A text starting with '#' is left out of the about box; the call still succeeds.
  EXPECT_EQ(services->ShowAbout("/opt/Quillane/Bin/Kivo.EXE", "#103!"), platform::S_OK);
  EXPECT_EQ(services->ShowHelp("/nowhere/Index.htm"), platform::E_INVALIDARG);

  // The same object as a client reaches it by dispatch id: a wrong call is refused, not run.
  std::unique_ptr<platform::ComObject> object;
  ASSERT_EQ(platform::createInstance(IAppServices::CLSID, IAppServices::kClassContext, object), platform::S_OK);
  platform::Variant result;
  const platform::Variant one[] = {platform::Variant(1)};
  const platform::Variant texts[] = {platform::Variant("a"), platform::Variant("b")};
  // A single argument is expected to be refused for its count, and two strings for their type.
  EXPECT_EQ(object->Invoke(IAppServices::kSelectLanguageDispid, one, result), platform::DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(object->Invoke(IAppServices::kSelectLanguageDispid, texts, result), platform::DISP_E_TYPEMISMATCH);
  // Dispatch id 8 is expected to match no member.
  EXPECT_EQ(object->Invoke(8, one, result), platform::DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(object->QueryInterface(IAppServices::IID), platform::S_OK);
}

TEST(CallAppServices, RaisesTheCreationsErrorAndEPointerForAServerWithoutTheInterface) {
  // Unregistered first so that CreateAppServices fails; that failure is expected to arrive as a
  // ComError carrying REGDB_E_CLASSNOTREG.
  platform::unregisterClass(IAppServices::CLSID);
  struct Case {
    AppServicesFactory factory;
    HRESULT raised;
  } cases[] = {
      {CreateAppServices, platform::REGDB_E_CLASSNOTREG},
      {[](std::unique_ptr<IAppServices>&) { return platform::S_OK; }, platform::E_POINTER},
  };
  // The second factory reports success but leaves the pointer empty, which is expected to raise
  // E_POINTER. In both cases the callback must never run.
  for (const Case& c : cases) {
    bool called = false;
    try {
      CallAppServices(c.factory, [&](IAppServices&) {
        called = true;
        return platform::S_OK;
      });
      ADD_FAILURE() << "no error raised";
    } catch (const platform::ComError& error) {
      EXPECT_EQ(error.Error(), c.raised);
    }
    EXPECT_FALSE(called);
  }
}

// A stand-in whose dialogs the test answers.
struct AnsweredStandIn {
  // The runner lambda captures this, so the object must stay where it was built: a copy or move
  // would leave the lambda writing into the old shown vector.
  explicit AnsweredStandIn(std::function<int(QDialog&)> answer) {
    Options options;
    options.runDialog = [this, answer](QDialog& dialog) {
      shown.push_back(dialog.windowTitle().toStdString());
      return answer(dialog);
    };
    standIn = std::make_unique<StandIn>(std::move(options));
  }
  // Window titles in the order the dialogs were run.
  std::vector<std::string> shown;
  std::unique_ptr<StandIn> standIn;
};

TEST(StandIn, TheLanguageChoiceOffersTheTenLanguagesInTheCallersLanguage) {
  int offered = 0, preselected = -1;
  AnsweredStandIn accepting([&](QDialog& dialog) {
    auto* list = dialog.findChild<QListWidget*>(QStringLiteral("Languages"));
    offered = list->count();
    preselected = list->currentRow();
    // Row 2 is selected before accepting, so 2 is what the call must return.
    list->setCurrentRow(2);
    return int(QDialog::Accepted);
  });
  int32_t chosen = -1;
  // Current 0 is German, so the caption is expected in German even though the locale is C.
  EXPECT_EQ(accepting.standIn->SelectLanguage(0, 7, chosen), platform::S_OK);
  EXPECT_EQ(chosen, 2);
  EXPECT_EQ(offered, 10);
  EXPECT_EQ(preselected, 0);
  EXPECT_EQ(accepting.shown, std::vector<std::string>{"Sprache"});
  EXPECT_EQ(LanguageName(2).toStdString(), "Français");

  AnsweredStandIn cancelling([](QDialog& dialog) {
    dialog.findChild<QListWidget*>(QStringLiteral("Languages"))->setCurrentRow(5);
    return int(QDialog::Rejected);
  });
  // Current 1 is English; cancelling discards the row 5 picked in the dialog and returns 1.
  EXPECT_EQ(cancelling.standIn->SelectLanguage(1, 7, chosen), platform::S_OK);
  EXPECT_EQ(chosen, 1);
  EXPECT_EQ(cancelling.shown, std::vector<std::string>{"Language"});
}

TEST(StandIn, AboutAndDiagnosticsShowTheirWindows) {
  std::string about, diagnostics;
  AnsweredStandIn closing([&](QDialog& dialog) {
    // Only the diagnostics dialog has this child; for the about dialog findChild returns null and
    // nothing is recorded.
    if (auto* text = dialog.findChild<QPlainTextEdit*>(QStringLiteral("DiagnosticsText"))) {
      diagnostics = text->toPlainText().toStdString();
    }
    return int(QDialog::Rejected);
  });
  EXPECT_EQ(closing.standIn->ShowAbout("/opt/Quillane/Bin/Kestrova.EXE", ""), platform::S_OK);
  EXPECT_EQ(closing.standIn->ShowDiagnostics(""), platform::S_OK);
  // Both captions are English because Environment sets LANG to C.
  EXPECT_EQ(closing.shown, (std::vector<std::string>{"About Kestrova", "Diagnostics"}));
  // Searching with the surrounding newlines checks that each title stands on its own line, with a
  // blank line before every title but the first.
  for (const char* section : {"Programs and libraries\n", "\nConfiguration\n", "\nRegistered classes\n", "\nOpen ports\n"})
    EXPECT_NE(diagnostics.find(section), std::string::npos) << section << " in\n" << diagnostics;
  // The registry line names the per-run file set up by Environment.
  EXPECT_NE(diagnostics.find("  Registry: " + platform::registryFile()), std::string::npos) << diagnostics;
}

TEST(StandIn, HelpIsOpenedByTheDesktopOrSaysWhyNot) {
  const fs::path folder = fs::temp_directory_path() / ("appservices_help_" + std::to_string(::getpid()));
  fs::create_directories(folder / "Kestrova");
  std::ofstream(folder / "Kestrova" / "Index.htm") << "<html></html>";
  struct Case {
    std::string file;
    int opener;  // what the desktop's opener answers
    HRESULT result;
  } cases[] = {
      {"Kestrova\\Index.htm", 0, platform::S_OK},
      {(folder / "Kestrova/Index.htm").string(), 0, platform::S_OK},  // absolute: as it stands
      {"Kestrova\\Index.htm", platform::kNoAssociation, E_NOTIMPL},
      {"Kestrova\\Index.htm", EACCES, platform::E_FAIL},
      {"Kestrova\\Missing.htm", 0, platform::E_INVALIDARG},
      {"Kestrova", 0, platform::E_INVALIDARG},  // a folder is no help file
      {"", 0, platform::E_INVALIDARG},
  };
  // Each case gets a fresh StandIn whose opener records paths and returns the case's answer
  // instead of starting a viewer.
  for (const Case& c : cases) {
    std::vector<std::string> opened;
    Options options;
    options.helpFolder = folder.string();
    options.openDocument = [&](const std::string& path) {
      opened.push_back(path);
      return c.opener;
    };
    StandIn standIn(std::move(options));
    EXPECT_EQ(standIn.ShowHelp(c.file), c.result) << c.file;
    // The opener is expected only for an existing file, and a relative and an absolute name of
    // that file must reach it as the same path.
    if (c.result != platform::E_INVALIDARG) {
      EXPECT_EQ(opened, std::vector<std::string>{(folder / "Kestrova/Index.htm").string()}) << c.file;
    } else {
      EXPECT_TRUE(opened.empty()) << c.file;
    }
  }

  // The caller's name is Windows-1252, the file's on disk UTF-8.
  std::ofstream(folder / "Kestrova" / "Übersicht.htm") << "<html></html>";
  std::vector<std::string> opened;
  Options options;
  options.helpFolder = folder.string();
  options.openDocument = [&](const std::string& path) {
    opened.push_back(path);
    return 0;
  };
  // The byte in the caller's name is in the system code page; HelpPath must convert it so that the
  // path matches the UTF-8 name of the file written above.
  EXPECT_EQ(StandIn(std::move(options)).ShowHelp("Kestrova\\\xDC" "bersicht.htm"), platform::S_OK);
  EXPECT_EQ(opened, std::vector<std::string>{(folder / "Kestrova/Übersicht.htm").string()});
  fs::remove_all(folder);
}

TEST(Diagnostics, OpenPortsShowTheTerminalsAndTcpSocketsOfThisProcess) {
  platform::PseudoTerminal terminal;
  // O_NOCTTY keeps the pseudo terminal from becoming the test process's controlling terminal.
  const platform::UniqueFd port(::open(terminal.slavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_TRUE(port);
  const platform::UniqueFd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  // The port is left at 0, so bind picks a free one; getsockname below reads it back.
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // listen puts the socket into the listening state, so OpenPorts gives it the "listening" suffix.
  ASSERT_EQ(::listen(listener.get(), 1), 0);
  socklen_t length = sizeof address;
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length);

  const std::vector<std::string> ports = OpenPorts();
  const auto has = [&](const std::string& line) { return std::find(ports.begin(), ports.end(), line) != ports.end(); };
  EXPECT_TRUE(has(terminal.slavePath()));
  // sin_port holds the port in network order, hence ntohs.
  EXPECT_TRUE(has("TCP 127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + " listening"));
}

TEST(Diagnostics, TheTextListsEachSectionWithItsLinesIndented) {
  const std::vector<DiagnosticsSection> sections = {{"One", {"a", "b"}}, {"Two", {}}};
  // An empty section gets a dash line, and a blank line separates the two sections.
  EXPECT_EQ(DiagnosticsText(sections), "One\n  a\n  b\n\nTwo\n  -\n");
}

TEST(AppservicesProgram, RegistersTheModuleBesideItWithItsHelpFolderAndUnregisters) {
  // Runs the built program, which inherits the environment and so writes to this run's registry
  // file.
  EXPECT_EQ(runProgram({APPSERVICES_PROGRAM, "--register", "--help", "/srv/help"}), 0);
  EXPECT_EQ(platform::registryGetValue(classKey() + "\\InprocServer32"),
            (fs::path(APPSERVICES_PROGRAM).parent_path() / "libappservices.so").string());
  EXPECT_EQ(platform::registryGetValue(classKey() + "\\Help"), "/srv/help");
  const std::vector<std::string> classes = RegisteredClasses();
  // Exactly one class is expected because the registry file belongs to this run and
  // RegisteredModule unregisters its class after each test.
  ASSERT_EQ(classes.size(), 1u);
  // rfind starting at position 0 is a prefix test: it returns 0 only when the line begins with the
  // id, the description and the server kind.
  EXPECT_EQ(classes[0].rfind(IAppServices::CLSID.toString() + "  Quillane services server (stand-in)  (InprocServer32: /", 0), 0u)
      << classes[0];

  // Registering again without --help deletes the Help key left by the first call.
  EXPECT_EQ(runProgram({APPSERVICES_PROGRAM, "--register"}), 0);
  EXPECT_FALSE(platform::registryGetValue(classKey() + "\\Help"));
  EXPECT_EQ(runProgram({APPSERVICES_PROGRAM, "--unregister"}), 0);
  EXPECT_FALSE(platform::registryKeyExists(classKey()));
  // An unknown option makes the program print its usage and exit with 2.
  EXPECT_EQ(runProgram({APPSERVICES_PROGRAM, "--bogus"}), 2);
}

}  // namespace
}  // namespace appservices

namespace appservices {
namespace {

// The three dialogs rendered off-screen into PNGs under the build tree, for people to look at.
TEST(Screenshot, TheStandInsDialogs) {
  std::vector<QString> saved;
  Options options;
  options.runDialog = [&](QDialog& dialog) {
    // The dialog is never run through exec, so it has not been laid out; adjustSize gives it its
    // natural size before grab.
    dialog.adjustSize();
    // The diagnostics dialog gets back the size ShowDiagnostics gave it, since adjustSize changes
    // that size.
    if (dialog.objectName() == QLatin1String("Diagnostics")) dialog.resize(720, 480);
    const QString path = QStringLiteral(APPSERVICES_TEST_OUTPUT_DIR "/appservices_%1.png").arg(dialog.objectName());
    // Only dialogs whose image was written are recorded, so a failed save shows up in the
    // comparison below.
    if (dialog.grab().toImage().save(path)) saved.push_back(dialog.objectName());
    // Rejecting ends each dialog without input and leaves chosen at 0.
    return int(QDialog::Rejected);
  };
  StandIn standIn(std::move(options));
  int32_t chosen = 0;
  // The dialogs run in this order, which the expected list repeats.
  standIn.SelectLanguage(0, 7, chosen);
  standIn.ShowAbout("/opt/Quillane/Bin/Kestrova.EXE", "");
  standIn.ShowDiagnostics("");
  EXPECT_EQ(saved, (std::vector<QString>{"SelectLanguage", "About", "Diagnostics"}));
}

}  // namespace
}  // namespace appservices
