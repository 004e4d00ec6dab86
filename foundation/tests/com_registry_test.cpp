/*
 * Exercises the class-registry lookups and the shell-open helpers against a private registry built
 * in a temporary folder. The fixture points the registry variable at a file in that folder, writes
 * one local-server class reached through two ProgIDs and a CurVer link, one in-process class and a
 * few malformed entries. It also replaces PATH with the same folder. Each test then calls the
 * functions under test with a table of inputs and compares the boolean result with the output
 * text. ShellOpenDocument is checked on real files, a copied executable and URLs, and the errno
 * mapping is checked on its own.
 */
#include "foundation/com_registry.h"

#include <errno.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/registry.h"
#include "platform/shell_open.h"
#include "platform/testing/temp_dir.h"

namespace {

const char kServerId[] = "{6223D337-5AEA-498D-AE07-94794D864052}";
const char kLibraryId[] = "{1B775BE7-FE40-4459-BA61-3089B987CC27}";

// A registry of its own with one local server class (two ProgID versions) and one in-process
// class, and a PATH with no desktop opener.
class ComRegistryTest : public ::testing::Test {
 protected:
  // The registry variable is set before any value is written, so every set() below lands in the
  // file in the temporary folder rather than in a shared registry.
  void SetUp() override {
    ::setenv("QUILLANE_REGISTRY", (folder_ + "/registry.cfg").c_str(), 1);
    // getenv returns null when PATH is unset; the saved text is then empty and TearDown sets PATH
    // to an empty string.
    const char* path = ::getenv("PATH");
    savedPath_ = path ? path : "";
    ::setenv("PATH", folder_.c_str(), 1);
    const std::string server = std::string("CLSID\\") + kServerId;
    const std::string library = std::string("CLSID\\") + kLibraryId;
    set("Sorvane.Server", "Sorvane.Server.2", "CurVer");
    set("Sorvane.Server.2", "{6223d337-5aea-498d-ae07-94794d864052}", "CLSID");  // lower case as some installers write it
    set("Sorvane.Server.1", kServerId, "CLSID");
    set(server, "Sorvane.Server.2", "ProgID");
    set(server, "Sorvane.Server", "VersionIndependentProgID");
    set(server, "\"/opt/Quillane/Bin/sorvane\" /Automation  ", "LocalServer32");
    set(library, "/opt/Quillane/Bin/libservices.so", "InProcServer32");
    set("Services.Lib", kLibraryId, "CLSID");
    set("{Odd.Name}", kServerId, "CLSID");  // a ProgID that looks like a class id
    set("Broken.Id", "not-a-class-id", "CLSID");
  }
  // PATH is restored and the registry variable removed so later tests in the same process see
  // neither.
  void TearDown() override {
    ::setenv("PATH", savedPath_.c_str(), 1);
    ::unsetenv("QUILLANE_REGISTRY");
  }
  // Writes the unnamed value of ClassesRoot\key, or ClassesRoot\key\subKey when a sub-key is
  // given, joined with backslashes. ASSERT_TRUE inside this helper ends only the helper on
  // failure, not the calling SetUp or test.
  static void set(const std::string& key, const std::string& value, const std::string& subKey = "") {
    ASSERT_TRUE(platform::registrySetValue(std::string(platform::kClassesRoot) + "\\" + key +
                                               (subKey.empty() ? "" : "\\" + subKey),
                                           "", value));
  }

  // temp_ must stay declared before folder_, because folder_ is initialised from temp_.path() in
  // declaration order.
  platform::TempDir temp_{"comregistry"};
  std::string folder_ = temp_.path().string();
  std::string savedPath_;
};

TEST_F(ComRegistryTest, GetComServerPathFindsTheServerOfAClass) {
  struct Case {
    const char* given;
    bool ok;
    std::string path;
  } cases[] = {
      {"Sorvane.Server", true, "/opt/Quillane/Bin/sorvane"},  // via CurVer, quotes and "/Automation" gone
      {"Sorvane.Server.1", true, "/opt/Quillane/Bin/sorvane"},
      {kServerId, true, "/opt/Quillane/Bin/sorvane"},
      {"Services.Lib", true, "/opt/Quillane/Bin/libservices.so"},  // no local server: the in-process one
      {"{Odd.Name}", false, ""},  // braces: a class id as it stands, never looked up as a ProgID
      {"{6223D337-5AEA-498D-AE07-94794D864052-and-far-too-long-for-a-class-id}", false, ""},
      {"Broken.Id", false, ""},
      {"Unknown.Prog", false, ""},
      {"", false, ""},
      {nullptr, false, ""},
  };
  // out starts as "unchanged" so each failing case also proves that GetComServerPath leaves its
  // output alone. A null given is printed as "null", since streaming a null char pointer is
  // undefined.
  for (const auto& c : cases) {
    std::string out = "unchanged";
    EXPECT_EQ(GetComServerPath(c.given, out), c.ok) << (c.given ? c.given : "null");
    EXPECT_EQ(out, c.ok ? c.path : "unchanged") << (c.given ? c.given : "null");
  }
}

TEST_F(ComRegistryTest, ResolvesCurrentAndVersionIndependentProgIds) {
  struct Case {
    const char* progId;
    bool currentOk;
    std::string current;
    bool independentOk;
    std::string independent;
  } cases[] = {
      {"Sorvane.Server", true, "Sorvane.Server.2", true, "Sorvane.Server"},
      {"Sorvane.Server.1", true, "Sorvane.Server.2", true, "Sorvane.Server"},  // no CurVer: the class's ProgID
      {"Services.Lib", false, "", false, ""},
      {"Unknown.Prog", false, "", false, ""},
  };
  // For "Sorvane.Server.1" there is no CurVer key, so the current ProgID has to come from the
  // class's own ProgID value found through its CLSID. "Services.Lib" fails both lookups because
  // its class carries no ProgID values.
  for (const auto& c : cases) {
    std::string current, independent;
    EXPECT_EQ(ResolveCurrentProgId(c.progId, current), c.currentOk) << c.progId;
    EXPECT_EQ(current, c.current) << c.progId;
    EXPECT_EQ(GetVersionIndependentProgId(c.progId, independent), c.independentOk) << c.progId;
    EXPECT_EQ(independent, c.independent) << c.progId;
  }
}

// The verb command is found by following the extension's default value to the file type and then
// reading shell\verb\command. The ".HTM"/"OPEN" call shows that both names match without regard to
// case, and a missing verb, type or null extension yields an empty string.
TEST_F(ComRegistryTest, ShellVerbCommandFollowsTheFileType) {
  set(".htm", "htmlfile");
  set("htmlfile\\shell\\open\\command", "\"/usr/bin/browser\" --new %1");
  EXPECT_EQ(GetShellVerbCommand(".htm", "open"), "\"/usr/bin/browser\" --new %1");
  EXPECT_EQ(GetShellVerbCommand(".HTM", "OPEN"), "\"/usr/bin/browser\" --new %1");
  EXPECT_EQ(GetShellVerbCommand(".htm", "print"), "");
  EXPECT_EQ(GetShellVerbCommand(".txt", "open"), "");
  EXPECT_EQ(GetShellVerbCommand(nullptr, "open"), "");
}

TEST_F(ComRegistryTest, ShellOpenDocumentReportsItsResult) {
  const std::string script = folder_ + "/tool.sh";
  // /bin/true is copied so the "script" is an executable that exits at once with success and reads
  // no input.
  std::filesystem::copy_file("/bin/true", script);  // a program, not a script: nothing is read later
  const std::string text = folder_ + "/notes.txt";
  // The temporary ofstream is destroyed at the end of the statement, which flushes and closes the
  // file before the cases run.
  std::ofstream(text) << "text";
  struct Case {
    std::string document;
    int action;
    int result;
  } cases[] = {
      {script, 0, kShellOpenDone},             // an executable runs itself
      {text, 0, kShellOpenNoAssociation},      // no desktop opener installed
      {text, 1, kShellOpenNoAssociation},      // no printing command installed
      {folder_ + "/missing.txt", 0, kShellOpenNotFound},
      {folder_ + "/missing.txt", 1, kShellOpenNotFound},
      {"http://example.invalid/", 0, kShellOpenNoAssociation},  // no browser registered, no opener
      {script, 2, kShellOpenFailed},           // unknown action: nothing is started
      {"", 0, kShellOpenNotFound},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ShellOpenDocument(c.document.c_str(), c.action), c.result) << c.document << " " << c.action;

  // A URL goes to the registered browser command with the URL appended.
  set(".htm", "htmlfile");
  set("htmlfile\\shell\\open\\command", "\"" + script + "\" --new-window");
  EXPECT_EQ(ShellOpenDocument("http://example.invalid/", 0), kShellOpenDone);
  set("htmlfile\\shell\\open\\command", "\"" + folder_ + "/no-browser\" --new-window");
  EXPECT_EQ(ShellOpenDocument("ftp://example.invalid/", 0), kShellOpenNotFound);
}

TEST(ShellResultFromErrno, MapsFailuresToTheFiveResults) {
  struct Case {
    int error;
    int result;
  } cases[] = {{0, 0}, {ENOENT, 1}, {ENOTDIR, 1}, {platform::kNoAssociation, 2}, {EACCES, 3},
               {ENOEXEC, 3}, {EPERM, 3}, {ENOMEM, 4}, {EAGAIN, 4}, {EIO, 4}};
  // The table groups errno values into five classes: 0 for none, 1 for ENOENT and ENOTDIR, 2 for
  // the platform's no-association code, 3 for EACCES, ENOEXEC and EPERM, and 4 for ENOMEM, EAGAIN
  // and EIO.
  for (const auto& c : cases) EXPECT_EQ(ShellResultFromErrno(c.error), c.result) << c.error;
}

}  // namespace
