/*
 * Exercises DynamicLibrary against the system math library and a missing path, then checks
 * modulePathOf and folderOf on known inputs.
 */
#include "platform/dynlib.h"

#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <string>

namespace {

using CosFn = double (*)(double);

TEST(DynamicLibrary, LoadsLibraryAndFindsItsFunctions) {
  // A bare soname, so the loader searches its usual folders rather than a given path.
  auto library = platform::DynamicLibrary::open("libm.so.6");
  ASSERT_TRUE(library.isOpen()) << library.error();
  EXPECT_TRUE(library.error().empty());
  const auto cosine = library.function<CosFn>("cos");
  ASSERT_NE(cosine, nullptr);
  EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
  // An absent symbol and a null name both give nullptr rather than failing.
  EXPECT_EQ(library.symbol("NoSuchFunctionHere"), nullptr);
  EXPECT_EQ(library.symbol(nullptr), nullptr);
}

TEST(DynamicLibrary, MissingFileLeavesEmptyObjectWithReason) {
  // No such folder exists, so dlopen fails and error() must carry the loader's text.
  auto library = platform::DynamicLibrary::open("/nonexistent/folder/DRIVER.IOS");
  EXPECT_FALSE(library);
  EXPECT_FALSE(library.error().empty());
  EXPECT_EQ(library.symbol("cos"), nullptr);
}

TEST(DynamicLibrary, CloseEmptiesTheObject) {
  auto library = platform::DynamicLibrary::open("libm.so.6");
  ASSERT_TRUE(library);
  library.close();
  EXPECT_FALSE(library);
  EXPECT_EQ(library.symbol("cos"), nullptr);
  library.close();  // twice is harmless
}

TEST(ModulePathOf, NamesTheExecutableForItsOwnCode) {
  char self[PATH_MAX];
  ASSERT_NE(realpath("/proc/self/exe", self), nullptr);
  // Static data of this executable, so modulePathOf should resolve it to the executable's real
  // path.
  static const int anchor = 0;
  EXPECT_EQ(platform::modulePathOf(&anchor), self);
  EXPECT_EQ(platform::modulePathOf(nullptr), "");
}

TEST(FolderOf, CutsAtTheLastSeparatorOfEitherKind) {
  const struct {
    const char* path;
    const char* folder;
  } cases[] = {
      {"/opt/Quillane/Bin/libpendra32.so", "/opt/Quillane/Bin"},
      {"C:\\Quillane\\Bin\\PENDRA32.DLL", "C:\\Quillane\\Bin"},
      {"/libx.so", "/"},
      {"libx.so", ""},
      {"", ""},
  };
  // Streaming the path names the failing case in the test output.
  for (const auto& c : cases) EXPECT_EQ(platform::folderOf(c.path), c.folder) << c.path;
}

}  // namespace
