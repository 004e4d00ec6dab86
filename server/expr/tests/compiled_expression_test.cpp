// Expression texts are compiled once per text and kept by the store. Whatever is kept must give
// exactly what parsing the text again gives: values, errors and their positions, effects and
// their order, on every evaluation.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "expr/data_value_storage.h"
#include "expr/parser.h"
#include "expr/scanner.h"
#include "helpers/fake_process_data.h"
#include "platform/clock.h"
#include "platform/locale.h"

using namespace expr;

namespace {

struct Outcome {
  bool ok;
  std::string text;  // the value, or the error text with its position

  bool operator==(const Outcome&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Outcome& o) {
  return out << (o.ok ? "value " : "error ") << '"' << o.text << '"';
}

Outcome evaluate(CDataValueStorage& store, std::string_view text) {
  std::string result, error;
  const bool ok = store.Evaluate(text, result, &error);
  return {ok, ok ? result : error};
}

// The text parsed and evaluated in one pass by the parser itself, as every evaluation did before
// texts were kept.
Outcome parseOnce(CDataValueStorage& store, std::string_view text) {
  store.ClearError();
  std::string error;
  try {
    yy_scan scanner(text.size() * 2 + 4);
    scanner.bind(text);
    CExpressionParser parser(150);
    parser.bind(&store);
    parser.parse(scanner);
    if (!scanner.hasError()) return {true, parser.result().asString()};
    error = scanner.errorText() + " @" + std::to_string(scanner.errorPosition());
  } catch (const std::exception& e) {
    error = *e.what() ? std::string("Internal: ") + e.what() : "Internal";
  }
  store.SetError(error);
  return {false, error};
}

// A store with some variables and a recording backend.
struct World {
  CDataValueStorage store;
  std::shared_ptr<FakeProcessData> io = std::make_shared<FakeProcessData>();

  World() {
    store.SetProcessData(io);
    store.SetVariable("x", "5");
    store.SetVariable("s", "abc");
    store.SetVariable("i", "2");
    store.SetVariable("a[1]", "one");
    store.SetVariable("a[2]", "two");
    store.SetVariable("t", "x * 2");
    store.SetVariable("$MSGFIELD[2]", "Hall 3");
    io->items["s|t|i"] = "dde value";
    io->items["srv||it"] = "opc value";
    io->inputs[0] = 1;
    io->outputs[1] = 1;
  }

  // Everything an expression of the table below can change.
  std::string state() {
    std::string text;
    for (const char* name : {"x", "y", "n", "s", "nn", "a[1]", "a[2]", "a[neu]", "DB_k", "$ERROR"}) {
      std::string value = "<none>";
      store.GetValue(name, value);
      text.append(name).append("=").append(value).append(" ");
    }
    for (const auto& call : io->calls) text.append(call).append("; ");
    for (const auto& [key, value] : io->items) text.append(key).append("=").append(value).append("; ");
    for (const auto& [point, state] : io->outputs) {
      text.append("Q").append(std::to_string(point)).append("=").append(std::to_string(state)).append(" ");
    }
    return text;
  }
};

std::string nested(int levels) { return std::string(levels, '(') + "1" + std::string(levels, ')'); }

std::string chain(int terms) {
  std::string text = "x";
  for (int i = 1; i < terms; ++i) text += i % 2 ? " + x" : " - 1";
  return text;
}

}  // namespace

// Each text is evaluated three times on one store (parsed the first time, compiled the second,
// kept the third) and three times by the parser on a twin store; after each evaluation the
// outcome and everything the text can change must be the same.
TEST(CompiledExpression, GivesWhatParsingTheTextAgainGives) {
  const std::vector<std::string> texts = {
      // Operators, levels, wrapping, folding of numbers.
      "3 * (4 + 5)", "x := 3 * (4 + 5); CONCAT('n=', x)", "1 - 2 + 3", "8 / 2 * 2", "2 ** 3 ** 2", "-2 ** 2",
      "NOT 1 = 0", "7 MOD 4 * 2", "1 OR 2 XOR 3 AND 1", "- - 3", "+'7'", "-'7'", "NOT 'abc'", "2147483647 + 1",
      "-2147483647 - 2", "(-2147483647 - 1) / -1", "7 / 0", "7.5 / 0", "7 MOD 0", "7 MOD -1", "7.5 MOD 2",
      "2 ** 0.5", "1.5e3 + 0", ".5 + 1", "1 < 2", "'a' = 'a'", "'a' < 'b'", "'10' = 10", "'abc' <> 'abd'",
      "3 > 2.5", "2.5 >= 3", "16#FF + 2#101 + 8#17", "TRUE + FALSE", "MIB2", "FT_AllLines", "'1' + '2'",
      "'0x1F' * 1", "x + 1", "x * 1.5", "-x", "NOT x", "x = 5", "s = 'abc'", "s + 1", "1e10 * 1", "-(2 * 3)",
      // Variables, elements, names from values.
      "s", "unknown", "unknown + 1", "CONCAT(s, x, 1.5, -2)", "a[1]", "a[i]", "a[i - 1]", "a[0x2]", "a['1']",
      "a[1.0 + 1]", "a[1+1] := 'new'; a[2]", "a[i] := x * 2; a[2]", "a[s] := 1; VAR('a[abc]')", "VAR('x')",
      "VAR(CONCAT('a[', i, ']'))", "VAR('nn') := 4; nn", "VAR('$ERROR') := 'set'", "DBFIELD('k') := 3; DB_k",
      "DBFIELD('k')", "CLRVAR('x'); x", "y := x; y := y + 1; y", "x := x + 1", "$MSGFIELD[2]", "$MSGFIELD[1 + 1]",
      "LEN($TIME) > 0", "(* note *) 1 + 1", "1;;2;", "x := 1;", "x := 'a' ; ; x := x + 1; x",
      // Branches: a branch not taken is still read, and its last value is the result.
      "IF x > 3 THEN y := 1 ELSE y := 2 END_IF; y", "IF 1 THEN 5 ELSE 6 END_IF", "IF 1 THEN 5 ELSE x END_IF",
      "IF 0 THEN 5 ELSIF 1 THEN 7 ELSE x END_IF", "IF 0 THEN 1 ELSIF 0 THEN 2 END_IF",
      "IF 1 THEN IF 0 THEN y := 1 ELSE y := 2 END_IF ELSE y := 3 END_IF; y",
      "IF 0 THEN IF 1 THEN y := 1 END_IF ELSIF x THEN y := 4 END_IF; y", "IF x THEN CONCAT(s, 'x') END_IF",
      "IF 0 THEN %QX1 := 1 ELSE %QX3 := 1 END_IF", "IF 0 THEN DDE('s','t','i') := 4; CLRVAR('x') END_IF; x",
      "IF 1 THEN n := 1 ELSIF n := 2 THEN n := 3 END_IF", "IF 1 THEN 1 ELSE GETCSV('a', 1, '') END_IF",
      "IF 1 THEN 1 ELSE EVAL('1') END_IF", "IF 'abc' THEN 1 ELSE 2 END_IF", "IF a[i] = 'two' THEN 'yes' END_IF",
      // Functions.
      "LEN(s)", "LEFT(s, 2)", "RIGHT(s, 1)", "MID(s, 2)", "MID(s, 2, 1)", "FIND(s, 'c')", "REPLACE(s, 'X', 1, 2)",
      "REPLACEALL(s, 'b', 'B')", "UPPERCASE(s)", "LOWERCASE('ABC')", "FORMAT(3.14159, '0.00')",
      "FORMAT(x, '000')", "GETCSV('a,b,c', 2)", "GETCSV('a;b', 2, ';')", "GETCSV('a', 1, '')", "REGEXP(s, 'b', 'B')",
      "REGEXP(s, '(', 'B')", "SEL(1, 'a', 'b')", "SEL(0, 'a', 'b')", "SEL(x, s, 2)", "SHL(1, 4)", "SHR(-1, 28)",
      "DBLOOKUP(1, 2, 3)", "DBCOUNT(1, 2, 3)", "PING('h')", "EVAL(t)", "EVAL('x := 9'); x",
      "EVAL(CONCAT('1 + ', x))", "EVAL('1 +')", "CONCAT('a')",
      // Process data: points, DDE, OPC, and names that reach them.
      "%IX1", "%IX2 + 1", "%QX2", "%IA1", "%QA1 := 5", "%QX3 := 1; %QX3", "%QX3 := 'abc'", "%QX3",
      "QIMPULSE(%QX1, 5)", "QIMPULSE(%QX2, -5)", "DDE('s','t','i')", "DDE('s','t','i') := x; DDE('s','t','i')",
      "DDE('s','t','missing')", "OPC('srv','it') := 'v'; OPC('srv','it')", "OPC('srv','missing')",
      "DDEEXEC('s','t','cmd')", "VAR('s|t!i')", "VAR('srv::it')", "VAR('s|t!i') := 3",
      // Dates.
      "DT#2024-01-31-23:59:59 + 60", "DT#2024-01-31-23:59:59 - DT#2024-01-31-23:00:00",
      "'DT#2024-01-01-00:00:00' + 1", "DT#2024-01-31-23:59:59 + 'x'",
      // Errors, also after effects, and texts that are not compiled.
      "1 +", "'abc", "(* x", "1 ? 2", "x := 1 ? ; y := 2", "$A := 1; y := 2", "$MSGFIELD[1] := 2; y := 3",
      "y := 1; z := )", "1 = 2 = 3", "LEN()", "LEN(1, 2)", "QIMPULSE(1, 2)", "IF 1 THEN 2", "x :=",
      "DDEEXEC('a','b','c') + 1", "END_IF", "n := 1; GETCSV('a', 1, ''); n := 2", nested(149), nested(200), ";",
      std::string(1, '\0'), chain(300), chain(3000), "x + " + std::string(300, '(') + "1" + std::string(300, ')'),
  };
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    World compiled, parsed;
    for (int round = 0; round < 3; ++round) {
      SCOPED_TRACE(round);
      ASSERT_EQ(evaluate(compiled.store, text), parseOnce(parsed.store, text));
      ASSERT_EQ(compiled.state(), parsed.state());
    }
  }
}

TEST(CompiledExpression, AKeptTextFollowsItsVariables) {
  CDataValueStorage store;
  store.SetVariable("x", "1");
  store.SetVariable("i", "1");
  store.SetVariable("a[1]", "first");
  store.SetVariable("a[2]", "second");
  const char* const text = "CONCAT(x * 2, ' ', a[i])";
  EXPECT_EQ(evaluate(store, text), (Outcome{true, "2 first"}));
  store.SetVariable("x", "21");
  store.SetVariable("i", "2");
  EXPECT_EQ(evaluate(store, text), (Outcome{true, "42 second"}));
  store.RemoveVariable("x");
  store.RemoveArray("a");
  EXPECT_EQ(evaluate(store, text), (Outcome{true, "0 "}));
}

TEST(CompiledExpression, AnErrorIsTheSameAtEveryEvaluationAndSoAreTheEffectsBeforeIt) {
  CDataValueStorage store;
  store.SetVariable("n", "0");
  for (int round = 1; round <= 3; ++round) {
    EXPECT_EQ(evaluate(store, "n := n + 1; y := )"), (Outcome{false, "Syntaxfehler @18"}));
    std::string value;
    ASSERT_TRUE(store.GetValue("$ERROR", value));
    EXPECT_EQ(value, "Syntaxfehler @18");
    EXPECT_EQ(store.GetLastError(), "Syntaxfehler @18");
    ASSERT_TRUE(store.GetValue("n", value));
    EXPECT_EQ(value, std::to_string(round));
    // A read-only assignment ends nothing: the statements after it run, and the error stays.
    EXPECT_EQ(evaluate(store, "$INPORT := 1; n := n + 10"), (Outcome{false, "Systemvariablen sind schreibgesch\xFCtzt @13"}));
    ASSERT_TRUE(store.GetValue("n", value));
    EXPECT_EQ(value, std::to_string(round + 10));
    store.SetVariable("n", std::to_string(round));
    EXPECT_EQ(evaluate(store, "n + 0"), (Outcome{true, std::to_string(round)})) << "the next evaluation clears the error";
    ASSERT_FALSE(store.GetValue("$ERROR", value));
  }
}

TEST(CompiledExpression, EffectsHappenAtEveryEvaluationInTheirOrder) {
  CDataValueStorage store;
  auto io = std::make_shared<FakeProcessData>();
  store.SetProcessData(io);
  const char* const text =
      "n := n + 1; DDE('s','t','i') := n; %QX1 := n MOD 2; DDEEXEC('s','t',CONCAT('go ', n)); QIMPULSE(%QX2, n)";
  for (int round = 0; round < 3; ++round) ASSERT_EQ(evaluate(store, text), (Outcome{true, "0"}));
  EXPECT_EQ(io->calls, (std::vector<std::string>{"set 0=1", "exec s|t|go 1", "impulse 1=1 100", "set 0=0",
                                                 "exec s|t|go 2", "impulse 1=1 200", "set 0=1", "exec s|t|go 3",
                                                 "impulse 1=1 300"}));
  EXPECT_EQ(io->items["s|t|i"], "3");
}

TEST(CompiledExpression, FunctionsWithEffectsRunAtEveryEvaluation) {
  char path[] = "/tmp/compiled_expression_XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  close(fd);
  CDataValueStorage store;
  store.SetVariable("file", path);
  const char* const text = "n := n + 1; INIWRITE(file, 'Count', 'n', n); INILOOKUP('Count', file, 'n')";
  EXPECT_EQ(evaluate(store, text), (Outcome{true, "1"}));
  EXPECT_EQ(evaluate(store, text), (Outcome{true, "2"}));
  store.SetVariable("n", "41");
  EXPECT_EQ(evaluate(store, text), (Outcome{true, "42"}));
  std::remove(path);
}

TEST(CompiledExpression, TheDateOfNowIsTakenAtEveryEvaluation) {
  using namespace std::chrono;
  platform::FakeNow clock(system_clock::from_time_t(1700000000));
  CDataValueStorage store;
  const Outcome first = evaluate(store, "DT#NOW");
  const Outcome since = evaluate(store, "DT#NOW - DT#2000-01-01-00:00:00");
  clock.advance(seconds(61));
  EXPECT_NE(evaluate(store, "DT#NOW"), first);
  EXPECT_EQ(evaluate(store, "DT#NOW - DT#2000-01-01-00:00:00").text, std::to_string(std::stoi(since.text) + 61));
}

TEST(CompiledExpression, EvalReadsItsTextAtEveryEvaluation) {
  CDataValueStorage store;
  store.SetVariable("x", "4");
  store.SetVariable("t", "x * 2");
  EXPECT_EQ(evaluate(store, "EVAL(t)"), (Outcome{true, "8"}));
  store.SetVariable("t", "CONCAT(x, '!')");
  EXPECT_EQ(evaluate(store, "EVAL(t)"), (Outcome{true, "4!"}));
  store.SetVariable("t", "EVAL(t)");  // evaluates itself until EVAL gives up
  EXPECT_EQ(evaluate(store, "EVAL(t)"), (Outcome{true, ""}));
  store.SetVariable("t", "1 +");
  EXPECT_EQ(evaluate(store, "EVAL(t)"), (Outcome{true, ""}));
}

// Numbers in texts are read with the user's decimal separator at each evaluation, never once
// when the text is compiled.
TEST(CompiledExpression, TextsBecomeNumbersWithTheSeparatorOfTheMoment) {
  CDataValueStorage store;
  EXPECT_EQ(evaluate(store, "'2,5' + 1"), (Outcome{true, "3"}));
  EXPECT_EQ(evaluate(store, "'2.5' * 2"), (Outcome{true, "5"}));
  platform::ScopedUserLocale german(platform::UserLocale::german());
  EXPECT_EQ(evaluate(store, "'2,5' + 1"), (Outcome{true, "3.5"}));
  EXPECT_EQ(evaluate(store, "'2.5' * 2"), (Outcome{true, "5"}));
}

TEST(CompiledExpression, ForgottenOrCrowdedOutTextsAreCompiledAgain) {
  CDataValueStorage store;
  store.SetVariable("x", "1");
  EXPECT_EQ(evaluate(store, "x + 1"), (Outcome{true, "2"}));
  store.ForgetCompiledExpressions();
  store.SetVariable("x", "2");
  EXPECT_EQ(evaluate(store, "x + 1"), (Outcome{true, "3"}));
  // More texts than the store keeps, with one text in between again and again.
  for (int i = 0; i < 10000; ++i) {
    ASSERT_EQ(evaluate(store, "x + " + std::to_string(i)), (Outcome{true, std::to_string(2 + i)}));
    ASSERT_EQ(evaluate(store, "x + 1"), (Outcome{true, "3"}));
  }
  EXPECT_EQ(evaluate(store, "1 +"), (Outcome{false, "Syntaxfehler @3"}));
  store.ForgetCompiledExpressions();
  EXPECT_EQ(evaluate(store, "1 +"), (Outcome{false, "Syntaxfehler @3"}));
}

// A backend that evaluates on the same store while a kept text runs, and makes the store forget
// every kept text meanwhile, directly and by crowding: the run goes on with the tree it started with.
TEST(CompiledExpression, AnEvaluationInsideAnotherMayMakeTheStoreForgetItsTexts) {
  struct Reentrant : FakeProcessData {
    CDataValueStorage* store = nullptr;
    bool crowd = false;
    bool ddeRequest(std::string_view, std::string_view, std::string_view, std::string& value, uint32_t&) override {
      value = "quiet";
      if (!crowd) return true;
      store->ForgetCompiledExpressions();
      for (int i = 0; i < 5000; ++i) {
        store->Evaluate("y + " + std::to_string(i), value);
        store->Evaluate("y + " + std::to_string(i), value);  // compiled: more than the store keeps
      }
      return true;
    }
  };
  CDataValueStorage store;
  auto io = std::make_shared<Reentrant>();
  io->store = &store;
  store.SetProcessData(io);
  store.SetVariable("y", "1");
  const char* const text = "CONCAT('a', DDE('s','t','i'), 'b', 1 + 2, y)";
  EXPECT_EQ(evaluate(store, text), (Outcome{true, "aquietb31"}));
  EXPECT_EQ(evaluate(store, text), (Outcome{true, "aquietb31"}));  // compiled now
  io->crowd = true;
  EXPECT_EQ(evaluate(store, text), (Outcome{true, "a5000b31"}));
  EXPECT_EQ(evaluate(store, text), (Outcome{true, "a5000b31"}));
  EXPECT_EQ(evaluate(store, text), (Outcome{true, "a5000b31"}));
}
