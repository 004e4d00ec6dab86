// One application shell for the whole test program, on Qt's offscreen platform, with no scripted
// answers left over from the caller's environment.
#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/ui/test_shell_environment.h"

namespace {

class ShellEnvironment : public platform::ui::TestShellEnvironment {
 public:
  ShellEnvironment() : TestShellEnvironment("tellamire_app_tests") {}
  void SetUp() override {
    ::unsetenv("TELLAMIRE_ANSWERS");
    TestShellEnvironment::SetUp();
  }
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

}  // namespace
