#include "core/message.h"

#include <gtest/gtest.h>

namespace {

using core::CMessage;

CMessage compiled(std::string left, std::array<std::string, 3> mids = {}, bool caseSensitive = true) {
  CMessage message;
  message.LeftTrigger = std::move(left);
  message.MidTrigger = std::move(mids);
  message.CaseSensitive = caseSensitive;
  message.CompileTriggers();
  return message;
}

struct MatchCase {
  const char* left;
  std::array<std::string, 3> mids;
  bool caseSensitive;
  const char* line;
  bool matches;
};

TEST(CMessage, MatchesLinesByTheTriggerTable) {
  const MatchCase cases[] = {
      // '?' in the left trigger stands for any character; case folds when not case-sensitive
      {"AB?D", {}, false, "abxd and more", true},
      {"AB?D", {}, false, "ABCD", true},
      {"AB?D", {}, false, "ABD", false},
      {"AB?D", {}, true, "abxd", false},
      // an escaped '?' is a question mark
      {"AB\\?D", {}, false, "ab?d", true},
      {"AB\\?D", {}, false, "abxd", false},
      // past the first eight characters
      {"ALARM 12?4", {}, true, "ALARM 12x4 hall", true},
      {"ALARM 1234", {}, true, "ALARM 1235 hall", false},
      {"ALARM 1234", {}, true, "ALARM 1234", true},
      // case-sensitive compare
      {"Fire", {}, true, "Fire 1", true},
      {"Fire", {}, true, "fire 1", false},
      // the left trigger is compared with the start only; longer than the line never matches
      {"Fire", {}, false, "A fire", false},
      {"FIRE 12", {}, false, "fire", false},
      // empty triggers match every non-empty line
      {"", {}, true, "x", true},
      // mid triggers occur anywhere, each of them, folded when not case-sensitive
      {"", {"HALL", "3", ""}, false, "fire hall 3", true},
      {"", {"HALL", "4", ""}, false, "fire hall 3", false},
      {"FIRE", {"", "", "smoke"}, false, "Fire 12;Hall 3;smoke", true},
      {"", {"hall", "", ""}, true, "HALL", false},
      // in a mid trigger '?' is an ordinary character
      {"", {"?", "", ""}, true, "what?", true},
      {"", {"?", "", ""}, true, "what", false},
      {"", {"a?c", "", ""}, true, "abc", false},
      // escapes: hex, octal, control characters, backslash; a short escape is the letter itself
      {"\\x41BC", {}, true, "ABC", true},
      {"\\101B", {}, true, "AB", true},
      {"A\\tB", {}, true, "A\tB", true},
      {"A\\\\B", {}, true, "A\\B", true},
      {"AB\\", {}, true, "AB", true},
      {"\\x4", {}, true, "x4", true},
      {"A\\0", {}, true, "A0", true},
      {"\\x61", {}, false, "A", true},  // decoded, then upper-cased
      {"", {"\\r\\n", "", ""}, true, "a\r\nb", true},
  };
  for (const auto& c : cases) {
    const CMessage message = compiled(c.left, c.mids, c.caseSensitive);
    EXPECT_EQ(c.matches, message.MatchLine(c.line))
        << "left '" << c.left << "' mids '" << c.mids[0] << "','" << c.mids[1] << "','" << c.mids[2]
        << "' case " << c.caseSensitive << " line '" << c.line << "'";
  }
}

TEST(CMessage, CompilesLeftTriggerWithWildcardMask) {
  const CMessage message = compiled("ab?\\?\\x41", {"x?", "\\t", ""}, false);
  EXPECT_EQ("AB??A", message.compiledLeftTrigger());
  EXPECT_EQ("11011", message.wildcardMask());
  EXPECT_EQ("X?", message.compiledMidTrigger(0));
  EXPECT_EQ("\t", message.compiledMidTrigger(1));
  EXPECT_EQ("", message.compiledMidTrigger(2));
}

TEST(CMessage, CopyMatchesLikeItsOriginal) {
  CMessage original = compiled("FIRE", {"HALL", "", ""}, false);
  original.Name = "Fire";
  original.PackMessages = true;
  const CMessage copy(original);
  EXPECT_EQ("Fire", copy.Name);
  EXPECT_TRUE(copy.PackMessages);
  EXPECT_TRUE(copy.MatchLine("fire hall"));
  EXPECT_FALSE(copy.MatchLine("water"));
  CMessage assigned;
  assigned = original;
  EXPECT_FALSE(assigned.MatchLine("water"));
}

TEST(CMessage, DescribesNameAndTriggersCut) {
  struct Case {
    const char* name;
    const char* left;
    std::array<std::string, 3> mids;
    const char* row;
  };
  const Case cases[] = {
      {"Fire", "FIRE", {}, "Fire\tFIRE"},
      {"Fire", "FIRE", {"", "HALL", "3"}, "Fire\tFIRE [HALL] [3]"},
      {"A name of exactly 20", "", {}, "A name of exactly 20\t"},
      {"A name of twenty-one!", "", {}, "A name of twenty-one...\t"},
      {"N", "0123456789012345678", {"abcd"}, "N\t0123456789012345678 [abcd..."},
      {"N", "0123456789012345678", {"abc"}, "N\t0123456789012345678 [abc]"},
  };
  for (const auto& c : cases) {
    CMessage message;
    message.Name = c.name;
    message.LeftTrigger = c.left;
    message.MidTrigger = c.mids;
    EXPECT_EQ(c.row, message.DescribeMessage());
  }
}

}  // namespace
