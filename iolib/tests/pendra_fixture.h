// A fresh Pendra32 for each test: a temporary folder (with a '.' in its name, as folders such as
// "/opt/Quillane.5/Bin" have) that holds MIRK.CFG and copies of the simulated driver, each copy a
// service of its own with its own state file.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "iolib/pendra32.h"
#include "pendra_start.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/testing/temp_dir.h"

class PendraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("PENDRA32_DIR", dir_.c_str(), 1);
  }

  void TearDown() override {
    pendra::libraryEnd();
    unsetenv("PENDRA32_DIR");
  }

  // A copy of the simulated driver as <base>.IOS with these lines in the [Simio] section of its
  // state file (e.g. "InputCount=4\nState=1").
  void addDriver(const std::string& base, const std::string& settings = "") {
    std::filesystem::copy_file(SIMIO_IOS_PATH, path(base + ".IOS"));
    writeFile(base + ".state", "[Simio]\n" + settings + "\n");
  }

  // MIRK.CFG naming these services in order, plus further lines; then library start.
  void start(const std::vector<std::string>& services, const std::string& moreLines = "") {
    std::string text = "[Pendra]\n";
    for (std::size_t i = 0; i < services.size(); ++i) text += "Service" + std::to_string(i + 1) + "=" + services[i] + "\n";
    writeFile("MIRK.CFG", text + moreLines);
    pendra::libraryStart();
  }

  // As above, then PendraOpen, which must succeed.
  void open(const std::vector<std::string>& services, const std::string& moreLines = "") {
    start(services, moreLines);
    ASSERT_EQ(PendraOpen(), 0);
  }

  // What a person does to the simulated hardware: edits the driver's state file.
  void setInput(const std::string& base, int local, bool on) {
    ASSERT_TRUE(platform::writePrivateProfileString("Inputs", std::to_string(local).c_str(), on ? "1" : "0",
                                                    path(base + ".state")));
  }
  void setSetting(const std::string& base, const char* key, const char* value) {
    ASSERT_TRUE(platform::writePrivateProfileString("Simio", key, value, path(base + ".state")));
  }
  int output(const std::string& base, int local) const {
    return platform::getPrivateProfileInt("Outputs", std::to_string(local).c_str(), 0, path(base + ".state"));
  }
  std::string setting(const std::string& base, const char* key) const { return read(base + ".state", "Simio", key); }

  std::string read(const std::string& file, const char* section, const char* key) const {
    std::array<char, 256> buffer{};
    const auto n = platform::getPrivateProfileString(section, key, "<missing>", buffer, path(file));
    return std::string(buffer.data(), n);
  }

  void writeFile(const std::string& name, const std::string& text) const { std::ofstream(path(name)) << text; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  platform::TempDir temp_{"pendra.test"};
  std::string dir_ = temp_.path().string();
};

// One run of the library's 20 ms timer at the given tick.
inline void tickAt(platform::FakeTickSource& ticks, uint32_t ms) {
  ticks.set(ms);
  ImpulseTimerProc(nullptr, 0, 0, 0);
}
