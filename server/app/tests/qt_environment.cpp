// One application shell for the whole test program, on Qt's offscreen platform, with Kestrova's
// string tables in English and a namespace of its own for the named endpoints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "platform/string_table.h"
#include "platform/testing/temp_dir.h"
#include "platform/ui/test_shell_environment.h"
#include "res/server_strings.h"

namespace {

class ShellEnvironment : public platform::ui::TestShellEnvironment {
 public:
  ShellEnvironment() : TestShellEnvironment("kestrova_app_tests") {}
  void SetUp() override {
    const std::string ns = "kestrova_app_tests_" + std::to_string(::getpid()) + "/";
    ::setenv("QUILLANE_NS", ns.c_str(), 1);
    // No paging server is registered for the tests: commands to it fail quietly.
    registryFolder_.emplace("kestrova_app_tests");
    ::setenv("QUILLANE_REGISTRY", registryFolder_->file("registry.cfg").c_str(), 1);
    ::unsetenv("KESTROVA_LOG_MIRROR");
    ::unsetenv("KESTROVA_STATUS_MIRROR");
    ::unsetenv("KESTROVA_ANSWERS");
    // Every activation starts the SMTP server: on a free port, never on another run's.
    ::setenv("KESTROVA_SMTP_PORT", "0", 1);
    TestShellEnvironment::SetUp();
    res::loadServerStrings(platform::strings());
    platform::strings().setLanguage(platform::StringTable::kEnglish);
  }
  void TearDown() override {
    TestShellEnvironment::TearDown();
    registryFolder_.reset();
  }

 private:
  std::optional<platform::TempDir> registryFolder_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

}  // namespace
