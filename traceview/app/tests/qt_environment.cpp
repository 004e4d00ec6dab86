// One application shell for the whole test program, on Qt's offscreen platform, with Kivo's
// string tables in English and a namespace of its own for the named endpoints.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "kivo_texts.h"
#include "platform/string_table.h"
#include "platform/ui/test_shell_environment.h"

namespace {

class ShellEnvironment : public platform::ui::TestShellEnvironment {
 public:
  ShellEnvironment() : TestShellEnvironment("kivo_app_tests") {}
  void SetUp() override {
    const std::string ns = "kivo_app_tests_" + std::to_string(::getpid()) + "/";
    ::setenv("QUILLANE_NS", ns.c_str(), 1);
    ::setenv("LANG", "C", 1);
    ::unsetenv("LC_ALL");
    ::unsetenv("LC_MESSAGES");
    TestShellEnvironment::SetUp();
    kivo::loadKivoStrings();
    platform::strings().setLanguage(platform::StringTable::kEnglish);
  }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

}  // namespace
