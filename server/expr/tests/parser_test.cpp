/*
 * Exercises the expression evaluator through CDataValueStorage::Evaluate. The tests cover operator
 * levels, operand types, variables, IF chains, error texts with their positions, nesting limits,
 * date literals, the user's locale and CheckExpression. Each expectation fixes the evaluator's
 * observable result text, so changing a case changes the language's meaning. The helpers run one
 * expression each, and expectResults gives every case a store of its own so that variables set by
 * one case never reach the next.
 */
#include "expr/parser.h"

#include <gtest/gtest.h>

#include <string>

#include "expr/data_value_storage.h"
#include "platform/locale.h"

using namespace expr;

namespace {

// Success and text travel together, so a failed case can print its error in the same expectation
// message.
struct Outcome {
  bool ok;
  std::string text;  // the result, or the error text
};

// On success the text is the result; on failure it is the error text that Evaluate wrote through
// the pointer.
Outcome run(CDataValueStorage& store, std::string_view expression) {
  std::string result, error;
  const bool ok = store.Evaluate(expression, result, &error);
  return {ok, ok ? result : error};
}

struct Case {
  const char* expression;
  const char* result;
};

// A new store per case keeps cases independent: an assignment in one case cannot change the
// outcome of a later one.
void expectResults(std::initializer_list<Case> cases) {
  for (const Case& c : cases) {
    CDataValueStorage store;
    const Outcome out = run(store, c.expression);
    EXPECT_TRUE(out.ok) << c.expression << ": " << out.text;
    EXPECT_EQ(out.text, c.result) << c.expression;
  }
}

}  // namespace

// The expectations fix grouping. "1 - 2 + 3" is -4, so it groups as 1 - (2 + 3). "7 MOD 4 * 2" is
// 7 MOD 8 = 7. "2 ** 3 ** 2" is (2 ** 3) ** 2 = 64. "-2 ** 2" is -(2 ** 2). AND is bitwise: 1 AND
// 2 = 0, and 1 OR (2 XOR (3 AND 1)) = 3.
TEST(CExpressionParser, BindsOperatorsByTheirOwnLevels) {
  expectResults({
      {"1 - 2 + 3", "-4"},
      {"8 / 2 * 2", "2"},  // 8 / (2 * 2)
      {"16 / 2 / 2", "4"},
      {"10 - 4 - 3", "3"},
      {"2 ** 3 ** 2", "64"},
      {"-2 ** 2", "-4"},
      {"NOT 1 = 0", "1"},
      {"2 < 3 = 1", "1"},
      {"1 = 2 < 3", "1"},
      {"1 + 2 * 3", "7"},
      {"7 MOD 4 * 2", "7"},
      {"1 OR 2 XOR 3 AND 1", "3"},
      {"1 AND 2", "0"},
      {"3 & 1", "1"},
      {"6 XOR 3", "5"},
      {"(1 - 2) + 3", "2"},
      {"- - 3", "3"},
      {"+'7'", "7"},
      {"2 * -3", "-6"},
      {"2 ** -1", "0.5"},
  });
}

// Division by zero and MOD by zero give 0. Integers wrap at 32 bits: 2147483647 + 1 is
// -2147483648, and 65536 * 65536 is 0. Text that is not a number counts as 0, so 'x' + 1 is 1.
// Reals are written with six significant digits, as in 0.333333 and 1e+12.
TEST(CExpressionParser, ComputesWithTheTypesOfItsOperands) {
  expectResults({
      {"7 / 2", "3"},
      {"-7 / 2", "-3.5"},
      {"7 / 2.0", "3.5"},
      {"'3' * 2", "6"},
      {"'7' / 2", "3.5"},
      {"'a' = 'A'", "0"},
      {"'a' = 'a'", "1"},
      {"'abc' <> 'abd'", "1"},
      {"'3' = 3", "1"},
      {"'10' < '9'", "0"},
      {"7 / 0", "0"},
      {"7.5 / 0", "0"},
      {"-7 MOD 2", "-1"},
      {"7 MOD -2", "1"},
      {"7.5 MOD 2", "1"},
      {"7 MOD 0", "0"},
      {"1.5 + 1", "2.5"},
      {"0.1 * 3", "0.3"},
      {"2147483647 + 1", "-2147483648"},
      {"65536 * 65536", "0"},
      {"1 / 3.0", "0.333333"},
      {"1000000 * 1000000.0", "1e+12"},
      {"2 ** 0.5 > 1.41", "1"},
      {"'x' + 1", "1"},
  });
}

// The smallest 32-bit integer divided by -1 gives itself, and MOD -1 gives 0, instead of the
// division trapping.
TEST(CExpressionParser, DoesNotTrapOnTheSmallestIntegerDividedByMinusOne) {
  CDataValueStorage store;
  EXPECT_EQ(run(store, "m := 1 - 2147483647 - 2; m").text, "-2147483648");
  EXPECT_EQ(run(store, "(0 - 2147483647 - 1) / (0 - 1)").text, "-2147483648");
  EXPECT_EQ(run(store, "(0 - 2147483647 - 1) MOD (0 - 1)").text, "0");
  EXPECT_EQ(run(store, "5 MOD (0 - 1)").text, "0");
}

// An assignment's own value is 0, as the third expectation shows. Reading an unknown variable
// gives empty text. VAR names any variable, even one with a space, and DBFIELD('name') is the
// variable DB_name.
TEST(CExpressionParser, VariablesHoldText) {
  CDataValueStorage store;
  EXPECT_EQ(run(store, "x := 7; x / 2").text, "3.5");
  EXPECT_EQ(run(store, "x := 1; y := x + 1; y").text, "2");
  std::string y;
  ASSERT_TRUE(store.GetValue("y", y));
  EXPECT_EQ(y, "2");
  EXPECT_EQ(run(store, "x := 1").text, "0");
  EXPECT_EQ(run(store, "z := 'a' ; CONCAT(z, x, 1.5)").text, "a11.5");
  EXPECT_EQ(run(store, "unknown").text, "");
  EXPECT_EQ(run(store, "a[1] := 'one'; i := 1; a[i]").text, "one");
  EXPECT_EQ(run(store, "VAR('a[1]')").text, "one");
  EXPECT_EQ(run(store, "VAR('sp ace') := 5; VAR('sp ace') + 1").text, "6");
  EXPECT_EQ(run(store, "DBFIELD('name') := 'Ann'; DB_name").text, "Ann");
  EXPECT_EQ(run(store, "DBFIELD('name')").text, "Ann");
  EXPECT_EQ(run(store, "CLRVAR('x'); x").text, "");
  EXPECT_EQ(run(store, "CLRVAR('y')").text, "0");
}

// Extra semicolons are skipped, and the last statement's value is the result.
TEST(CExpressionParser, ListsMayEndWithSemicolons) {
  expectResults({
      {"1;", "1"},
      {"1;;; 2;;", "2"},
      {"x := 5;", "0"},
      {"(* only a comment *) 3", "3"},
  });
}

// The reported position is the end of the assignment: 7 in "$A := 1" and 10 in "$A[2] := 1". The
// failed write leaves $A[2] unset.
TEST(CExpressionParser, SystemVariablesAreReadOnlyInsideExpressions) {
  CDataValueStorage store;
  EXPECT_EQ(run(store, "$A := 1").text, "Systemvariablen sind schreibgesch\xFCtzt @7");
  EXPECT_EQ(run(store, "$A[2] := 1").text, "Systemvariablen sind schreibgesch\xFCtzt @10");
  std::string value;
  EXPECT_FALSE(store.GetValue("$A[2]", value));
  // "$" escapes inside string literals, so the name $A is written '$$A'.
  EXPECT_TRUE(run(store, "VAR('$$A') := 1").ok);
  // VAR writes the system variable, which the direct assignment above refused.
  ASSERT_TRUE(store.GetValue("$A", value));
  EXPECT_EQ(value, "1");
}

// "-" in a case means x was never assigned. IF 0.9 takes the ELSE branch.
TEST(CExpressionParser, RunsOneBranchOfAnIfChain) {
  struct IfCase {
    const char* expression;
    const char* x;
  } cases[] = {
      {"IF 0 THEN x := 1; ELSIF 1 THEN x := 2; ELSE x := 3; END_IF", "2"},
      {"IF 1 THEN x := 1; ELSIF 1 THEN x := 2; ELSE x := 3; END_IF", "1"},
      {"IF 0 THEN x := 1; ELSIF 0 THEN x := 2; ELSE x := 3; END_IF", "3"},
      {"IF 0 THEN x := 1; ELSIF 0 THEN x := 2; END_IF", "-"},
      {"IF 0 THEN x := 1 END_IF", "-"},
      {"IF 1 THEN x := 1 END_IF", "1"},
      {"IF 1 THEN IF 0 THEN x := 1; ELSE x := 2; END_IF; ELSE x := 3; END_IF", "2"},
      {"IF 0 THEN IF 1 THEN x := 1; ELSE x := 2; END_IF; ELSE x := 3; END_IF", "3"},
      {"IF 0 THEN x := 1; ELSIF 0 THEN x := 2; ELSIF 'a' = 'a' THEN x := 3; ELSIF 1 THEN x := 4; END_IF", "3"},
      {"v := 2; IF v = 1 THEN x := 'one'; ELSIF v = 2 THEN x := 'two'; END_IF", "two"},
      {"IF 0.9 THEN x := 1; ELSE x := 2; END_IF", "2"},
  };
  for (const IfCase& c : cases) {
    CDataValueStorage store;
    ASSERT_TRUE(run(store, c.expression).ok) << c.expression;
    // GetValue leaves the "-" in place when x does not exist, which is how an unassigned x is told
    // apart from an empty one.
    std::string x = "-";
    store.GetValue("x", x);
    EXPECT_EQ(x, c.x) << c.expression;
  }
}

// Skipped branches are still evaluated for their bare values, so 'b' wins after IF 1. Assignments
// and CLRVAR in a skipped branch have no effect, as x and v show.
TEST(CExpressionParser, BareValuesInSkippedBranchesStillBecomeTheResult) {
  CDataValueStorage store;
  EXPECT_EQ(run(store, "IF 1 THEN 'a'; ELSE 'b'; END_IF").text, "b");
  EXPECT_EQ(run(store, "IF 1 THEN x := 'a'; ELSE x := 'b'; END_IF; x").text, "a");
  store.SetVariable("v", "value");
  // A skipped branch reads no variable: its bare value is 0.
  EXPECT_EQ(run(store, "IF 1 THEN 'a'; ELSE v; END_IF").text, "0");
  EXPECT_EQ(run(store, "IF 0 THEN 'a'; ELSE v; END_IF").text, "value");
  EXPECT_EQ(run(store, "IF 1 THEN 'a'; ELSE CLRVAR('v'); END_IF").text, "0");
  std::string v;
  EXPECT_TRUE(store.GetValue("v", v));
}

// Positions are 1-based: "1 +" fails at 3 and "(1" at 2. Exponent notation such as 1e3 is refused.
// An invalid character is shown with its hex code, 23H for '#'.
TEST(CExpressionParser, ReportsSyntaxErrorsWithTheirPosition) {
  struct ErrorCase {
    const char* expression;
    const char* error;
  } cases[] = {
      {"1 +", "Syntaxfehler @3"},
      {"1 = 1 = 1", "Syntaxfehler @7"},
      {"a < b < c", "Syntaxfehler @7"},
      {";", "Syntaxfehler @1"},
      {"1 2", "Syntaxfehler @3"},
      {"1e3", "Syntaxfehler @3"},
      {"(1", "Syntaxfehler @2"},
      {"IF 1 THEN END_IF", "Syntaxfehler @16"},
      {"IF 1 THEN 1;", "Syntaxfehler @12"},
      {"LEN('a', 'b')", "Syntaxfehler @8"},
      {"LEFT('a')", "Syntaxfehler @9"},
      {"CONCAT()", "Syntaxfehler @8"},
      {"x := y := 1", "Syntaxfehler @9"},
      {"CLRVAR('x') + 1", "Syntaxfehler @13"},
      {"QIMPULSE(1, 2)", "Syntaxfehler @10"},
      {"1 # + 2", "Ung\xFC" "ltiges Zeichen '#'=23H @3"},
      {"'open", "Der Ausdruck endet innerhalb eines Strings @5"},
      {"1 (* open", "Der Ausdruck endet innerhalb eines Kommentars @9"},
  };
  // On failure, result keeps its "unchanged" text, and $ERROR receives the same text that the
  // error parameter gets.
  for (const ErrorCase& c : cases) {
    CDataValueStorage store;
    std::string result = "unchanged";
    std::string error;
    EXPECT_FALSE(store.Evaluate(c.expression, result, &error)) << c.expression;
    EXPECT_EQ(error, c.error) << c.expression;
    EXPECT_EQ(result, "unchanged") << c.expression;
    std::string errorVariable;
    ASSERT_TRUE(store.GetValue("$ERROR", errorVariable)) << c.expression;
    EXPECT_EQ(errorVariable, c.error) << c.expression;
  }
}

// Statements before the error have taken effect (x exists); those after it have not (z does not).
TEST(CExpressionParser, StopsAtTheFirstSyntaxErrorWithoutFurtherEffects) {
  CDataValueStorage store;
  EXPECT_FALSE(run(store, "x := 1; y := ; z := 3").ok);
  std::string value;
  EXPECT_TRUE(store.GetValue("x", value));
  EXPECT_FALSE(store.GetValue("z", value));
}

// 400 nested parentheses exceed the parser stack while 100 fit; 5000 unary minuses fail as well.
TEST(CExpressionParser, ReportsNestingBeyondItsStack) {
  CDataValueStorage store;
  const std::string deep = std::string(400, '(') + "1" + std::string(400, ')');
  EXPECT_EQ(run(store, deep).text.substr(0, 21), "Parser stack overflow");
  const std::string shallow = std::string(100, '(') + "1" + std::string(100, ')');
  EXPECT_EQ(run(store, shallow).text, "1");
  EXPECT_FALSE(run(store, std::string(5000, '-') + "1").ok);
}

// A number added to a DT literal counts seconds. DT minus DT gives seconds. 2024-02-28 23:59:59
// plus 86401 lands on March 1, passing the 29th. The compact text form 'DT#20240101000000' is read
// as a date too.
TEST(CExpressionParser, ComputesWithDateLiterals) {
  expectResults({
      {"DT#2024-01-01-00:00:00 + 60", "DT#2024-01-01-00:01:00"},
      {"DT#2024-02-28-23:59:59 + 86401", "DT#2024-03-01-00:00:00"},
      {"DT#2024-01-01-00:00:00 + -1", "DT#2023-12-31-23:59:59"},
      {"DT#2024-01-01-00:01:00 - DT#2024-01-01-00:00:00", "60"},
      {"DT#2024-01-01-00:00:00 - DT#2024-01-02-00:00:00", "-86400"},
      {"'DT#20240101000000' + 1", "DT#2024-01-01-00:00:01"},
  });
}

// Text values are read with the user's comma, literals keep the point, and results are written
// with a point.
TEST(CExpressionParser, ReadsRealsWithTheUsersDecimalSeparator) {
  platform::ScopedUserLocale german(platform::UserLocale::german());
  CDataValueStorage store;
  store.SetVariable("x", "2,5");
  EXPECT_EQ(run(store, "x * 2").text, "5");
  EXPECT_EQ(run(store, "1.5 * 2").text, "3");
  EXPECT_EQ(run(store, "7 / 2.0").text, "3.5");  // results are written in the C locale
}

// CheckExpression returns 0 when the expression parses and the error position otherwise; nothing
// runs, so x stays 1.
TEST(CExpressionParser, CheckParsesWithoutEffects) {
  CDataValueStorage store;
  store.SetVariable("x", "1");
  EXPECT_EQ(store.CheckExpression("x := 2; CLRVAR('x'); EXECUTE('/nonexistent')", false), 0);
  std::string x;
  ASSERT_TRUE(store.GetValue("x", x));
  EXPECT_EQ(x, "1");
  EXPECT_EQ(store.CheckExpression("1 +", false), 3);
  EXPECT_EQ(store.GetLastError(), "Syntaxfehler @3");
  EXPECT_EQ(store.CheckExpression("$X := 1", false), 7);
  // An invalid character at the start reports position 1.
  EXPECT_EQ(store.CheckExpression("# 1", false), 1);

  // The error box receives the bare error text without its position, and only when the second
  // argument is true.
  std::vector<std::string> shown;
  store.SetErrorBox([&](const std::string& text) { shown.push_back(text); });
  EXPECT_EQ(store.CheckExpression("1 2", true), 3);
  EXPECT_EQ(store.CheckExpression("1 2", false), 3);
  EXPECT_EQ(shown, std::vector<std::string>{"Syntaxfehler"});
}
