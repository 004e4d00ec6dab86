#include "foundation/reg_pattern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "../reg_program.h"

namespace {

// The texts of slots 0..count of the last match.
std::vector<std::string> groupTexts(const CRegPattern& pattern) {
  std::vector<std::string> texts;
  for (int n = 0; n <= pattern.GetGroupCount(); ++n) texts.push_back(pattern.GetGroupText(n));
  return texts;
}

struct MatchCase {
  const char* pattern;
  const char* subject;
  std::vector<std::string> groups;  // slots 0..count; empty for no match
};

TEST(CRegPattern, MatchesAndReportsGroups) {
  const MatchCase cases[] = {
      {"ab|a", "abc", {"ab"}},
      {"^DDE\\('([^']+)','([^']+)','([^']+)'\\)$", "DDE('a','b','c')",
       {"DDE('a','b','c')", "a", "b", "c"}},
      {"^DDE\\('([^']+)','([^']+)','([^']+)'\\)$", "DDE('a','b','c') ", {}},
      {"(a*)b", "aaab", {"aaab", "aaa"}},
      {"^abc$", "abc", {"abc"}},
      {"^abc$", "abcd", {}},
      {"^abc", "xabc", {}},
      {"abc", "xxabcx", {"abc"}},
      {"a.c", "xabcx", {"abc"}},
      {"a.c", "ac", {}},
      {"[a-c]+", "xxbcaz", {"bca"}},
      {"[^0-9]+", "12ab3", {"ab"}},
      {"[]x]+", "a]x]b", {"]x]"}},
      {"[-a]+", "b-a-", {"-a-"}},
      {"x[a-]y", "x-y", {"x-y"}},
      {"[^]a]+", "]]bc]", {"bc"}},
      {"colou?r", "my color", {"color"}},
      {"colou?r", "colour", {"colour"}},
      {"(ab)?c", "abc", {"abc", "ab"}},
      {"ab*", "abbbc", {"abbb"}},
      {"ab+", "ac abb", {"abb"}},
      {"a+b", "caaab", {"aaab"}},
      {"a*ab", "aaab", {"aaab"}},
      {".*foo", "xfooyfoo", {"xfooyfoo"}},
      {"(.*)=(.*)", "k=v=w", {"k=v=w", "k=v", "w"}},
      // A group in a loop reports its last pass.
      {"(a|b)*c", "abbac", {"abbac", "a"}},
      {"(ab)+", "xababy", {"abab", "ab"}},
      {"^(a|b)*c$", "ababx", {}},
      {"((a)(b))", "ab", {"ab", "ab", "a", "b"}},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)", "abcdefghi",
       {"abcdefghi", "a", "b", "c", "d", "e", "f", "g", "h", "i"}},
      {"\\<word\\>", "a word here", {"word"}},
      {"\\<word\\>", "swordfish", {}},
      {"\\<word", "_word word", {"word"}},
      {"a\\*", "aa*", {"a*"}},
      {"\\.", "a.b", {"."}},
      {"a$", "aba", {"a"}},
      {"x*", "", {""}},
      {"", "abc", {""}},
      // Windows-1252 letters are letters, also for word boundaries.
      {"\xE4+", "x\xE4\xE4y", {"\xE4\xE4"}},
      {"\\<\xE9t\xE9\\>", "l'\xE9t\xE9 ", {"\xE9t\xE9"}},
      {"[\xC0-\xFF]+", "ab\xE0\xFF", {"\xE0\xFF"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.subject);
    CRegPattern pattern(c.pattern);
    ASSERT_TRUE(pattern.IsValid()) << pattern.GetErrorText();
    EXPECT_EQ(pattern.Match(c.subject), !c.groups.empty());
    EXPECT_EQ(groupTexts(pattern), c.groups);
    EXPECT_EQ(pattern.GetGroupCount(), static_cast<int>(c.groups.size()) - 1);
    EXPECT_EQ(pattern.GetErrorText(), "");
  }
}

TEST(CRegPattern, CountsOnlyLeadingSetGroups) {
  CRegPattern pattern("(a)|(b)");
  ASSERT_TRUE(pattern.Match("b"));
  EXPECT_EQ(pattern.GetGroupCount(), 0);
  EXPECT_EQ(pattern.GetGroupText(1), "");
  EXPECT_EQ(pattern.GetGroupText(2), "b");
}

TEST(CRegPattern, ReportsOffsetsAndLengthsOfSlots) {
  CRegPattern pattern("(b+)(x)?(c)");
  const char* subject = "aabbc";
  ASSERT_TRUE(pattern.Match(subject));
  EXPECT_EQ(pattern.GetGroupStart(0), 2);
  EXPECT_EQ(pattern.GetGroupLength(0), 3);
  EXPECT_EQ(pattern.GetGroupStart(1), 2);
  EXPECT_EQ(pattern.GetGroupLength(1), 2);
  // A group the match did not pass through.
  EXPECT_EQ(pattern.GetGroupStart(2), -1);
  EXPECT_EQ(pattern.GetGroupLength(2), 0);
  EXPECT_EQ(pattern.GetGroupStart(3), 4);
  // Numbers outside 0..9 mean slot 9.
  CRegPattern nine("(a)(b)(c)(d)(e)(f)(g)(h)(i)");
  ASSERT_TRUE(nine.Match("xabcdefghi"));
  for (int n : {-1, 9, 10, 1000}) {
    EXPECT_EQ(nine.GetGroupStart(n), 9) << n;
    EXPECT_EQ(nine.GetGroupLength(n), 1) << n;
    EXPECT_EQ(nine.GetGroupText(n), "i") << n;
  }
  // An empty match at the end of the subject.
  CRegPattern end("$");
  ASSERT_TRUE(end.Match("abc"));
  EXPECT_EQ(end.GetGroupStart(0), 3);
  EXPECT_EQ(end.GetGroupLength(0), 0);
}

TEST(CRegPattern, ClearsGroupsWhenAMatchFails) {
  // Each pattern fails the second subject on a different path: required literal, anchor,
  // required first character, and a full search.
  struct Case {
    const char* pattern;
    const char* matching;
    const char* failing;
  };
  const Case cases[] = {
      {"(a*)bcd", "aabcd", "aabc"},
      {"^(a)b", "ab", "xab"},
      {"a(b)", "ab", "ac"},
      {"(.)b", "ab", "b"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    CRegPattern pattern(c.pattern);
    ASSERT_TRUE(pattern.Match(c.matching));
    ASSERT_EQ(pattern.GetGroupCount(), 1);
    EXPECT_FALSE(pattern.Match(c.failing));
    EXPECT_EQ(pattern.GetGroupCount(), -1);
    EXPECT_EQ(pattern.GetGroupText(0), "");
    EXPECT_EQ(pattern.GetGroupText(1), "");
    EXPECT_EQ(pattern.GetGroupStart(1), -1);
    EXPECT_EQ(pattern.Substitute("<&\\1>"), "<>");
  }
}

TEST(CRegPattern, RefusesInvalidPatternsWithTheirErrorText) {
  struct Case {
    const char* pattern;
    const char* error;
  };
  const Case cases[] = {
      {"a**", "nested *?+"},
      {"a+?", "nested *?+"},
      {"(ab", "unmatched ()"},
      {"ab)", "unmatched ()"},
      {"[z-a]", "invalid [] range"},
      {"[abc", "unmatched []"},
      {"*a", "?+* follows nothing"},
      {"a|+", "?+* follows nothing"},
      {"ab\\", "trailing \\"},
      {"(a*)*", "*+ operand could be empty"},
      {"(a|)+", "*+ operand could be empty"},
      {"(\\<)*", "*+ operand could be empty"},
      {"(((((((((((a))))))))))", "too many ()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    CRegPattern pattern(c.pattern);
    EXPECT_FALSE(pattern.IsValid());
    EXPECT_EQ(pattern.GetErrorText(), c.error);
    // A failed compile never matches, and a match does not hide why.
    EXPECT_FALSE(pattern.Match("ab"));
    EXPECT_EQ(pattern.GetGroupCount(), -1);
    EXPECT_EQ(pattern.GetErrorText(), c.error);
  }
  EXPECT_TRUE(CRegPattern("(a)(b)(c)(d)(e)(f)(g)(h)(i)").IsValid());
  // "?" may repeat something empty: it only makes it optional.
  EXPECT_TRUE(CRegPattern("(a*)?b").IsValid());

  CRegPattern null(nullptr);
  EXPECT_FALSE(null.IsValid());
  EXPECT_EQ(null.GetErrorText(), "NULL argument to regcomp");
}

TEST(CRegPattern, RefusesProgramsOfMaximumSizeOrMore) {
  // Magic byte, BRANCH, EXACTLY with its literal and NUL, END: the literal plus 11 bytes.
  const std::string largest(0x7FFF - 12, 'x');
  CRegPattern fits(largest.c_str());
  ASSERT_TRUE(fits.IsValid()) << fits.GetErrorText();
  const std::string subject = "y" + largest;
  ASSERT_TRUE(fits.Match(subject.c_str()));
  EXPECT_EQ(fits.GetGroupStart(0), 1);

  const std::string tooLong = largest + "x";
  CRegPattern refused(tooLong.c_str());
  EXPECT_FALSE(refused.IsValid());
  EXPECT_EQ(refused.GetErrorText(), "regexp too big");
  // Ignoring case makes every letter a set of its own, so the program grows fourfold.
  const std::string letters(6000, 'q');
  EXPECT_TRUE(CRegPattern(letters.c_str()).IsValid());
  CRegPattern folded(letters.c_str(), true);
  EXPECT_FALSE(folded.IsValid());
  EXPECT_EQ(folded.GetErrorText(), "regexp too big");
}

TEST(CRegPattern, EmitsTheProgramFormat) {
  struct Case {
    const char* pattern;
    std::vector<unsigned char> code;
  };
  const Case cases[] = {
      // BRANCH(EXACTLY "ab") BRANCH(EXACTLY "c") END.
      {"ab|c",
       {0x9C, 6, 0, 9, 8, 0, 14, 'a', 'b', 0, 6, 0, 8, 8, 0, 5, 'c', 0, 0, 0, 0}},
      // BRANCH STAR(EXACTLY "a") END.
      {"a*", {0x9C, 6, 0, 11, 10, 0, 8, 8, 0, 0, 'a', 0, 0, 0, 0}},
      // BRANCH BRANCH(OPEN1 BRANCH(EXACTLY "a") CLOSE1 BACK) BRANCH(NOTHING) END; BACK counts
      // backwards to the loop's first BRANCH.
      {"(a)*",
       {0x9C, 6, 0, 29, 6, 0, 20, 21, 0, 3, 6, 0, 8, 8, 0, 5, 'a', 0, 31, 0, 3, 7, 0, 17,
        6, 0, 3, 9, 0, 3, 0, 0, 0}},
      // BRANCH OPEN1 BRANCH PLUS(ANYOF "xy") CLOSE1 WORDA BOL EOL ANY ANYBUT "z" END.
      {"([xy]+)\\<^$.[^z]",
       {0x9C, 6, 0, 38, 21, 0, 3, 6, 0, 12, 11, 0, 9, 4, 0, 0, 'x', 'y', 0, 31, 0, 3,
        12, 0, 3, 1, 0, 3, 2, 0, 3, 3, 0, 3, 5, 0, 5, 'z', 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const CRegProgram program(c.pattern);
    EXPECT_EQ(program.code(), c.code);
  }
}

TEST(CRegPattern, FindsWhatEveryMatchMustContain) {
  struct Case {
    const char* pattern;
    int firstChar;
    bool anchored;
    const char* mustHave;
  };
  const Case cases[] = {
      {"abc", 'a', false, ""},
      {"^abc", -1, true, ""},
      {"ab|cd", -1, false, ""},
      {"a*bcd", -1, false, "bcd"},
      {"x+ab(c)defg", -1, false, "defg"},
      {".*<(.*)>.*", -1, false, ">"},  // the last of equally long ones
      {"(ab)c", -1, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const CRegProgram program(c.pattern);
    EXPECT_EQ(program.firstChar(), c.firstChar);
    EXPECT_EQ(program.anchored(), c.anchored);
    EXPECT_EQ(program.mustHave(), c.mustHave);
  }
}

// The bytes a match can start with let execute skip the other positions; where they are not
// known (a part that can match the empty text, ".", a loop) every position is still tried. The
// matches must be those of trying every position.
TEST(CRegPattern, SkipsOnlyPositionsWhereNoMatchCanStart) {
  struct Case {
    const char* pattern;
    bool hasFirstSet;
    const char* firstBytes;  // with hasFirstSet: exactly these
    const char* subject;
    const char* match;  // slot 0; null for no match
  };
  const Case cases[] = {
      {"(Smoke|Gas|Fire) alarm", true, "SGF", "FIRE 04 Fire alarm", "Fire alarm"},
      {"(north|south|east|west) wing$", true, "nsew", "first floor east wing", "east wing"},
      {"ab|[0-3]x", true, "a0123", "zz2x", "2x"},
      {"[^a-y]q", true, nullptr, "aaq zq", "zq"},
      {"a*b", true, "ab", "xxb", "b"},
      {"(a|)b", true, "ab", "cb", "b"},
      {"\\<fire", true, "f", "campfire fire", "fire"},
      {"x?y", true, "xy", "zy", "y"},
      {"a*", false, nullptr, "bbb", ""},
      {".b", false, nullptr, "ab", "ab"},
      {"(ab)*c", true, "ac", "xababc", "ababc"},
      {"(a|b*)c", true, "abc", "xbbc", "bbc"},
      {"(Smoke|Gas) alarm", true, "SG", "Fire alarm", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const CRegProgram program(c.pattern);
    ASSERT_TRUE(program.isValid());
    EXPECT_EQ(program.hasFirstSet(), c.hasFirstSet);
    if (c.hasFirstSet && c.firstBytes != nullptr) {
      std::string bytes;
      for (int b = 0; b < 256; ++b)
        if (CRegProgram::inSet(program.firstSet(), static_cast<unsigned char>(b))) bytes += static_cast<char>(b);
      std::string wanted = c.firstBytes;
      std::sort(wanted.begin(), wanted.end());
      EXPECT_EQ(bytes, wanted);
    }
    CRegPattern pattern(c.pattern);
    EXPECT_EQ(pattern.Match(c.subject), c.match != nullptr);
    if (c.match != nullptr) {
      EXPECT_EQ(pattern.GetGroupText(0), c.match);
    }
  }
}

TEST(CRegPattern, IgnoresCaseOfLettersOutsideSets) {
  struct Case {
    const char* pattern;
    const char* subject;
    const char* match;  // null for no match
  };
  const Case cases[] = {
      {"abc", "xABC", "ABC"},
      {"ABC", "xaBc", "aBc"},
      {"[a-c]+", "ABCabc", "abc"},
      {"[^a]", "a", nullptr},
      {"[^a]", "A", "A"},
      {"a\\.b", "A.B", "A.B"},
      {"a\\.b", "AxB", nullptr},
      {"\\a\\B", "Ab", "Ab"},
      {"\\<w", "aw W", "W"},
      {"x(y)*z", "XYYZ", "XYYZ"},
      {"\xE9t\xE9", "\xC9T\xC9", "\xC9T\xC9"},
      {"\xFF", "\x9F", "\x9F"},
      {"1_2", "1_2", "1_2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " against " + c.subject);
    CRegPattern pattern(c.pattern, true);
    ASSERT_TRUE(pattern.IsValid()) << pattern.GetErrorText();
    EXPECT_EQ(pattern.Match(c.subject), c.match != nullptr);
    EXPECT_EQ(pattern.GetGroupText(0), c.match ? c.match : "");
  }
  EXPECT_FALSE(CRegPattern("abc").Match("ABC"));
}

TEST(CRegPattern, SubstitutesFromTheLastMatch) {
  struct Case {
    const char* pattern;
    const char* subject;
    const char* replacement;
    const char* result;
  };
  const Case cases[] = {
      {"(a*)b", "aaab", "[\\1]", "[aaa]"},
      {"(a*)b", "xaabx", "<&>", "<aab>"},
      {"(a*)b", "xaabx", "<\\0>", "<aab>"},
      {"(a)(b)?", "ac", "1=\\1 2=\\2 9=\\9", "1=a 2= 9="},
      {"a", "a", "\\&\\\\", "&\\"},
      {"a", "a", "\\x\\", "\\x\\"},
      {"(.*)@(.*)", "user@host", "\\2!\\1", "host!user"},
      {"a", "a", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.replacement);
    CRegPattern pattern(c.pattern);
    ASSERT_TRUE(pattern.Match(c.subject));
    EXPECT_EQ(pattern.Substitute(c.replacement), c.result);
    EXPECT_EQ(pattern.GetErrorText(), "");
  }
}

TEST(CRegPattern, ReportsWhySubstitutionFailed) {
  CRegPattern pattern("(b+)");
  ASSERT_TRUE(pattern.Match("abbc"));
  EXPECT_EQ(pattern.Substitute(nullptr), "");
  EXPECT_EQ(pattern.GetErrorText(), "NULL parm to regsub");
  EXPECT_EQ(pattern.Substitute("\\1"), "bb");
  EXPECT_EQ(pattern.GetErrorText(), "");

  // The subject changed under the slots after the match.
  char subject[] = "abbc";
  ASSERT_TRUE(pattern.Match(subject));
  subject[2] = '\0';
  EXPECT_EQ(pattern.Substitute("x\\1"), "");
  EXPECT_EQ(pattern.GetErrorText(), "damaged match string");

  CRegPattern invalid("(b");
  EXPECT_EQ(invalid.Substitute("x"), "");
  EXPECT_EQ(CRegPattern().Substitute("x"), "");
}

TEST(CRegPattern, AnswersMinusOneWithoutAProgram) {
  CRegPattern pattern;
  EXPECT_FALSE(pattern.IsValid());
  EXPECT_FALSE(pattern.Match("a"));
  EXPECT_EQ(pattern.GetErrorText(), "NULL argument to regexec");
  EXPECT_EQ(pattern.GetGroupCount(), -1);
  EXPECT_EQ(pattern.GetGroupStart(0), -1);
  EXPECT_EQ(pattern.GetGroupLength(0), -1);
  EXPECT_EQ(pattern.GetGroupText(0), "");
  EXPECT_EQ(pattern.GetErrorText(), "NULL regexp");
  // A handle that was moved from has no program either.
  CRegPattern source("a");
  CRegPattern target(std::move(source));
  EXPECT_TRUE(target.Match("a"));
}

TEST(CRegPattern, RefusesANullSubject) {
  CRegPattern pattern("(a)");
  ASSERT_TRUE(pattern.Match("a"));
  EXPECT_FALSE(pattern.Match(nullptr));
  EXPECT_EQ(pattern.GetErrorText(), "NULL argument to regexec");
  EXPECT_EQ(pattern.GetGroupCount(), -1);
  EXPECT_TRUE(pattern.Match("a"));
  EXPECT_EQ(pattern.GetErrorText(), "");
}

TEST(CRegPattern, CopiesShareTheProgramUntilOneOfThemMatches) {
  CRegPattern original("(\\<[a-z]+)");
  ASSERT_TRUE(original.Match("1 first"));
  CRegPattern copy(original);
  CRegPattern assigned;
  assigned = original;
  // The copies report the match they were copied with.
  EXPECT_EQ(copy.GetGroupText(1), "first");
  EXPECT_EQ(copy.GetGroupStart(1), 2);
  EXPECT_EQ(assigned.GetGroupText(1), "first");

  ASSERT_TRUE(copy.Match("second"));
  EXPECT_EQ(copy.GetGroupText(1), "second");
  EXPECT_EQ(original.GetGroupText(1), "first");
  EXPECT_EQ(assigned.GetGroupText(1), "first");

  EXPECT_FALSE(assigned.Match("3"));
  EXPECT_EQ(assigned.GetGroupCount(), -1);
  EXPECT_EQ(original.GetGroupText(1), "first");
  EXPECT_EQ(original.GetGroupStart(1), 2);
  EXPECT_EQ(copy.GetGroupText(1), "second");
}

TEST(CRegPattern, GivesUpOnTooDeepBacktrackingInsteadOfOverflowingTheStack) {
  const std::string megabyte(1 << 20, 'a');
  for (const char* text : {"(a|b)*", "^(a|b)*$", "x?(a|b)+c", "((a)|b)*"}) {
    SCOPED_TRACE(text);
    CRegPattern pattern(text);
    EXPECT_FALSE(pattern.Match(megabyte.c_str()));
    EXPECT_EQ(pattern.GetErrorText(), "backtracking limit exceeded");
    EXPECT_EQ(pattern.GetGroupCount(), -1);
  }
  // Loops well inside the limit still match, and runs of one character have no limit at all.
  const std::string tenThousand = std::string(10000, 'a') + "c";
  CRegPattern loop("^(a|b)*c$");
  EXPECT_TRUE(loop.Match(tenThousand.c_str()));
  EXPECT_EQ(loop.GetGroupText(1), "a");
  CRegPattern run("^(a*)(x?)$");
  ASSERT_TRUE(run.Match(megabyte.c_str()));
  EXPECT_EQ(run.GetGroupLength(1), 1 << 20);
}

// Nested repeats that fail only at the end take time exponential in the subject's length; the
// engine counts its work and gives up at the budget instead of holding the caller for minutes.
TEST(CRegPattern, GivesUpAtTheStepBudgetWithoutFalseMatchOrFalseMiss) {
  std::string words;
  while (words.size() < 66) words += "FIRE ALARM HALL ";
  words.resize(66);
  struct Case {
    const char* pattern;
    std::string subject;
    const char* matching;  // a subject the same handle matches afterwards
  };
  const Case hopeless[] = {
      {"(a+)+b", std::string(26, 'a') + "!b", "aab"},
      {"^([A-Z]+ ?)+!$", words, "FIRE ALARM!"},
      {"(a|aa)+c", std::string(60, 'a') + "!c", "aaac"},
  };
  for (const auto& c : hopeless) {
    SCOPED_TRACE(c.pattern);
    CRegPattern pattern(c.pattern);
    EXPECT_FALSE(pattern.Match(c.subject.c_str()));
    EXPECT_EQ(pattern.GetErrorText(), "backtracking limit exceeded");
    EXPECT_EQ(pattern.GetGroupCount(), -1);
    // The handle stays usable: the next subject matches as before.
    EXPECT_TRUE(pattern.Match(c.matching));
    EXPECT_EQ(pattern.GetErrorText(), "");
  }

  // A match that needs much of the budget (every start position before the "!" fails after
  // exponential work) is still found, and one step more of subject exceeds it.
  CRegProgram near("(a+)+b");
  int error = 0;
  const std::string within = std::string(18, 'a') + "!ab";
  ASSERT_TRUE(near.execute(within.c_str(), error));
  EXPECT_EQ(error, 0);
  EXPECT_GT(near.lastSteps(), CRegProgram::kMaxSteps / 4);
  EXPECT_EQ(std::string(near.slotStart(0), near.slotEnd(0)), "ab");
  const std::string beyond = std::string(19, 'a') + "!ab";
  EXPECT_FALSE(near.execute(beyond.c_str(), error));
  EXPECT_EQ(error, regerr::kBacktrackLimit);
  EXPECT_EQ(near.groupCount(), -1);
}

// A repeat keeps no backtracking point only where giving characters back can never lead to a
// match; a wrong call here would lose matches, so the borderline cases are listed.
TEST(CRegPattern, KeepsNoBacktrackingPointOnlyForRunsThatNeverGiveBack) {
  struct Case {
    const char* pattern;
    bool possessive;  // the first STAR or PLUS
    bool straight;
  };
  const Case cases[] = {
      {"^([0-9]+):([0-9]+)", true, true},
      {"[0-9]+[a-z]", true, true},
      {"a+$", true, true},
      {"([a-z]+)", true, true},
      {"[^']+'", true, true},
      {"a*b*c", true, true},
      {"a*(b|c)", true, false},
      {"a*(b|)", true, false},     // the empty alternative ends the match
      {"a*(b|a)", false, false},
      {"a*a", false, false},
      {"[a-c]+b", false, false},
      {"a*b*a", false, false},     // "b*" can match nothing, then "a" follows
      {"a+.", false, false},
      {"a+\\>", false, false},
      {"a+(b)*a", false, false},
      {"(a+)+b", false, false},
      {".*x", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    const CRegProgram program(c.pattern);
    ASSERT_TRUE(program.isValid());
    // Nodes lie one after another, those with an operand followed by its NUL-terminated text.
    const auto& code = program.code();
    std::size_t node = 1;
    while (node < code.size() && code[node] != regop::kStar && code[node] != regop::kPlus) {
      const unsigned char op = code[node];
      node += regop::kNodeSize;
      if (op == regop::kExactly || op == regop::kAnyOf || op == regop::kAnyBut) {
        node += std::char_traits<char>::length(reinterpret_cast<const char*>(&code[node])) + 1;
      }
    }
    ASSERT_LT(node, code.size());
    EXPECT_EQ(program.possessive(node), c.possessive);
    EXPECT_EQ(program.straight(), c.straight);
  }
}

// Random patterns of the whole syntax against random subjects: the shortcuts (runs that keep no
// backtracking point, straight programs) must give the same match, groups and errors as the
// general matcher, and never more work.
TEST(CRegPattern, ShortcutsMatchLikeTheGeneralMatcher) {
  std::mt19937 random(30);
  const auto pick = [&random](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
  const char* atoms[] = {"a", "b", ":", " ", "ab", "b:", ".", "[ab]", "[^a]", "[a-c]", "[: ]", "[^: ]",
                         "^", "$", "\\<", "\\>", "\\:"};
  const char* repeats[] = {"", "", "", "*", "+", "?"};
  std::function<std::string(int)> sequence = [&](int depth) {
    std::string out;
    for (int n = pick(4) + 1; n > 0; --n) {
      if (depth < 2 && pick(4) == 0) {
        out += '(';
        out += sequence(depth + 1);
        for (int alternatives = pick(3); alternatives > 0; --alternatives) out += '|' + sequence(depth + 1);
        out += ')';
      } else {
        out += atoms[pick(std::size(atoms))];
      }
      out += repeats[pick(std::size(repeats))];
    }
    return out;
  };
  int compared = 0;
  int straight = 0;
  int matched = 0;
  for (int p = 0; p < 4000; ++p) {
    const std::string pattern = sequence(0);
    CRegProgram fast(pattern.c_str());
    CRegProgram slow(pattern.c_str());
    slow.disableShortcuts();
    ASSERT_EQ(fast.errorCode(), slow.errorCode()) << pattern;
    if (!fast.isValid()) continue;
    straight += fast.straight();
    for (int s = 0; s < 25; ++s) {
      std::string subject;
      for (int n = pick(14); n > 0; --n) subject += "ab: c"[pick(5)];
      int fastError = 0;
      int slowError = 0;
      const bool fastFound = fast.execute(subject.c_str(), fastError);
      const bool slowFound = slow.execute(subject.c_str(), slowError);
      SCOPED_TRACE("pattern \"" + pattern + "\" subject \"" + subject + "\"");
      ASSERT_EQ(slowError, 0);
      ASSERT_EQ(fastError, 0);
      ASSERT_EQ(fastFound, slowFound);
      ASSERT_EQ(fast.groupCount(), slow.groupCount());
      for (int n = 0; n < CRegProgram::kSlotCount; ++n) {
        ASSERT_EQ(fast.slotStart(n), slow.slotStart(n)) << n;
        ASSERT_EQ(fast.slotEnd(n), slow.slotEnd(n)) << n;
      }
      ASSERT_LE(fast.lastSteps(), slow.lastSteps());
      ++compared;
      matched += fastFound;
    }
  }
  // The random patterns reach both shortcuts and both outcomes often enough to mean something.
  EXPECT_GT(straight, 400);
  EXPECT_GT(matched, compared / 10);
  EXPECT_LT(matched, compared * 9 / 10);

  // A straight program counts its work as the general matcher does, less the characters it
  // never gives back: rescanning a long run from every start position reaches the budget in
  // both, and a little less subject stays within it.
  const std::string digits(5000, '7');
  struct Case {
    const char* pattern;
    bool sameSteps;  // a literal follows the run: the general matcher gives back no faster
  };
  for (const Case c : {Case{"[0-9]+x", true}, Case{"7+[a-z]", false}}) {
    const char* pattern = c.pattern;
    SCOPED_TRACE(pattern);
    CRegProgram fast(pattern);
    CRegProgram slow(pattern);
    slow.disableShortcuts();
    ASSERT_TRUE(fast.straight());
    int fastError = 0;
    int slowError = 0;
    // The "x" in front keeps the search from being skipped for want of the pattern's literal.
    const std::string beyond = "x" + digits;
    EXPECT_FALSE(fast.execute(beyond.c_str(), fastError));
    EXPECT_FALSE(slow.execute(beyond.c_str(), slowError));
    EXPECT_EQ(fastError, regerr::kBacktrackLimit);
    EXPECT_EQ(slowError, regerr::kBacktrackLimit);
    const std::string within = "x" + digits.substr(0, 2000) + ":7x7a";
    EXPECT_TRUE(fast.execute(within.c_str(), fastError));
    EXPECT_TRUE(slow.execute(within.c_str(), slowError));
    EXPECT_EQ(fastError, 0);
    if (c.sameSteps) {
      EXPECT_EQ(fast.lastSteps(), slow.lastSteps());
    } else {
      EXPECT_LT(fast.lastSteps(), slow.lastSteps() / 2);
    }
    EXPECT_EQ(fast.slotStart(0), slow.slotStart(0));
    EXPECT_EQ(fast.slotEnd(0), slow.slotEnd(0));
  }
}

TEST(WildcardToRegex, EscapesAndTranslatesWildcards) {
  struct Case {
    const char* wildcard;
    const char* pattern;
  };
  const Case cases[] = {
      {"*.txt", "^(.*)\\.txt$"},
      {"a?c", "^a(.)c$"},
      {"$()+.[\\]^|", "^\\$\\(\\)\\+\\.\\[\\\\\\]\\^\\|$"},
      {"{x}-y", "^{x}-y$"},
      {"", "^$"},
      {nullptr, "^$"},
  };
  for (const auto& c : cases) EXPECT_EQ(WildcardToRegex(c.wildcard), c.pattern);

  CRegPattern files(WildcardToRegex("*.txt").c_str());
  ASSERT_TRUE(files.Match("a.txt"));
  EXPECT_EQ(files.GetGroupText(1), "a");
  EXPECT_FALSE(files.Match("a.txt.bak"));
  EXPECT_FALSE(files.Match("atxt"));
  // Every special character stands for itself.
  CRegPattern specials(WildcardToRegex("$()+.[\\]^|?").c_str());
  ASSERT_TRUE(specials.Match("$()+.[\\]^|!"));
  EXPECT_EQ(specials.GetGroupText(1), "!");
}

TEST(GetRegErrorText, GivesTheTextOfEachCode) {
  const char* texts[] = {
      "NULL argument to regexec", "corrupted regexp", "regexp corruption", "corrupted pointers",
      "internal error: bad call of regrepeat", "corrupted opcode", "NULL parm to regsub",
      "damaged regexp fed to regsub", "damaged match string", "NULL argument to regcomp",
      "regexp too big", "too many ()", "unterminated ()", "unmatched ()",
      "internal error: junk on end", "*+ operand could be empty", "nested *?+", "invalid [] range",
      "unmatched []", "internal error: \\0|) unexpected", "?+* follows nothing", "trailing \\",
      "internal error: strcspn 0", "NULL regexp",
  };
  for (int code = 1; code <= 24; ++code) {
    EXPECT_STREQ(GetRegErrorText(code), texts[code - 1]) << code;
  }
  for (int code : {0, -1, 25, 100}) EXPECT_STREQ(GetRegErrorText(code), "Unknown error") << code;
}

}  // namespace
