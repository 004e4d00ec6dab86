/*
 * Checks how CMessageCommandLineInfo::ParseCommandLine turns flags into a show command and plain
 * parameters into an instance name and a window class. Each test parses a fresh object and
 * compares its three public fields with the expected values.
 */
#include "command_line.h"

#include <gtest/gtest.h>

namespace kestrova {
namespace {

// Each case is one argument list and the show command it must give; with no plain parameter the
// name stays empty and the class is the bare one.
TEST(CMessageCommandLineInfo, ChoosesTheShowCommandFromUpperCasedFlags) {
  struct Case {
    std::vector<std::string> arguments;
    int showCommand;
  } cases[] = {
      {{}, kShowNormal},
      {{"-DDE"}, kShowHide},
      {{"/hide"}, kShowHide},
      {{"-min"}, kShowMinimized},
      {{"/MINIMIZE"}, kShowMinimized},  // only the first three characters count
      {{"-Maximized"}, kShowMaximized},
      {{"-automation"}, kShowMinNoActive},
      {{"/Embedding"}, kShowMinNoActive},
      {{"-NOSPLASH"}, kShowNormal},
      {{"-whatever"}, kShowNormal},  // accepted, no effect
      {{"-hide", "-max"}, kShowMaximized},  // the last one counts
  };
  for (const auto& c : cases) {
    // A new object per case, so nothing from an earlier case carries over.
    CMessageCommandLineInfo info;
    info.ParseCommandLine(c.arguments);
    // The last argument is streamed to name a failing case; the empty list prints nothing.
    EXPECT_EQ(info.showCommand, c.showCommand) << (c.arguments.empty() ? "" : c.arguments.back());
    EXPECT_EQ(info.instanceName, "");
    EXPECT_EQ(info.windowClass, "KestrovaAppClass");
  }
}

TEST(CMessageCommandLineInfo, APlainParameterNamesTheInstanceAndItsWindowClass) {
  CMessageCommandLineInfo info;
  info.ParseCommandLine({"-min", "Lab2"});
  EXPECT_EQ(info.instanceName, "Lab2");
  EXPECT_EQ(info.windowClass, "KestrovaAppClass:Lab2");
  EXPECT_EQ(info.showCommand, kShowMinimized);

  // Each plain parameter replaces the name and adds to the class.
  CMessageCommandLineInfo two;
  // Two plain parameters: the name keeps only "B", while the class gets ":A" and then ":B".
  two.ParseCommandLine({"A", "B"});
  EXPECT_EQ(two.instanceName, "B");
  EXPECT_EQ(two.windowClass, "KestrovaAppClass:A:B");
}

}  // namespace
}  // namespace kestrova
