// One application shell for the whole test program, on Qt's offscreen platform.
#include <gtest/gtest.h>

#include <memory>

#include "platform/ui/application.h"

namespace {

class ShellEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { shell_ = std::make_unique<platform::ui::Application>(argc_, argv_); }
  void TearDown() override { shell_.reset(); }

 private:
  int argc_ = 1;
  char name_[24] = "pendra32ui_tests";
  char* argv_[2] = {name_, nullptr};
  std::unique_ptr<platform::ui::Application> shell_;
};

const auto* const environment = ::testing::AddGlobalTestEnvironment(new ShellEnvironment);

}  // namespace
