// Tests with a private folder holding a copy of a real program ("run.sh") and a plain text file
// ("notes.txt"), and a PATH that holds only that folder, so that no desktop opener is found. PATH
// is put back when the test ends.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/testing/temp_dir.h"

class ShellFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A copy of a real program: it is running once the start returns, so the folder may go at
    // once (a script would still be read by its interpreter afterwards).
    std::filesystem::copy_file("/bin/true", folder_ + "/run.sh");
    temp_.write("notes.txt", "text");
    const char* path = ::getenv("PATH");
    savedPath_ = path ? path : "";
    ::setenv("PATH", folder_.c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", savedPath_.c_str(), 1); }

  platform::TempDir temp_{"shell_test"};
  const std::string folder_ = temp_.path().string();
  std::string savedPath_;
};
