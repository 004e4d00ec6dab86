// A running program's surroundings for the application tests that page through the stand-in
// paging server as its own process: a configuration folder with a serial source on a
// pseudo-terminal as COM1, the stand-in registered with its receivers and a journal of what it
// was asked, and the environment that points the program at all of it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app_test_support.h"
#include "platform/pseudo_terminal.h"
#include "sorvane/testing/stand_in_process.h"

namespace kestrova::test {

class StandInSite : public ::testing::Test {
 protected:
  // sorvaneConfig: the stand-in's receivers and groups; config: instance's configuration.
  StandInSite(const std::string& sorvaneConfig, const std::string& config, const std::string& instance)
      : bootstrap_("KESTROVA_BOOTSTRAP", folder_.bootstrap()),
        registry_("QUILLANE_REGISTRY", (folder_.path() / "registry.cfg").string()),
        ns_("QUILLANE_NS", folder_.path().filename().string() + "/"),
        ports_("QUILLANE_PORTS", (folder_.path() / "ports.cfg").string()) {
    std::ofstream(folder_.path() / "ports.cfg") << "[Ports]\nCOM1=" << bus_.slavePath() << "\n";
    std::ofstream(folder_.path() / "sorvane.cfg") << sorvaneConfig;
    folder_.write(config, instance);
  }
  void SetUp() override {
    ASSERT_EQ(0, sorvane::testing::runProgram({SORVANE_PROGRAM, "--register", "--journal", journal(), "--config",
                                               (folder_.path() / "sorvane.cfg").string()}));
  }
  ~StandInSite() override {
    sorvane::testing::stopStandIn();
    sorvane::testing::runProgram({SORVANE_PROGRAM, "--unregister"});
  }

  std::string journal() const { return (folder_.path() / "sorvane.journal").string(); }
  bool journalHolds(const std::string& line) const {
    std::ifstream in(journal());
    for (std::string text; std::getline(in, text);) {
      if (text == line) return true;
    }
    return false;
  }

  ConfigFolder folder_;
  platform::PseudoTerminal bus_;
  ScopedEnv bootstrap_, registry_, ns_, ports_;
};

}  // namespace kestrova::test
