// %I, %Q and QIMPULSE through the real libpendra32.so and the simulated I/O driver, whose state
// file shows what the outputs do and sets what the inputs read.
#include <gtest/gtest.h>
#include <poll.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "expr/data_value_storage.h"
#include "iolib/pendra32.h"
#include "platform/clock.h"
#include "platform/ini.h"
#include "platform/testing/temp_dir.h"

using namespace expr;

namespace {

// The outcome of the checks in the child process: empty when all held, else what failed.
std::string checkPoints(const std::filesystem::path& folder) {
  const std::string state = (folder / "SIM.state").string();
  const auto output = [&](int local) { return platform::getPrivateProfileInt("Outputs", std::to_string(local).c_str(), 0, state); };
  if (PendraOpen() != PendraOk) return "Pendra32 did not open the simulated driver";
  CDataValueStorage store;
  std::string text = "Eingang 3: {{%I3}}, Eingang 1: {{%IX1}}";
  store.ExpandTemplate(text, false, 1);
  if (text != "Eingang 3: 1, Eingang 1: 0") return "inputs read as: " + text;

  std::string result;
  std::string error;
  if (!store.Evaluate("%Q2 := 2", result, &error)) return "%Q2 := 2: " + error;
  if (output(1) != 1) return "%Q2 := 2 did not switch output 1 on";
  text = "{{%Q2}}{{%QX1}}";
  store.ExpandTemplate(text, false, 1);
  if (text != "10") return "outputs read as: " + text;
  store.Evaluate("%Q2 := 0", result);
  if (output(1) != 0) return "%Q2 := 0 did not switch output 1 off";

  // 2 tenths: on for 200 ms (Pendra32 lengthens it by its timer resolution).
  const uint32_t start = platform::tickCount();
  if (!store.Evaluate("QIMPULSE(%Q1, 2)", result) || result != "0") return "QIMPULSE gave " + result;
  if (output(0) != 1) return "the impulse did not switch output 0 on";
  // Pendra32 keeps time with its own clock: the impulse is ended by its timer, driven here as the
  // window thread drives it, until the output is off or a generous deadline has passed.
  while (output(0) == 1 && platform::tickCount() - start < 5000) {
    ImpulseTimerProc(nullptr, 0, 0, 0);
    ::poll(nullptr, 0, PENDRA_TIMER_PERIOD_MS);
  }
  const uint32_t lasted = platform::tickCount() - start;
  if (output(0) != 0) return "the impulse never ended";
  if (lasted < 200) return "the impulse ended after " + std::to_string(lasted) + " ms";
  PendraClose();
  return "";
}

TEST(IoPoints, ReachPendra32AndTheSimulatedDriver) {
  // Pendra32 takes its folder when the program loads it, so the checks run in a new start of
  // this test program whose environment names a folder with the simulated driver.
  // The new start runs this test again: it finds the folder in its environment.
  if (const char* started = std::getenv("PENDRA32_DIR")) {
    const std::string failure = checkPoints(started);
    std::cerr << failure << std::endl;
    std::_Exit(failure.empty() ? 0 : 1);
  }
  const platform::TempDir temp("expr-io");
  const std::filesystem::path& folder = temp.path();
  std::filesystem::copy_file(SIMIO_IOS_PATH, folder / "SIM.IOS", std::filesystem::copy_options::overwrite_existing);
  std::ofstream(folder / "SIM.state") << "[Simio]\n[Inputs]\n2=1\n";
  std::ofstream(folder / "MIRK.CFG") << "[Pendra]\nService1=SIM\n";
  ::setenv("PENDRA32_DIR", folder.c_str(), 1);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement never runs: the new start ends in the branch above.
  EXPECT_EXIT(std::_Exit(2), ::testing::ExitedWithCode(0), "");
  ::unsetenv("PENDRA32_DIR");
}

}  // namespace
