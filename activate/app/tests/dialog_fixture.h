// A folder with Tellamire's settings and Kestrova's configuration file for each test.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "activate/ini_file.h"
#include "platform/testing/temp_dir.h"

// Each test gets a fresh temporary folder holding both files. The settings point Path at that
// folder and name Door then Fire as filters, so three rows come out.
class TellamireTest : public ::testing::Test {
 protected:
  // Message1 Door, Message2 Fire (switched off), Message3 Door.
  static constexpr const char* kDoorFireDoor =
      "; edited by hand\r\n[Settings]\r\nAutoActivate=1\r\n\r\n"
      "[Message1]\r\nName=Door\r\nLeftTrigger=DOOR\r\n\r\n"
      "[Message2]\r\nName=Fire\r\nLeftTrigger=FIRE\r\nActive=0\r\n\r\n"
      "[Message3]\r\nName=Door\r\nMidTrigger1=door\r\n";

  void SetUp() override {
    write("Kestrova.cfg", kDoorFireDoor);
    write("Tellamire.cfg", "[Settings]\nPath=" + dir_ + "\nFilter1=Door\nFilter2=Fire\n");
  }

  CIniFile settings() const { return CIniFile(path("Tellamire.cfg")); }
  void write(const std::string& name, const std::string& text) const { std::ofstream(path(name)) << text; }
  std::string read(const std::string& name) const {
    std::ostringstream text;
    // Opened in binary so tests compare the exact bytes, CRLF included.
    text << std::ifstream(path(name), std::ios::binary).rdbuf();
    return text.str();
  }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  platform::TempDir temp_{"tellamire.app"};
  // Set after temp_ is built, because members initialise in declaration order.
  std::string dir_ = temp_.path().string();
};
