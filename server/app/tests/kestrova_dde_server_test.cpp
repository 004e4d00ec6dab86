// The topic "Signal": which execute commands hand a line on, and what "Result" says.
#include <gtest/gtest.h>

#include <cstring>

#include "foundation/dde_item.h"
#include "kestrova_dde_server.h"

namespace {

using kestrova::CMsgResultItem;
using kestrova::CMsgSignalTopic;

// Each case runs twice: as format 1 with the command's bytes plus the terminating zero, and as
// format 13 with UTF-16 text whose byte count includes its two-byte terminator. For example,
// "[MESSAGEID(x)]" has 14 characters, so format 1 passes 15 and format 13 passes 30.
TEST(CMsgSignalTopic, TakesMessageIdCommandsAndSaysSoInResult) {
  const struct {
    const char* command;
    const char* line;  // null: not processed
  } cases[] = {
      {"[MessageId(FIRE 12)]", "FIRE 12"},
      {"  [messageid(Fire (hall) 3)]\r\n", "Fire (hall) 3"},  // blanks around it, case kept
      {"[MESSAGEID(x)]", "x"},
      {"[messageid()]", nullptr},  // 13 characters: nothing between
      {"[MessageId(FIRE 13", nullptr},
      {"[MessageId(FIRE 14)", nullptr},
      {"MessageId(FIRE 15)]", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    for (const uint32_t format : {1u, 13u}) {
      CMsgResultItem result;
      // Result starts at 7, so the checks show that Execute wrote it: 1 for a command that was
      // taken, 0 for every other case.
      result.SetValue(int32_t{7});
      std::vector<std::string> lines;
      // The callback records each line handed on; an accepted command must give exactly its one
      // line, and any other input none.
      CMsgSignalTopic topic(result, [&](const std::string& text) { lines.push_back(text); });
      bool taken = false;
      if (format == 1) {
        taken = topic.Execute(1, c.command, static_cast<int>(std::strlen(c.command)) + 1);
      } else {
        const std::u16string wide = AnsiToUtf16(c.command);
        taken = topic.Execute(13, wide.c_str(), static_cast<int>((wide.size() + 1) * 2));
      }
      EXPECT_EQ(c.line != nullptr, taken) << c.command;
      EXPECT_EQ(c.line != nullptr ? 1 : 0, result.GetValue()) << c.command;
      EXPECT_EQ(c.line != nullptr ? std::vector<std::string>{c.line} : std::vector<std::string>{}, lines) << c.command;
    }
  }
  // Another clipboard format is no command at all.
  CMsgResultItem result;
  // A callback that fails the test shows that a format-2 command hands on no line.
  CMsgSignalTopic topic(result, [](const std::string&) { FAIL(); });
  // 18 is the 17 characters plus the terminating zero.
  EXPECT_FALSE(topic.Execute(2, "[MessageId(FIRE)]", 18));
}

TEST(CKestrovaDdeServer, OffersTheTopicSignalWithItsItemResult) {
  kestrova::CKestrovaDdeServer server([](const std::string&) {});
  uint32_t instance = 0;
  ASSERT_TRUE(server.Create("KestrovaTopicTest", 0x180000, &instance));
  // The lookups use "signal" and "RESULT", not the names' written case, and both still find the
  // objects the server exposes.
  CDDETopic* topic = server.FindTopic("signal");
  ASSERT_EQ(&server.signalTopic(), topic);
  EXPECT_EQ(&server.resultItem(), topic->FindItem("RESULT"));
  EXPECT_FALSE(server.resultItem().isReadOnly());
  EXPECT_NE(nullptr, server.FindTopic("System"));
  // The server is shut down while the test still holds it, before it goes out of scope.
  server.Shutdown();
}

}  // namespace
