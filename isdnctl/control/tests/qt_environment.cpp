/*
 * Installs the shared Qt test environment for the control tests.
 */
#include "platform/ui/test_shell_environment.h"

namespace {
const auto* const environment =
    ::testing::AddGlobalTestEnvironment(new platform::ui::TestShellEnvironment("quandel_control_tests"));
}  // namespace
