// What the operator is told about the configuration file: which one was read, and, in red and on
// stderr, why a file read as all defaults; AutoActivate left at 0 by a failed activation; the
// line after a reload; and a file that is still being written is read only once it has settled.
// And what an activation says keeps Kestrova from paging: why it failed, also after the reloads
// that follow, and a paging server that is not registered.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <filesystem>
#include <fstream>

#include "core/config_file_state.h"
#include "core/kestrova_doc.h"
#include "core/sorvane.h"
#include "foundation/profile.h"
#include "kestrova_doc_fixture.h"
#include "platform/clock.h"
#include "platform/com.h"
#include "platform/registry.h"

namespace {

using core::ConfigFileState;
using core_test::DocumentTest;
using core_test::LogLine;
using Kind = ConfigFileState::Kind;

constexpr int32_t kRed = 0x0000FF;

// What lies at the file's place: (name, how it is made, what it is taken for).
struct Place {
  const char* name;
  std::function<void(const std::string&)> make;
  Kind kind;
};

// The log's lines as written: a line longer than the log's width continues on the next ones.
std::vector<LogLine> logicalLines(const core::CKestrovaDoc& document) {
  std::vector<LogLine> lines;
  bool continues = false;
  for (int i = 0; i < document.GetLastLine(); ++i) {
    const std::string text = document.GetDisplayLineText(i);
    if (continues) {
      lines.back().second += text;
    } else {
      lines.emplace_back(document.GetDisplayLineAttribute(i), text);
    }
    continues = text.size() == static_cast<size_t>(core::CKestrovaDoc::kLogColumns);
  }
  return lines;
}

void writeBytes(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::vector<Place> places() {
  std::string random(4096, '\0');
  uint32_t seed = 12345;
  for (char& c : random) c = static_cast<char>((seed = seed * 1103515245 + 12345) >> 16);
  return {
      {"a configuration", [](auto& p) { writeBytes(p, "[Message1]\nName=A\nLeftTrigger=A\n"); }, Kind::kRead},
      {"an empty file", [](auto& p) { writeBytes(p, ""); }, Kind::kRead},
      {"comments only", [](auto& p) { writeBytes(p, "; nothing yet\r\n\r\n"); }, Kind::kRead},
      {"UTF-16 with its mark", [](auto& p) { writeBytes(p, std::string("\xFF\xFE[\0S\0]\0\n\0", 10)); }, Kind::kRead},
      {"no file", [](auto&) {}, Kind::kMissing},
      {"a folder", [](auto& p) { std::filesystem::create_directory(p); }, Kind::kFolder},
      {"a FIFO nobody writes", [](auto& p) { ASSERT_EQ(0, ::mkfifo(p.c_str(), 0600)); }, Kind::kNotAFile},
      {"random bytes", [random](auto& p) { writeBytes(p, random); }, Kind::kNotText},
      {"keys without a section", [](auto& p) { writeBytes(p, "AutoActivate=1\nMaxPackedLength=80\n"); },
       Kind::kNoSection},
  };
}

TEST_F(DocumentTest, TellsWhatLiesAtTheFilesPlace) {
  for (const Place& place : places()) {
    const std::string file = path(std::string(place.name) + ".cfg");
    place.make(file);
    EXPECT_EQ(place.kind, core::InspectConfigFile(file).kind) << place.name;
  }
}

// A file of another user that this one may not read (as root: checked as user nobody).
TEST_F(DocumentTest, AFileThisUserMayNotReadIsUnreadable) {
  writeConfig("[Message1]\nName=A\nLeftTrigger=A\n");
  ::chmod(configFile().c_str(), 0600);
  ::chmod(folder_.c_str(), 0755);
  if (::geteuid() != 0) {
    ::chmod(configFile().c_str(), 0);
    const ConfigFileState state = core::InspectConfigFile(configFile());
    EXPECT_EQ(Kind::kUnreadable, state.kind);
    EXPECT_EQ("Permission denied", state.detail);
    return;
  }
  const pid_t child = ::fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    const ConfigFileState state = core::InspectConfigFile(configFile());
    ::_exit(state.kind == Kind::kUnreadable && state.detail == "Permission denied" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Each file that read as defaults is said in red in the log and on stderr, naming the file and
// what is wrong; a configuration is named in black. Nothing blocks on a FIFO.
TEST_F(DocumentTest, SaysWhichFileWasReadOrWhyItReadAsDefaults) {
  const std::map<Kind, std::string> said = {
      {Kind::kMissing, "does not exist."},
      {Kind::kFolder, "is a folder."},
      {Kind::kNotAFile, "is not a regular file."},
      {Kind::kNotText, "holds bytes that are not text."},
      {Kind::kNoSection, "holds no [section]."},
  };
  for (const Place& place : places()) {
    std::filesystem::remove_all(configFile());
    place.make(configFile());
    auto document = makeDocument();
    ::testing::internal::CaptureStderr();
    document->OnNewDocument();
    document->LogConfigurationRead(false);
    const std::string stderrText = ::testing::internal::GetCapturedStderr();
    if (place.kind == Kind::kRead) {
      EXPECT_EQ((std::vector<LogLine>{{0, "Configuration read from " + configFile()}}), logicalLines(*document))
          << place.name;
      EXPECT_EQ("", stderrText) << place.name;
      continue;
    }
    const std::string text = "The configuration file " + configFile() + " " + said.at(place.kind) +
                             " Kestrova runs with all defaults: no messages, sources or outputs.";
    EXPECT_EQ((std::vector<LogLine>{{kRed, text}}), logicalLines(*document)) << place.name;
    EXPECT_EQ("Kestrova: " + text + "\n", stderrText) << place.name;
    EXPECT_TRUE(document->messages().empty()) << place.name;
    EXPECT_EQ(160, document->settings().MaxPackedLength) << place.name;
  }
}

// Only a failed activation stores AutoActivate as 0 (the setup deletes the key at 0): a start that
// finds it so says why nothing was activated, and how to activate. A reload does not repeat it.
TEST_F(DocumentTest, AutoActivateLeftAtZeroByAFailedActivationIsSaidAtStart) {
  const std::string output = "[OutDest1]\nId=1\nDest=2\nName=Log\nFile=" + path("no/such/folder/out.log") + "\n";
  writeConfig("[Settings]\nAutoActivate=1\n" + output);
  auto failed = readDocument();
  EXPECT_FALSE(failed->Activate());
  ASSERT_EQ("0", CProfile(configFile().c_str()).GetString("Settings", "AutoActivate", ""));
  failed.reset();

  const std::string notice = "Not activated: AutoActivate=0 is stored, as a failed activation leaves it. Mend the "
                             "cause, then activate (command Activate), or set AutoActivate=1 in " +
                             configFile() + " and start Kestrova again.";
  auto document = readDocument();  // the next start
  document->LogConfigurationRead(false);
  EXPECT_EQ((std::vector<LogLine>{{0, "Configuration read from " + configFile()}, {kRed, notice}}),
            logicalLines(*document));

  document->ReloadIfChanged(true);
  EXPECT_EQ((std::vector<LogLine>{{0, "Configuration read again from " + configFile()}}), logicalLines(*document));

  writeConfig("[Settings]\n" + output);  // switched off in the setup, which deletes the key at 0
  document = readDocument();
  document->LogConfigurationRead(false);
  EXPECT_EQ((std::vector<LogLine>{{0, "Configuration read from " + configFile()}}), logicalLines(*document));
}

// A reload empties the log and leaves one line that says the configuration was read again; an
// active document says it after its activation.
TEST_F(DocumentTest, AReloadEmptiesTheLogAndSaysSo) {
  writeConfig("[Message1]\nName=One\nLeftTrigger=A\n");
  for (const bool active : {false, true}) {
    auto document = readDocument();
    if (active) {
      ASSERT_TRUE(document->Activate());
    }
    document->WriteChars("12:00 a line before\n");
    document->ReloadIfChanged(true);
    EXPECT_EQ((std::vector<LogLine>{{0, "Configuration read again from " + configFile()}}), logicalLines(*document));
    EXPECT_EQ(active, document->IsActive());
  }
}

// The periodic check takes a file modified within the last 2 s only once it has stayed the same
// for 2 s: an editor's half-written save is not read. The same for the second copy.
TEST_F(DocumentTest, AFileStillBeingWrittenIsReadOnceItHasSettled) {
  platform::FakeTickSource ticks(5000);
  writeConfig("[Message1]\nName=Old\nLeftTrigger=A\n");
  auto document = readDocument();
  const auto modified = [this] {
    return platform::SystemTime(std::chrono::duration_cast<platform::SystemTime::duration>(
        std::chrono::nanoseconds(platform::FileStamp::of(configFile()).modifiedNs())));
  };
  const auto name = [&document] { return document->messages().empty() ? "" : document->messages()[0].Name; };

  writeConfig("[Message1]\nName=Ha");  // half written
  platform::FakeNow now(modified() + std::chrono::milliseconds(1500));
  document->CheckConfiguration();
  EXPECT_TRUE(document->reloadWaiting());
  ticks.advance(1000);
  document->ReloadWhenSettled();
  EXPECT_EQ("Old", name());

  writeConfig("[Message1]\nName=Half\nLeftTrigger=B\n");  // the rest comes: the wait starts again
  ticks.advance(1300);
  document->ReloadWhenSettled();
  EXPECT_EQ("Old", name());
  EXPECT_TRUE(document->reloadWaiting());
  ticks.advance(1900);
  document->ReloadWhenSettled();
  EXPECT_EQ("Old", name());
  ticks.advance(300);
  document->ReloadWhenSettled();
  EXPECT_EQ("Half", name());
  EXPECT_FALSE(document->reloadWaiting());

  // Modified longer ago: read at once.
  writeConfig("[Message1]\nName=New\nLeftTrigger=C\n");
  now.set(modified() + std::chrono::milliseconds(2001));
  document->CheckConfiguration();
  EXPECT_EQ("New", name());
  EXPECT_EQ((std::vector<LogLine>{{0, "Configuration read again from " + configFile()}}), logicalLines(*document));

  // A second copy still being written is not copied over the file yet.
  const std::string copy = path("copy.cfg");
  {
    core::CKestrovaDoc withCopy({configFile(), configFile(), copy}, prompt_);
    withCopy.OnNewDocument();
    writeBytes(copy, "[Message1]\nName=Copy\nLeftTrigger=D\n");
    const timespec times[2] = {{0, UTIME_NOW}, {0, UTIME_NOW}};
    ::utimensat(AT_FDCWD, copy.c_str(), times, 0);
    const platform::FileStamp copied = platform::FileStamp::of(copy);
    const timespec older[2] = {{copied.modified.tv_sec - 10, 0}, {copied.modified.tv_sec - 10, 0}};
    ::utimensat(AT_FDCWD, configFile().c_str(), older, 0);
    now.set(platform::SystemTime(std::chrono::seconds(copied.modified.tv_sec)));
    withCopy.CheckConfiguration();
    EXPECT_TRUE(withCopy.reloadWaiting());
    EXPECT_EQ("New", withCopy.messages()[0].Name);
    ticks.advance(2200);
    withCopy.ReloadWhenSettled();
    EXPECT_EQ("Copy", withCopy.messages()[0].Name);
  }
}

// ---- What keeps Kestrova from paging ----------------------------------------------------------

// A reload empties the log, and the one that follows a failed activation comes soon (the
// AutoActivate=0 it stored changed the file), or by SIGHUP: the line that says why nothing is
// active is said again after it, until an activation works. stderr had it once.
TEST_F(DocumentTest, WhyTheActivationFailedOutlivesTheReloadsAfterIt) {
  const std::string output = "[OutDest1]\nId=1\nDest=2\nName=Log\nFile=" + path("no/such/folder/out.log") + "\n";
  writeConfig("[Settings]\nAutoActivate=1\n" + output);
  auto document = readDocument();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(document->Activate());
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  const std::vector<LogLine> failed = logicalLines(*document);
  ASSERT_EQ(1u, failed.size());
  const LogLine why = failed[0];
  EXPECT_EQ(kRed, why.first);
  EXPECT_EQ(0u, why.second.rfind("Could not open message destination \"Log=File ", 0)) << why.second;
  EXPECT_EQ("Kestrova: " + why.second + "\n", stderrText);

  const std::vector<LogLine> afterReload = {{0, "Configuration read again from " + configFile()}, why};
  for (int reload = 0; reload < 2; ++reload) {
    document->ReloadIfChanged(true);
    EXPECT_EQ(afterReload, logicalLines(*document)) << "reload " << reload;
    EXPECT_FALSE(document->IsActive());
  }

  writeConfig("[Settings]\nAutoActivate=1\n");  // mended
  document->ReloadIfChanged(true);
  ASSERT_TRUE(document->Activate());
  document->ReloadIfChanged(true);
  EXPECT_EQ((std::vector<LogLine>{{0, "Configuration read again from " + configFile()}}), logicalLines(*document));
}

// Without the paging server's class in the registry every alarm would fail later: the activation
// says so once, in red and on stderr, with the class and the registry it read, and goes on. Once
// the class is registered nothing is said.
TEST_F(DocumentTest, AnActivationSaysWhenThePagingServerIsNotRegistered) {
  const std::string registry = path("registry.cfg");
  ::setenv("QUILLANE_REGISTRY", registry.c_str(), 1);
  writeConfig("[Settings]\nLanguage=1\n");
  core::CKestrovaDoc document({configFile(), configFile(), {}}, prompt_);  // the paging server through COM
  document.OnNewDocument();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(document.Activate());
  const std::string stderrText = ::testing::internal::GetCapturedStderr();
  const std::string text = "Sorvane, the paging server, is not registered: the registry " + registry +
                           " has no server for its class {92AA2166-A5D9-4E13-AA2B-1C04BA7D157A}, so no message can "
                           "be sent. Register it there, as the user that runs Kestrova; messages go out once it is.";
  EXPECT_EQ((std::vector<LogLine>{{kRed, text}}), logicalLines(document));
  EXPECT_EQ("Kestrova: " + text + "\n", stderrText);

  document.Deactivate();
  ASSERT_TRUE(platform::registerInprocServer(core::ISorvane::CLSID, "Sorvane", path("libsorvane.so")));
  EXPECT_TRUE(document.Activate());
  EXPECT_TRUE(logicalLines(document).empty());
  document.Deactivate();
  ::unsetenv("QUILLANE_REGISTRY");
}

}  // namespace
