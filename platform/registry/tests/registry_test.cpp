/*
 * Runs the registry functions against a file in a temporary folder, named by QUILLANE_REGISTRY,
 * which the fixture sets in SetUp and removes in TearDown. The first group checks how the file is
 * chosen, that values survive the quoting exactly, how hand-written values read, how keys exist
 * and are deleted with their subkeys, how missing folders are made, and which input is refused.
 * The second group runs only as root: it forks a child that drops to uid 65534 and checks that
 * stale lock files are cleared and that a failed write names the registry and the reason.
 */
#include "platform/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>
#include <algorithm>
#include <sstream>

#include "platform/testing/temp_dir.h"

namespace {

// Each test gets its own temporary folder, so no write reaches the registry of the user running
// the tests.
class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUILLANE_REGISTRY", (folder_ + "/registry.cfg").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QUILLANE_REGISTRY");
  }
  // temp_ is declared before folder_ and members are initialised in that order, so folder_ reads
  // the path of a TempDir that already exists.
  platform::TempDir temp_{"registry"};
  std::string folder_ = temp_.path().string();
};

// Each step removes the variable that takes precedence, so the next fallback of registryFile
// shows.
TEST(RegistryFile, ComesFromEnvironmentWithFallbacks) {
  ::setenv("QUILLANE_REGISTRY", "/x/reg.cfg", 1);
  EXPECT_EQ(platform::registryFile(), "/x/reg.cfg");
  ::unsetenv("QUILLANE_REGISTRY");
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(platform::registryFile(), "/cfg/quillane/registry.cfg");
  ::unsetenv("XDG_CONFIG_HOME");
  // HOME is saved here and set back at the end, because the other tests run in the same process.
  const char* home = ::getenv("HOME");
  const std::string savedHome = home ? home : "";
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(platform::registryFile(), "/home/u/.config/quillane/registry.cfg");
  ::setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(RegistryTest, StoresValuesExactlyAndFindsThemWithoutCase) {
  // These are the cases the quoting exists for: empty, blanks at the edges, quotes inside, a
  // trailing backslash and a backslash before a quote. For example, \" is stored as "\\\"" and
  // reads back as \".
  const std::string values[] = {"plain", "", "  blanks around  ", "\"quoted\"", "\"C:/a b/srv.exe\" /Automation",
                                "'single'", "C:\\dir\\", "\\\"", "a\\\\b\\\"c"};
  for (const auto& value : values) {
    ASSERT_TRUE(platform::registrySetValue(R"(HKEY_CLASSES_ROOT\CLSID\{X}\LocalServer32)", "", value));
    // The lowercase, slash-separated path with a trailing slash checks normalisePath and the
    // caseless match against the section written with backslashes.
    EXPECT_EQ(platform::registryGetValue("hkey_classes_root/clsid/{x}/localserver32/"), value) << value;
  }
  ASSERT_TRUE(platform::registrySetValue(R"(HKEY_CLASSES_ROOT\App.Doc)", "EditFlags", "0"));
  // The value name is matched without case as well: EditFlags is written and editflags is read.
  EXPECT_EQ(platform::registryGetValue(R"(HKEY_CLASSES_ROOT\App.Doc)", "editflags"), "0");
  // The key has only a named value and no "@" entry, so reading its default value gives nullopt.
  EXPECT_EQ(platform::registryGetValue(R"(HKEY_CLASSES_ROOT\App.Doc)"), std::nullopt);  // no default value
  EXPECT_EQ(platform::registryGetValue(R"(HKEY_CLASSES_ROOT\Missing)"), std::nullopt);
}

TEST_F(RegistryTest, ReadsHandWrittenValuesWhole) {
  // The file is written directly, as a person would edit it. The @ line begins and ends with a
  // quote but has unescaped quotes inside, so it reads as stored. Path keeps its backslashes
  // before P and x. Escaped is one quoted text, so `"say \"hi\""` reads as say "hi".
  std::ofstream(folder_ + "/registry.cfg") << "[HKEY_CLASSES_ROOT\\htmlfile\\shell\\open\\command]\n"
                                           << "@=\"/usr/bin/browser\" -new \"%1\"\n"
                                           << "Plain=  /usr/bin/browser -new \"%1\"  \n"
                                           << "Path=\"C:\\Program Files\\x.exe\"\n"
                                           << "Escaped=\"say \\\"hi\\\"\"\n"
                                           << "Single='x'\n";
  const char* key = R"(HKEY_CLASSES_ROOT\htmlfile\shell\open\command)";
  const std::pair<const char*, const char*> cases[] = {
      {"", "\"/usr/bin/browser\" -new \"%1\""},
      {"Plain", "/usr/bin/browser -new \"%1\""},
      {"Path", "C:\\Program Files\\x.exe"},
      {"Escaped", "say \"hi\""},
      {"Single", "'x'"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(platform::registryGetValue(key, name), expected) << name;
}

TEST_F(RegistryTest, KeyExistsWhenItOrAKeyBelowHasValues) {
  ASSERT_TRUE(platform::registrySetValue(R"(HKEY_CLASSES_ROOT\CLSID\{X}\InProcServer32)", "", "/lib/x.so"));
  EXPECT_TRUE(platform::registryKeyExists(R"(HKEY_CLASSES_ROOT\CLSID\{X}\InProcServer32)"));
  // {x} matches {X} without case; {X without its brace is no key, because a section below it must
  // continue with a backslash.
  EXPECT_TRUE(platform::registryKeyExists(R"(HKEY_CLASSES_ROOT\CLSID\{x})"));
  EXPECT_FALSE(platform::registryKeyExists(R"(HKEY_CLASSES_ROOT\CLSID\{X}\LocalServer32)"));
  EXPECT_FALSE(platform::registryKeyExists(R"(HKEY_CLASSES_ROOT\CLSID\{X)"));
  EXPECT_FALSE(platform::registryKeyExists(""));
}

TEST_F(RegistryTest, DeleteRemovesKeyAndEverythingBelow) {
  platform::registrySetValue(R"(HKEY_CLASSES_ROOT\A)", "", "a");
  platform::registrySetValue(R"(HKEY_CLASSES_ROOT\A\B)", "", "b");
  // AB begins with A but has no backslash after it, so isBelowOrEqual keeps it out of the delete
  // of A.
  platform::registrySetValue(R"(HKEY_CLASSES_ROOT\AB)", "", "ab");
  EXPECT_TRUE(platform::registryDeleteKey(R"(hkey_classes_root\a)"));
  EXPECT_FALSE(platform::registryKeyExists(R"(HKEY_CLASSES_ROOT\A\B)"));
  EXPECT_FALSE(platform::registryKeyExists(R"(HKEY_CLASSES_ROOT\A)"));
  EXPECT_EQ(platform::registryGetValue(R"(HKEY_CLASSES_ROOT\AB)"), "ab");
}

// A fresh account has no ~/.config; a service user's registry may lie in a folder not made yet.
// The first write makes every missing folder, private to the user; existing folders keep their mode.
TEST_F(RegistryTest, FirstWriteMakesTheMissingFoldersPrivate) {
  namespace fs = std::filesystem;
  const char* home = ::getenv("HOME");
  const std::string savedHome = home ? home : "";
  // The home folder exists with mode 0750, so the final check shows that the writes leave an
  // existing folder's mode alone.
  fs::create_directory(folder_ + "/home");
  fs::permissions(folder_ + "/home", fs::perms(0750));
  // The first case reaches the path below $HOME with both variables unset; the second points
  // QUILLANE_REGISTRY two missing levels below the temporary folder.
  const struct {
    const char* registry;  // nullptr: the default below $HOME
    const char* made;      // the folders the write must make, with mode 0700
  } cases[] = {
      {nullptr, "/home/.config /home/.config/quillane"},
      {"/srv/state/registry.cfg", "/srv /srv/state"},
  };
  for (const auto& c : cases) {
    ::setenv("HOME", (folder_ + "/home").c_str(), 1);
    if (c.registry != nullptr) {
      ::setenv("QUILLANE_REGISTRY", (folder_ + c.registry).c_str(), 1);
    } else {
      ::unsetenv("QUILLANE_REGISTRY");
      ::unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_TRUE(platform::registrySetValue(R"(HKEY_CLASSES_ROOT\CLSID\{X}\InProcServer32)", "", "/lib/x.so"))
        << platform::registryFile();
    EXPECT_EQ(platform::registryGetValue(R"(HKEY_CLASSES_ROOT\CLSID\{X}\InProcServer32)"), "/lib/x.so");
    std::istringstream made(c.made);
    for (std::string folder; made >> folder;)
      EXPECT_EQ(fs::status(folder_ + folder).permissions() & fs::perms::all, fs::perms(0700)) << folder;
  }
  EXPECT_EQ(fs::status(folder_ + "/home").permissions() & fs::perms::all, fs::perms(0750));
  ::setenv("HOME", savedHome.c_str(), 1);

  // A file where a folder should be: refused, nothing made.
  std::ofstream(folder_ + "/plain") << "x";
  ::setenv("QUILLANE_REGISTRY", (folder_ + "/plain/sub/registry.cfg").c_str(), 1);
  // makeFolderOf finds no plain/sub. Making plain gives EEXIST because a file is there, and making
  // plain/sub then fails with ENOTDIR, so the write returns false before it takes any lock.
  EXPECT_FALSE(platform::registrySetValue(R"(HKEY_CLASSES_ROOT\K)", "", "x"));
}

TEST_F(RegistryTest, RefusesWhatCannotBeStored) {
  // The empty path normalises to empty and is refused before any write. The other three rely on
  // the profile engine refusing '=' in a name, a line feed in a value and ']' in a key.
  EXPECT_FALSE(platform::registrySetValue("", "", "x"));
  EXPECT_FALSE(platform::registrySetValue(R"(HKEY_CLASSES_ROOT\K)", "a=b", "x"));
  EXPECT_FALSE(platform::registrySetValue(R"(HKEY_CLASSES_ROOT\K)", "", "two\nlines"));
  EXPECT_FALSE(platform::registrySetValue(R"(HKEY_CLASSES_ROOT\K]x)", "", "x"));
  // None of the refused writes created key K.
  EXPECT_FALSE(platform::registryKeyExists(R"(HKEY_CLASSES_ROOT\K)"));
}

// ---- Writes by the service user -------------------------------------------------------------

constexpr uid_t kServiceUid = 65534;  // "nobody" stands for the service user

// Runs body in a child that has become kServiceUid; what it returns comes back ("" when the child
// could not become that user or ended otherwise).
std::string asServiceUser(const std::function<std::string()>& body) {
  // The child's result travels through this pipe, because the child has its own copy of memory
  // after fork.
  int out[2];
  if (::pipe(out) != 0) return "";
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(out[0]);
    // setgroups and setresgid must come before setresuid: once the uid is no longer root, the
    // groups can no longer change. Exit code 99 makes the parent return "".
    if (::setgroups(0, nullptr) != 0 || ::setresgid(kServiceUid, kServiceUid, kServiceUid) != 0 ||
        ::setresuid(kServiceUid, kServiceUid, kServiceUid) != 0)
      ::_exit(99);
    const std::string text = body();
    // A short write exits with 1, so the parent never passes on a truncated text.
    const bool written = ::write(out[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(out[1]);
  std::string text;
  char buffer[512];
  // This loop ends at end of file only because the parent closed its own write end of the pipe
  // first.
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
  ::close(out[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  // Only a normal exit with code 0 returns the text; a crash, code 99 or code 1 gives "".
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? text : "";
}

class RegistryOfAServiceUser : public RegistryTest {
 protected:
  void SetUp() override {
    // setuid and chown need root, so these tests skip themselves for any other user.
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as the service user";
    RegistryTest::SetUp();
    // Mode 0755 lets the child, no longer root, pass through the temporary folder to state.
    std::filesystem::permissions(folder_, std::filesystem::perms(0755));  // the child may enter
    state_ = folder_ + "/state";
    std::filesystem::create_directory(state_);
    ::setenv("QUILLANE_REGISTRY", registry().c_str(), 1);
  }
  std::string registry() const { return state_ + "/registry.cfg"; }
  // Made by root as root's writes make files (mode 0644).
  void makeRootFile(const std::string& path) const {
    std::ofstream(path) << "[HKEY_CLASSES_ROOT\\Old]\n@=\"x\"\n";
    std::filesystem::permissions(path, std::filesystem::perms(0644));
  }
  // Owning state lets the service user create, rename and unlink files there; files already inside
  // stay root's.
  void giveStateToServiceUser() const { ::chown(state_.c_str(), kServiceUid, kServiceUid); }
  std::vector<std::string> filesInState() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(state_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::string state_;
};

// A registration done once by root leaves a lock file the service user cannot open; the next
// registration clears it. No write, done or failed, leaves a lock file behind.
TEST_F(RegistryOfAServiceUser, WritesLeaveNoLockFileAndOneLeftByRootDoesNotRefuseThem) {
  // These run as root, the writer of the registry's first registrations; neither the set nor the
  // delete may leave registry.cfg.lock behind.
  ASSERT_TRUE(platform::registrySetValue(R"(HKEY_CLASSES_ROOT\ByRoot)", "", "1"));
  EXPECT_EQ((std::vector<std::string>{"registry.cfg"}), filesInState());
  EXPECT_TRUE(platform::registryDeleteKey(R"(HKEY_CLASSES_ROOT\ByRoot)"));
  EXPECT_EQ((std::vector<std::string>{"registry.cfg"}), filesInState());

  std::filesystem::remove(registry());
  // The root-owned lock file has mode 0644, which the service user cannot open. Because the
  // service user owns the folder, RegistryWriteLock can still unlink it.
  makeRootFile(registry() + ".lock");
  giveStateToServiceUser();
  // On failure the child returns registryWriteFailure, so a failing assertion shows the reason and
  // not only false.
  EXPECT_EQ("written", asServiceUser([] {
              return platform::registrySetValue(R"(HKEY_CLASSES_ROOT\Mine)", "", "2") ? "written"
                                                                                        : platform::registryWriteFailure();
            }));
  EXPECT_EQ((std::vector<std::string>{"registry.cfg"}), filesInState());
  EXPECT_EQ(platform::registryGetValue(R"(HKEY_CLASSES_ROOT\Mine)"), "2");
}

// A write the service user may not make fails and says which registry and why, with the
// system's own words where the system refused; it leaves no lock file either.
TEST_F(RegistryOfAServiceUser, AFailedWriteNamesTheRegistryAndWhy) {
  const struct {
    const char* name;
    std::function<void()> arrange;
    std::string reason;
  } cases[] = {
      {"a registry root made", [this] { makeRootFile(registry()); giveStateToServiceUser(); }, "Permission denied"},
      {"a read-only registry",
       [this] {
         makeRootFile(registry());
         ::chown(registry().c_str(), kServiceUid, kServiceUid);
         std::filesystem::permissions(registry(), std::filesystem::perms(0444));
         giveStateToServiceUser();
       },
       "the file is read-only"},
      {"a folder of root's", [] {}, "its folder " + state_ + ": Permission denied"},
      {"a folder that cannot be made",
       [this] { ::setenv("QUILLANE_REGISTRY", (state_ + "/sub/registry.cfg").c_str(), 1); },
       "its folder " + state_ + "/sub cannot be made: Permission denied"},
  };
  for (const auto& c : cases) {
    // state is rebuilt as root's for each case, and QUILLANE_REGISTRY is reset because the last
    // case changes it.
    std::filesystem::remove_all(state_);
    std::filesystem::create_directory(state_);
    ::setenv("QUILLANE_REGISTRY", registry().c_str(), 1);
    c.arrange();
    const std::string said = asServiceUser([] {
      return platform::registrySetValue(R"(HKEY_CLASSES_ROOT\Mine)", "", "2") ? "written"
                                                                              : platform::registryWriteFailure();
    });
    // registryFile is read after arrange, so for the last case it already names the path in sub.
    EXPECT_EQ("cannot write the registry " + platform::registryFile() + ": " + c.reason, said) << c.name;
    // Every file left in state is checked, so a lock file under any name containing ".lock" fails
    // the case.
    for (const auto& name : filesInState()) EXPECT_EQ(std::string::npos, name.find(".lock")) << c.name;
  }
}

}  // namespace
