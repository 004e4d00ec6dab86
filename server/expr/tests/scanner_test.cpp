/*
 * Drives yy_scan over short texts and compares what it yields with expected results. The helper
 * scan binds a text, calls next until T_END and renders each token through tokenName, adding the
 * value from value() for kinds that carry one, so one string per case states the whole token
 * stream. Given an error pointer, it also renders the first error with its position. The tests
 * cover token kinds and values, string escapes, error texts and positions, the token buffer limit,
 * the error box and DT#NOW under a fake clock.
 */
#include "expr/scanner.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/clock.h"

using namespace expr;

namespace {

// Tokens below 256 are the character itself, so '(' renders as "("; named kinds get short names
// and any other gets '#' and its number, so an unexpected kind still shows in the comparison.
std::string tokenName(int token) {
  switch (token) {
    case T_GE: return ">=";
    case T_LE: return "<=";
    case T_NE: return "<>";
    case T_POWER: return "**";
    case T_ASSIGN: return ":=";
    case T_AND: return "AND";
    case T_INTEGER: return "INT";
    case T_REAL: return "REAL";
    case T_STRING: return "STR";
    case T_IDENTIFIER: return "ID";
    case T_INPUT: return "IN";
    case T_INPUT_A: return "IN_A";
    case T_OUTPUT: return "OUT";
    case T_OUTPUT_A: return "OUT_A";
    case T_IF: return "IF";
    case T_END_IF: return "END_IF";
    case T_MOD: return "MOD";
    case T_CONCAT: return "CONCAT";
    default: return token < 256 ? std::string(1, static_cast<char>(token)) : "#" + std::to_string(token);
  }
}

// The tokens of text, blank-separated, each with its value in parentheses where it has one.
std::string scan(std::string_view text, std::string* error = nullptr) {
  yy_scan scanner(text.size() * 2 + 4);
  scanner.bind(text);
  std::string out;
  for (int token; (token = scanner.next()) != T_END;) {
    if (!out.empty()) out += ' ';
    out += tokenName(token);
    const CValue& v = scanner.value();
    switch (token) {
      // These kinds carry their number in v.integer, the inputs and outputs their address.
      case T_INTEGER: case T_INPUT: case T_INPUT_A: case T_OUTPUT: case T_OUTPUT_A:
        out += "(" + std::to_string(v.integer) + ")";
        break;
      case T_REAL: out += "(" + v.asString() + ")"; break;
      case T_STRING: case T_IDENTIFIER: out += "(" + v.text + ")"; break;
      default: break;
    }
  }
  // Empty when the scanner holds no error, otherwise its text, " @" and its position.
  if (error) *error = scanner.hasError() ? scanner.errorText() + " @" + std::to_string(scanner.errorPosition()) : "";
  return out;
}

}  // namespace

// Worked cases: "2***3" takes ** before *, "1e3" without a point is no real, "010" is octal 8,
// "0x1F" stops at the x, 2147483648 clamps to 2147483647, "2#102" stops at the digit 2 and starts
// a new number, and a partial DT# date ends as a string where the date stops fitting.
TEST(yy_scan, ProducesTokensWithTheirValues) {
  struct Case {
    const char* text;
    const char* tokens;
  } cases[] = {
      {"( ) * + , - / ; < = > [ ]", "( ) * + , - / ; < = > [ ]"},
      {">= <= <> ** & :=", ">= <= <> ** AND :="},
      {"a<>b", "ID(a) <> ID(b)"},
      {"2***3", "INT(2) ** * INT(3)"},
      {"1e3", "INT(1) ID(e3)"},
      {"1.5e3 1.5E-2 .5 7. 2.5", "REAL(1500) REAL(0.015) REAL(0.5) REAL(7) REAL(2.5)"},
      {"010 0x1F 2147483648", "INT(8) INT(0) ID(x1F) INT(2147483647)"},
      {"16#ff 16#FF 8#17 2#102", "INT(255) INT(255) INT(15) INT(2) INT(2)"},
      {"DT#2005-01-02", "STR(DT#2005) - INT(1) - INT(2)"},
      {"DT#2024-01-31-23:59:59+1", "STR(DT#2024-01-31-23:59:59) + INT(1)"},
      {"%IX5 %I5 %IA5 %Q12 %QX3 %QA7", "IN(5) IN(5) IN_A(5) OUT(12) OUT(3) OUT_A(7)"},
      {"\xC4" "1 _x $MSGFIELD $_a", "ID(\xC4" "1) ID(_x) ID($MSGFIELD) ID($_a)"},
      {"if IF END_IF Dummy", "ID(if) IF END_IF ID(Dummy)"},
      {"TRUE FALSE FT_FirstLine FT_NoCrLf FT_AllLines", "INT(1) INT(0) INT(0) INT(1) INT(2)"},
      {"MIB2", "STR(.iso.org.dod.internet.mgmt.mib-2.)"},
      {"1 MOD 2 AND 3", "INT(1) MOD INT(2) AND INT(3)"},
      {"a (* comment * ) *) b", "ID(a) ID(b)"},
      {"\t1\r\n+\n2 ", "INT(1) + INT(2)"},
      {"CONCAT('a')", "CONCAT ( STR(a) )"},
  };
  // Each case must also scan without any error.
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(scan(c.text, &error), c.tokens) << c.text;
    EXPECT_EQ(error, "") << c.text;
  }
}

// '$' starts an escape: L, l, R and r give CR, N and n LF, P, p and f form feed, a, b, t and v as
// in C; $x reads hex digits, "$x4" giving code 4, and with none the x stays; plain digits are
// octal; any other character stands for itself, and '$' before a line break drops both.
TEST(yy_scan, ReadsStringEscapes) {
  struct Case {
    const char* text;
    std::string value;
  } cases[] = {
      {"'a$Nb'", "a\nb"},
      {"'a$'b'", "a'b"},
      {"'$$'", "$"},
      {"'$L$l$R$r'", "\r\r\r\r"},
      {"'$n$P$p$f'", std::string("\n\f\f\f")},
      {"'$a$b$t$v$?'", "\a\b\t\v?"},
      {"'$x41$x4'", "A\x04"},
      {"'$xg'", "xg"},
      {"'$101$0'", std::string("A\0", 2)},
      {"'$777'", "?7"},  // octal digits are taken while the code fits one byte: $77 then 7
      {"'$q'", "q"},
      {"'a$\nb'", "ab"},
      {"''", ""},
  };
  for (const Case& c : cases) {
    yy_scan scanner(64);
    scanner.bind(c.text);
    ASSERT_EQ(scanner.next(), T_STRING) << c.text;
    EXPECT_EQ(scanner.value().text, c.value) << c.text;
    EXPECT_FALSE(scanner.hasError()) << c.text;
  }
}

// Positions are 1-based: '#' at index 2 of "1 # 2" reports 3; at the end of the text they equal
// its length, 4 for "'abc" and 9 for "1 (* open". Only the first error is kept while scanning goes
// on, as the '?' of the third case shows; a line break ends a string.
TEST(yy_scan, ReportsTheFirstErrorWithItsPosition) {
  struct Case {
    const char* text;
    const char* tokens;
    const char* error;
  } cases[] = {
      {"1 # 2", "INT(1) INT(2)", "Ung\xFC" "ltiges Zeichen '#'=23H @3"},
      {"$1", "INT(1)", "Ung\xFC" "ltiges Zeichen '$'=24H @1"},
      {"a : b ? c", "ID(a) ID(b) ID(c)", "Ung\xFC" "ltiges Zeichen ':'=3AH @3"},
      {"%I", "ID(I)", "Ung\xFC" "ltiges Zeichen '%'=25H @1"},
      {"'abc", "STR(abc)", "Der Ausdruck endet innerhalb eines Strings @4"},
      {"'ab\ncd'", "STR(ab) ID(cd) STR()", "Der Ausdruck endet innerhalb eines Strings @4"},
      {"1 (* open", "INT(1)", "Der Ausdruck endet innerhalb eines Kommentars @9"},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_EQ(scan(c.text, &error), c.tokens) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// A buffer of 4 holds "abc" but not "abcde"; after T_OVERFLOW next gives T_END, so "x" is never
// scanned.
TEST(yy_scan, StopsAtATokenLongerThanItsBuffer) {
  yy_scan scanner(4);
  scanner.bind("abc abcde x");
  EXPECT_EQ(scanner.next(), T_IDENTIFIER);
  EXPECT_EQ(scanner.next(), T_OVERFLOW);
  EXPECT_EQ(scanner.errorText(), "Token buffer overflow");
  EXPECT_EQ(scanner.next(), T_END);
}

// The box gets the first error only, once, without the position suffix.
TEST(yy_scan, ShowsTheFirstErrorInTheErrorBox) {
  std::vector<std::string> shown;
  const ErrorBox box = [&](const std::string& text) { shown.push_back(text); };
  yy_scan scanner(16);
  scanner.bind("# ?", &box);
  while (scanner.next() != T_END) {
  }
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "Ung\xFC" "ltiges Zeichen '#'=23H");
}

// With TZ at UTC, local time equals the fake clock's time, here a leap day.
TEST(yy_scan, DateNowIsTheCurrentLocalTime) {
  setenv("TZ", "UTC", 1);
  tzset();
  platform::FakeNow now(std::chrono::sys_days{std::chrono::year{2024} / 2 / 29} + std::chrono::hours{13} +
                        std::chrono::minutes{5} + std::chrono::seconds{9});
  EXPECT_EQ(scan("DT#NOW"), "STR(DT#2024-02-29-13:05:09)");
}
