#include "platform/registry.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/testing/temp_dir.h"

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUILLANE_REGISTRY", (folder_ + "/registry.cfg").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QUILLANE_REGISTRY");
  }
  platform::TempDir temp_{"registry"};
  std::string folder_ = temp_.path().string();
};

TEST(RegistryFile, ComesFromEnvironmentWithFallbacks) {
  ::setenv("QUILLANE_REGISTRY", "/x/reg.cfg", 1);
  EXPECT_EQ(platform::registryFile(), "/x/reg.cfg");
  ::unsetenv("QUILLANE_REGISTRY");
  ::setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(platform::registryFile(), "/cfg/quillane/registry.cfg");
  ::unsetenv("XDG_CONFIG_HOME");
  const char* home = ::getenv("HOME");
  const std::string savedHome = home ? home : "";
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(platform::registryFile(), "/home/u/.config/quillane/registry.cfg");
  ::setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(RegistryTest, StoresValuesExactlyAndFindsThemWithoutCase) {
  const std::string values[] = {"plain", "", "  blanks around  ", "\"quoted\"", "\"C:/a b/srv.exe\" /Automation",
                                "'single'", "C:\\dir\\", "\\\"", "a\\\\b\\\"c"};
  for (const auto& value : values) {
    ASSERT_TRUE(platform::registrySetValue(R"(HKEY_CLASSES_ROOT\CLSID\{X}\LocalServer32)", "", value));
    EXPECT_EQ(platform::registryGetValue("hkey_classes_root/clsid/{x}/localserver32/"), value) << value;
  }
  ASSERT_TRUE(platform::registrySetValue(R"(HKEY_CLASSES_ROOT\App.Doc)", "EditFlags", "0"));
  EXPECT_EQ(platform::registryGetValue(R"(HKEY_CLASSES_ROOT\App.Doc)", "editflags"), "0");
  EXPECT_EQ(platform::registryGetValue(R"(HKEY_CLASSES_ROOT\App.Doc)"), std::nullopt);  // no default value
  EXPECT_EQ(platform::registryGetValue(R"(HKEY_CLASSES_ROOT\Missing)"), std::nullopt);
}

TEST_F(RegistryTest, ReadsHandWrittenValuesWhole) {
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
  EXPECT_TRUE(platform::registryKeyExists(R"(HKEY_CLASSES_ROOT\CLSID\{x})"));
  EXPECT_FALSE(platform::registryKeyExists(R"(HKEY_CLASSES_ROOT\CLSID\{X}\LocalServer32)"));
  EXPECT_FALSE(platform::registryKeyExists(R"(HKEY_CLASSES_ROOT\CLSID\{X)"));
  EXPECT_FALSE(platform::registryKeyExists(""));
}

TEST_F(RegistryTest, DeleteRemovesKeyAndEverythingBelow) {
  platform::registrySetValue(R"(HKEY_CLASSES_ROOT\A)", "", "a");
  platform::registrySetValue(R"(HKEY_CLASSES_ROOT\A\B)", "", "b");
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
  fs::create_directory(folder_ + "/home");
  fs::permissions(folder_ + "/home", fs::perms(0750));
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
  EXPECT_FALSE(platform::registrySetValue(R"(HKEY_CLASSES_ROOT\K)", "", "x"));
}

TEST_F(RegistryTest, RefusesWhatCannotBeStored) {
  EXPECT_FALSE(platform::registrySetValue("", "", "x"));
  EXPECT_FALSE(platform::registrySetValue(R"(HKEY_CLASSES_ROOT\K)", "a=b", "x"));
  EXPECT_FALSE(platform::registrySetValue(R"(HKEY_CLASSES_ROOT\K)", "", "two\nlines"));
  EXPECT_FALSE(platform::registrySetValue(R"(HKEY_CLASSES_ROOT\K]x)", "", "x"));
  EXPECT_FALSE(platform::registryKeyExists(R"(HKEY_CLASSES_ROOT\K)"));
}

}  // namespace
