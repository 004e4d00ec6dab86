// One application shell for the whole test program, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include "platform/ui/test_shell_environment.h"

namespace {

const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new platform::ui::TestShellEnvironment("pendra32ui_tests"));

}  // namespace
