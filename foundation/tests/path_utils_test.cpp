/*
 * Checks the path helpers against tables of inputs and exact expected outputs. Name, title,
 * extension and directory splitting treat both slash and backslash as separators, and joining adds
 * a slash only where needed. Macro expansion depends on the QUILLANE_ROOT environment variable,
 * which a scoped guard sets for one test and then restores.
 */
#include "foundation/path_utils.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/shell.h"

namespace {

struct PathCase {
  const char* path;
  const char* expected;
};

TEST(GetFileNameFromPath, TakesThePartAfterEitherSeparator) {
  const PathCase cases[] = {
      {"dir/x.txt", "x.txt"}, {"C:\\a\\b.log", "b.log"}, {"a/b\\c", "c"}, {"a\\b/c", "c"},
      {"x", "x"},             {"dir/", ""},              {"", ""},
  };
  // A trailing separator or an empty path yields an empty name, and a path with no separator is
  // its own name.
  for (const auto& c : cases) EXPECT_EQ(GetFileNameFromPath(c.path), c.expected) << c.path;
}

// Only the last dot of the final component counts, dots in directories are ignored, and a name
// whose only dot is its first character has an empty title.
TEST(GetFileTitleFromPath, CutsTheNameBeforeItsLastDot) {
  const PathCase cases[] = {
      {"dir/x.tar.gz", "x.tar"}, {"dir.d/x", "x"}, {"a.b\\c", "c"}, {"x.", "x"}, {".profile", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFileTitleFromPath(c.path), c.expected) << c.path;
}

TEST(GetFileExtension, OnlyLooksAtTheLastComponent) {
  const PathCase cases[] = {
      {"a/x.txt", "txt"}, {"x.tar.gz", "gz"}, {"a.d/x", ""}, {"a.d\\x", ""}, {"x.", ""}, {"x", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(GetFileExtension(c.path), c.expected) << c.path;
}

TEST(RemoveFileExtension, OnlyCutsInTheLastComponent) {
  const PathCase cases[] = {
      {"a/x.txt", "a/x"}, {"a.d/x", "a.d/x"}, {"a.d\\x", "a.d\\x"}, {"x.tar.gz", "x.tar"}, {"x", "x"},
  };
  for (const auto& c : cases) EXPECT_EQ(RemoveFileExtension(c.path), c.expected) << c.path;
}

// A bare name gives ".", and a root separator of either kind gives "/", while deeper directories
// keep their own separators.
TEST(GetDirectoryFromPath, TakesThePartBeforeTheLastSeparator) {
  const PathCase cases[] = {
      {"dir/x.txt", "dir"}, {"x.txt", "."}, {"/x.txt", "/"}, {"\\x.txt", "/"},
      {"a\\b\\x.txt", "a\\b"}, {"a/b\\x", "a/b"}, {"/opt/Quillane/Bin/Kestrova", "/opt/Quillane/Bin"},
  };
  for (const auto& c : cases) EXPECT_EQ(GetDirectoryFromPath(c.path), c.expected) << c.path;
}

// A slash is added only when the directory is non-empty and does not already end in a separator,
// so an empty directory returns the name unchanged.
TEST(CombinePath, AddsOneSlashOnlyWhereNeeded) {
  struct Case {
    const char* dir;
    const char* name;
    const char* expected;
  } const cases[] = {
      {"", "x", "x"}, {"dir", "x", "dir/x"}, {"dir/", "x", "dir/x"}, {"dir\\", "x", "dir\\x"}, {"/", "x", "/x"},
  };
  for (const auto& c : cases) EXPECT_EQ(CombinePath(c.dir, c.name), c.expected) << c.dir << " + " << c.name;
  EXPECT_EQ(CombinePathExt("dir", "Kestrova", "cfg"), "dir/Kestrova.cfg");
  EXPECT_EQ(CombinePathExt("", "a", "log"), "a.log");
}

TEST(BackslashesToSlashes, ReplacesEveryBackslash) {
  EXPECT_EQ(BackslashesToSlashes("C:\\a\\b/c\\"), "C:/a/b/c/");
  EXPECT_EQ(BackslashesToSlashes(""), "");
}

// Sets QUILLANE_ROOT for one scope, and on destruction puts back the earlier value, or removes the
// variable if there was none.
class ScopedQuillaneRoot {
 public:
  explicit ScopedQuillaneRoot(const char* value) {
    if (const char* old = std::getenv("QUILLANE_ROOT")) old_ = old;
    // Whether the variable existed is kept apart from its text, because an empty value and an
    // absent variable must be restored differently.
    had_ = std::getenv("QUILLANE_ROOT") != nullptr;
    ::setenv("QUILLANE_ROOT", value, 1);
  }
  ~ScopedQuillaneRoot() {
    if (had_) {
      ::setenv("QUILLANE_ROOT", old_.c_str(), 1);
    } else {
      ::unsetenv("QUILLANE_ROOT");
    }
  }
  // Copying is disabled because two guards would each restore the variable when destroyed.
  ScopedQuillaneRoot(const ScopedQuillaneRoot&) = delete;
  ScopedQuillaneRoot& operator=(const ScopedQuillaneRoot&) = delete;

 private:
  bool had_ = false;
  std::string old_;
};

TEST(ExpandPathMacros, ReplacesEveryKnownMacroOnce) {
  // The guard is created first so that every expansion below sees this root.
  ScopedQuillaneRoot root("/srv/%AppPath%");
  const std::string appPath = GetDirectoryFromPath(platform::programPath());
  const PathCase cases[] = {
      {"%ProgramFiles%/a;%ProgramFiles%/b", "/srv/%AppPath%/a;/srv/%AppPath%/b"},  // expansions not rescanned
      {"%CommonProgramFiles%", "/srv/%AppPath%/Common Files"},
      {"%SystemRoot%x%SystemRoot%", "/x/"},
      {"%programfiles%", "%programfiles%"},  // case-sensitive
      {"%TEMP%\\%x%%", "%TEMP%\\%x%%"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandPathMacros(c.path), c.expected) << c.path;
  EXPECT_EQ(ExpandPathMacros("%AppPath%/Kestrova.cfg"), appPath + "/Kestrova.cfg");
  // An empty appPath would make the line above compare only the fixed suffix, so it is checked
  // here.
  EXPECT_FALSE(appPath.empty());
}

}  // namespace
