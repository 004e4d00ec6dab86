/*
 * Tests the special folders under controlled environment variables and checks that programPath
 * names this test program.
 */
#include "platform/shell.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace {

// Sets (or, with nullopt, removes) an environment variable for the life of the object.
class ScopedEnv {
 public:
  // The old value is copied before setenv or unsetenv can change it; old_ stays empty when the
  // variable was unset.
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      ::setenv(name, value->c_str(), 1);
    } else {
      ::unsetenv(name);
    }
  }
  // Restores the old value, or removes the variable when there was none.
  ~ScopedEnv() {
    if (old_) {
      ::setenv(name_, old_->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  // Copies are deleted so that a variable is restored only once.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  // Only the pointer is kept, so the name must outlive the object, as string literals do.
  const char* name_;
  std::optional<std::string> old_;
};

using platform::SpecialFolder;
using platform::specialFolder;

TEST(SpecialFolder, ProgramFilesFollowsQuillaneRoot) {
  {
    ScopedEnv root("QUILLANE_ROOT", std::nullopt);
    EXPECT_EQ(specialFolder(SpecialFolder::ProgramFiles), "/opt");
    EXPECT_EQ(specialFolder(SpecialFolder::CommonProgramFiles), "/opt/Common Files");
  }
  // The trailing slash is trimmed before "/Common Files" is added.
  ScopedEnv root("QUILLANE_ROOT", "/srv/q/");
  EXPECT_EQ(specialFolder(SpecialFolder::ProgramFiles), "/srv/q");
  EXPECT_EQ(specialFolder(SpecialFolder::CommonProgramFiles), "/srv/q/Common Files");
}

TEST(SpecialFolder, AppDataFollowsXdgThenHome) {
  ScopedEnv home("HOME", "/home/alarm");
  {
    ScopedEnv xdg("XDG_DATA_HOME", "/data/alarm");
    EXPECT_EQ(specialFolder(SpecialFolder::AppData), "/data/alarm");
  }
  {
    // A relative XDG_DATA_HOME is ignored, and HOME is used instead.
    ScopedEnv xdg("XDG_DATA_HOME", "relative/ignored");
    EXPECT_EQ(specialFolder(SpecialFolder::AppData), "/home/alarm/.local/share");
  }
  ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
  EXPECT_EQ(specialFolder(SpecialFolder::AppData), "/home/alarm/.local/share");
}

TEST(SpecialFolder, CommonAppDataTakesFirstXdgDataDir) {
  {
    ScopedEnv dirs("XDG_DATA_DIRS", "/usr/share/a:/usr/share/b");
    EXPECT_EQ(specialFolder(SpecialFolder::CommonAppData), "/usr/share/a");
  }
  // With the variable unset, the fallback /usr/local/share applies.
  ScopedEnv dirs("XDG_DATA_DIRS", std::nullopt);
  EXPECT_EQ(specialFolder(SpecialFolder::CommonAppData), "/usr/local/share");
}

TEST(ProgramPath, NamesTheRunningTestProgram) {
  const std::string path = platform::programPath();
  ASSERT_FALSE(path.empty());
  EXPECT_EQ(path.front(), '/');
  EXPECT_NE(path.find("platform_shell_tests"), std::string::npos) << path;
}

}  // namespace
