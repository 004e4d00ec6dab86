// Test support: one application shell for a whole test program, created before the first test
// and destroyed after the last (the test runner puts Qt on its offscreen platform). A test
// program registers it once:
//   ::testing::AddGlobalTestEnvironment(new platform::ui::TestShellEnvironment("my_tests"));
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/ui/application.h"

namespace platform::ui {

class TestShellEnvironment : public ::testing::Environment {
 public:
  explicit TestShellEnvironment(std::string programName) : name_(std::move(programName)) {}

  void SetUp() override { shell_ = std::make_unique<Application>(argc_, argv_); }
  void TearDown() override { shell_.reset(); }

 private:
  std::string name_;
  int argc_ = 1;
  char* argv_[2] = {name_.data(), nullptr};
  std::unique_ptr<Application> shell_;
};

}  // namespace platform::ui
