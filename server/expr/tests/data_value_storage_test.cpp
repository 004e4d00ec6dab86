/*
 * Tests the expression store CDataValueStorage and its value type CValue through their public
 * calls. They cover conversions between integer, real and string, case-sensitive variables that
 * fall back to the process environment, removal of whole arrays, copying, and the error state kept
 * between evaluations. They also cover IO, DDE and OPC references that reach a process-data
 * backend installed with SetProcessData. Most tests build a fresh store, set variables with
 * SetVariable or SetValue, and compare the text an evaluation gives through the local eval helper.
 */
#include "expr/data_value_storage.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "expr/value.h"
#include "helpers/fake_process_data.h"
#include "platform/locale.h"

using namespace expr;

namespace {

// Gives the result on success and "ERROR " followed by the message on failure, so one string
// comparison covers both outcomes and a failure shows its message in the mismatch.
std::string eval(CDataValueStorage& store, std::string_view expression) {
  std::string result, error;
  return store.Evaluate(expression, result, &error) ? result : "ERROR " + error;
}

}  // namespace

TEST(CValue, ConvertsBetweenTypes) {
  // Each row gives what asInteger, asReal and asString yield for one value. Text with a 0x prefix
  // reads as hexadecimal, and a leading 0 reads as octal for integers only, so "010" is 8 as an
  // integer but 10.0 as a real. Leading blanks are skipped, reading stops at the first non-digit,
  // and text without digits gives 0. Integers out of range clamp to INT32_MIN or INT32_MAX. Reals
  // truncate toward zero, 1e10 as an integer gives INT32_MIN, and reals format with six
  // significant digits.
  struct Case {
    CValue value;
    int32_t integer;
    double real;
    const char* text;
  } cases[] = {
      {CValue::makeInteger(-5), -5, -5.0, "-5"},
      {CValue::makeReal(2.75), 2, 2.75, "2.75"},
      {CValue::makeReal(-2.75), -2, -2.75, "-2.75"},
      {CValue::makeReal(1e10), INT32_MIN, 1e10, "1e+10"},
      {CValue::makeReal(1234567.0), 1234567, 1234567.0, "1.23457e+06"},
      {CValue::makeString("0x1F"), 31, 31.0, "0x1F"},
      {CValue::makeString("010"), 8, 10.0, "010"},
      {CValue::makeString("abc"), 0, 0.0, "abc"},
      {CValue::makeString(" 12abc"), 12, 12.0, " 12abc"},
      {CValue::makeString("99999999999"), INT32_MAX, 99999999999.0, "99999999999"},
      {CValue::makeString("-99999999999"), INT32_MIN, -99999999999.0, "-99999999999"},
      {CValue::makeString("2.5"), 2, 2.5, "2.5"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.value.asInteger(), c.integer) << c.text;
    EXPECT_DOUBLE_EQ(c.value.asReal(), c.real) << c.text;
    EXPECT_EQ(c.value.asString(), c.text) << c.text;
    // The in-place toInteger and toString must agree with the getters and also set the type tag; v
    // is reset from the case between them so each conversion starts from the original value.
    CValue v = c.value;
    v.toInteger();
    EXPECT_EQ(v.type, CValue::Integer);
    EXPECT_EQ(v.integer, c.integer) << c.text;
    v = c.value;
    v.toString();
    EXPECT_EQ(v.type, CValue::String);
    EXPECT_EQ(v.text, c.text);
  }
}

TEST(CValue, ReadsRealsWithTheUsersDecimalSeparator) {
  // For the scope of this object the user locale takes a comma as decimal separator, so toReal
  // accepts "2,5"; the next checks show that "2.5" is still read and that formatting still writes
  // a point.
  platform::ScopedUserLocale german(platform::UserLocale::german());
  CValue v = CValue::makeString("2,5");
  v.toReal();
  EXPECT_EQ(v.type, CValue::Real);
  EXPECT_DOUBLE_EQ(v.real, 2.5);
  EXPECT_DOUBLE_EQ(CValue::makeString("2.5").asReal(), 2.5);
  EXPECT_EQ(CValue::makeReal(2.5).asString(), "2.5");
}

TEST(CDataValueStorage, NamesAreCaseSensitive) {
  CDataValueStorage store;
  store.SetVariable("Name", "a");
  store.SetVariable("NAME", 7);
  std::string value;
  ASSERT_TRUE(store.GetValue("Name", value));
  EXPECT_EQ(value, "a");
  ASSERT_TRUE(store.GetValue("NAME", value));
  EXPECT_EQ(value, "7");
  // A failed GetValue returns false and leaves its output as it was, which is why value is preset
  // before the lookup of the lower-case name.
  value = "unchanged";
  EXPECT_FALSE(store.GetValue("name", value));
  EXPECT_EQ(value, "unchanged");
  store.RemoveVariable("Name");
  EXPECT_FALSE(store.GetValue("Name", value));
}

TEST(CDataValueStorage, FallsBackToTheEnvironment) {
  CDataValueStorage store;
  std::string value;
  // PATH is not set in the store, so GetValue falls back to the process environment; once set with
  // SetVariable, the store's own value wins.
  ASSERT_TRUE(store.GetValue("PATH", value));
  EXPECT_EQ(value, std::getenv("PATH"));
  store.SetVariable("PATH", "mine");
  ASSERT_TRUE(store.GetValue("PATH", value));
  EXPECT_EQ(value, "mine");
  EXPECT_FALSE(store.GetValue("$NO_SUCH_THING_ANYWHERE", value));
}

TEST(CDataValueStorage, RemovesAWholeArray) {
  CDataValueStorage store;
  // RemoveArray("$MSGFIELD") removes every name of the form $MSGFIELD[...], whatever the index
  // text, even the non-number x; the bare name and the longer name $MSGFIELDS stay.
  for (const char* name : {"$MSGFIELD[1]", "$MSGFIELD[12]", "$MSGFIELDS", "$MSGFIELD", "$MSGFIELD[x]"}) {
    store.SetValue(name, "v");
  }
  store.RemoveArray("$MSGFIELD");
  std::string value;
  EXPECT_FALSE(store.GetValue("$MSGFIELD[1]", value));
  EXPECT_FALSE(store.GetValue("$MSGFIELD[12]", value));
  EXPECT_FALSE(store.GetValue("$MSGFIELD[x]", value));
  EXPECT_TRUE(store.GetValue("$MSGFIELDS", value));
  EXPECT_TRUE(store.GetValue("$MSGFIELD", value));
}

TEST(CDataValueStorage, CopiesItsVariables) {
  CDataValueStorage from, to;
  from.SetVariable("a", "1");
  from.SetVariable("b", "2");
  to.SetVariable("a", "old");
  to.SetVariable("c", "3");
  // CopyTo overwrites a in the target with 1 and adds b, but keeps c, which only the target had,
  // so the concatenation gives 123.
  from.CopyTo(to);
  EXPECT_EQ(eval(to, "CONCAT(a, b, c)"), "123");
}

TEST(CDataValueStorage, ServerVariablesAreReadableInExpressions) {
  CDataValueStorage store;
  // Names starting with $, including indexed array elements set through SetValue, read in
  // expressions as ordinary operands.
  store.SetValue("$MESSAGE", "Fire");
  store.SetValue("$MSGFIELD[2]", "Hall 3");
  EXPECT_EQ(eval(store, "CONCAT($MESSAGE, ' in ', $MSGFIELD[2])"), "Fire in Hall 3");
}

TEST(CDataValueStorage, KeepsTheLastErrorUntilTheNextEvaluation) {
  CDataValueStorage store;
  std::string result = "unchanged";
  // An empty expression succeeds but writes nothing to result, and a failed one leaves result
  // alone too.
  EXPECT_TRUE(store.Evaluate("", result));
  EXPECT_EQ(result, "unchanged");
  EXPECT_FALSE(store.Evaluate("1 +", result));
  EXPECT_EQ(result, "unchanged");
  EXPECT_EQ(store.GetLastError(), "Syntaxfehler @3");
  EXPECT_EQ(eval(store, "$ERROR"), "");  // each evaluation starts by clearing it
  EXPECT_FALSE(store.Evaluate("1 +", result));
  // ClearError empties GetLastError and removes $ERROR, so GetValue fails for it; SetError sets
  // both again.
  store.ClearError();
  EXPECT_EQ(store.GetLastError(), "");
  std::string value;
  EXPECT_FALSE(store.GetValue("$ERROR", value));
  store.SetError("boom");
  ASSERT_TRUE(store.GetValue("$ERROR", value));
  EXPECT_EQ(value, "boom");
}

// Expressions that only read a variable are remembered per text and then read without a parse:
// they must give what the parse gives, follow the variable's changes, and clear a set error.
TEST(CDataValueStorage, ExpressionsThatOnlyReadAVariableGiveWhatTheParseGives) {
  CDataValueStorage store;
  store.SetVariable("$INPORT", "COM1");
  store.SetVariable("$MSGFIELD[2]", "Hall 3");
  store.SetVariable("zone", "east");
  struct Case {
    const char* expression;
    const char* value;
  };
  // The rows mix plain reads with expressions that only look like one: blanks and a leading zero
  // in the index, a computed index, missing names that read as empty, and arithmetic or a call on
  // a variable. zone + 1 gives 1 because the text east reads as 0.
  const Case cases[] = {
      {"$INPORT", "COM1"},         {"$MSGFIELD[2]", "Hall 3"}, {" $MSGFIELD [ 02 ] ", "Hall 3"},
      {"$MSGFIELD[1+1]", "Hall 3"}, {"$MSGFIELD[3]", ""},       {"unknown", ""},
      {"zone", "east"},            {"zone + 1", "1"},          {"LEN(zone)", "4"},
  };
  for (int round = 0; round < 2; ++round) {  // the second round reads what the first remembered
    for (const auto& c : cases) {
      SCOPED_TRACE(c.expression);
      EXPECT_EQ(eval(store, c.expression), c.value);
    }
  }
  // A change to the variable after the rounds must show at the next read, so a remembered
  // expression still reads the variable's current value.
  store.SetVariable("$INPORT", "COM2");
  EXPECT_EQ(eval(store, "$INPORT"), "COM2");
  std::string result;
  // The failed parse sets an error; the next plain read clears it again, so GetLastError is empty
  // and $ERROR is gone.
  EXPECT_FALSE(store.Evaluate("1 +", result));
  EXPECT_EQ(eval(store, "$INPORT"), "COM2");
  EXPECT_EQ(store.GetLastError(), "");
  std::string error;
  EXPECT_FALSE(store.GetValue("$ERROR", error));
  store.SetVariable("$ERROR", "set by hand");
  EXPECT_EQ(eval(store, "$INPORT"), "COM2");
  EXPECT_FALSE(store.GetValue("$ERROR", error)) << "every evaluation clears $ERROR";
  EXPECT_FALSE(store.Evaluate("$INPORT :=", result)) << "an assignment is no plain read";
}

TEST(CDataValueStorage, EvaluatesToIntegerAndReal) {
  CDataValueStorage store;
  int32_t integer = 0;
  double real = 0;
  // 7.9 * 2 is 15.8 and truncates to 15; the failed parse below leaves the output at that earlier
  // 15.
  ASSERT_TRUE(store.EvaluateInteger("7.9 * 2", integer));
  EXPECT_EQ(integer, 15);
  ASSERT_TRUE(store.EvaluateReal("7 / 2.0", real));
  EXPECT_DOUBLE_EQ(real, 3.5);
  EXPECT_FALSE(store.EvaluateInteger("(", integer));
  EXPECT_EQ(integer, 15);
}

TEST(CDataValueStorage, IoPointsWithoutABackendReadZeroAndIgnoreWrites) {
  CDataValueStorage store;
  EXPECT_EQ(eval(store, "%I1 + %Q2 + %IX3"), "0");
  EXPECT_EQ(eval(store, "%Q1 := 1; %Q1"), "0");
  EXPECT_EQ(eval(store, "QIMPULSE(%Q3, 5)"), "0");
  EXPECT_EQ(eval(store, "%IA1"), "0");
}

TEST(CDataValueStorage, IoPointsReachTheBackendNumberedFromZero) {
  // The fake backend holds inputs and outputs indexed from 0, so inputs[0] is %I1 and outputs[2]
  // is %Q3; it records each write and impulse in calls.
  auto io = std::make_shared<FakeProcessData>();
  io->inputs[0] = 1;
  io->outputs[2] = 1;
  CDataValueStorage store;
  store.SetProcessData(io);
  EXPECT_EQ(eval(store, "%I1"), "1");
  EXPECT_EQ(eval(store, "%IX2"), "0");
  // %Q3 reads outputs[2], which is 1, and adding 1 gives 2.
  EXPECT_EQ(eval(store, "%Q3 + 1"), "2");
  EXPECT_EQ(eval(store, "%Q1 := 2"), "0");
  // %Q2 := 0 records set 1=0; %QX1 then reads output index 0, set to 1 by the assignment on the
  // previous line.
  EXPECT_EQ(eval(store, "%Q2 := 0; %QX1"), "1");
  // Impulses are recorded as index=value and a duration: a count of 5 gives 500, and -5 gives
  // impulse 0=0 500, so the sign picks the value and the magnitude the length.
  EXPECT_EQ(eval(store, "QIMPULSE(%Q3, 5)"), "1");
  EXPECT_EQ(eval(store, "QIMPULSE(%Q1, -5)"), "1");
  // The %QA and %IA points give 0 and add nothing to calls.
  EXPECT_EQ(eval(store, "%QA1 := 5; %IA1 + %QA2"), "0");
  // The branch is skipped, so none of its IO writes, impulses or reads reaches the backend, and
  // calls ends with the two impulses.
  EXPECT_EQ(eval(store, "IF 0 THEN %Q1 := 1; x := QIMPULSE(%Q1, 1); x := %I1; END_IF"), "0");
  EXPECT_EQ(io->calls, (std::vector<std::string>{"set 0=1", "set 1=0", "impulse 2=1 500", "impulse 0=0 500"}));
}

TEST(CDataValueStorage, DdeAndOpcWithoutABackendFailWithTheirMessages) {
  CDataValueStorage store;
  store.SetProcessData(nullptr);  // the backend that reaches nothing
  // A failed DDE read gives empty text, yet the evaluation succeeds. The message quotes the
  // reference with its arguments joined without blanks and ends with a code in eight hex digits.
  EXPECT_EQ(eval(store, "DDE('Excel', 'Sheet1', 'R1C1')"), "");
  EXPECT_EQ(store.GetLastError(), "Der Wert DDE('Excel','Sheet1','R1C1') konnte nicht gelesen werden (0000400A)");
  EXPECT_EQ(eval(store, "DDE('Excel', 'Sheet1', 'R1C1') := 5"), "0");
  EXPECT_EQ(store.GetLastError(), "Der Wert DDE('Excel','Sheet1','R1C1') konnte nicht gesetzt werden (0000400A)");
  EXPECT_EQ(eval(store, "DDEEXEC('Prog', 'System', '[Open()]')"), "0");
  EXPECT_EQ(store.GetLastError(),
            "Das DDE-Kommando \"Prog|System([Open()])\" konnte nicht ausgef\xFC" "hrt werden (0000400A)");
  // OPC failures carry no code in their message.
  EXPECT_EQ(eval(store, "OPC('Srv.1', 'Tag.A')"), "");
  EXPECT_EQ(store.GetLastError(), "Der Wert OPC('Srv.1','Tag.A') konnte nicht gelesen werden");
  EXPECT_EQ(eval(store, "OPC('Srv.1', 'Tag.A') := 1"), "0");
  EXPECT_EQ(store.GetLastError(), "Der Wert OPC('Srv.1','Tag.A') konnte nicht gesetzt werden");
  // An empty part fails at once and says nothing.
  EXPECT_EQ(eval(store, "DDE('', 'Sheet1', 'R1C1')"), "");
  EXPECT_EQ(store.GetLastError(), "");
  std::string value = "unchanged";
  // A name in DDE form is not found through this backend, and GetValue leaves its output as it
  // was.
  EXPECT_FALSE(store.GetValue("Excel|Sheet1!R1C1", value));
  EXPECT_EQ(value, "unchanged");
}

TEST(CDataValueStorage, ProcessDataReferencesInNamesReachTheBackend) {
  auto backend = std::make_shared<FakeProcessData>();
  // Items are keyed server|topic|item, so all three name forms read below must reach
  // Excel|Sheet1|R1C1: service|topic!item, the quoted form with quoted parts, and the DDE(...)
  // call text.
  backend->items["Excel|Sheet1|R1C1"] = "42";
  CDataValueStorage store;
  store.SetProcessData(backend);
  std::string value;
  ASSERT_TRUE(store.GetValue("Excel|Sheet1!R1C1", value));
  EXPECT_EQ(value, "42");
  ASSERT_TRUE(store.GetValue("\"Excel|'Sheet1'!'R1C1'\"", value));
  EXPECT_EQ(value, "42");
  ASSERT_TRUE(store.GetValue("DDE('Excel','Sheet1','R1C1')", value));
  EXPECT_EQ(value, "42");
  // A missing item makes GetValue fail and leaves a message in DDE(...) form with its own code.
  EXPECT_FALSE(store.GetValue("Excel|Sheet1!R9C9", value));
  EXPECT_EQ(store.GetLastError(), "Der Wert DDE('Excel','Sheet1','R9C9') konnte nicht gelesen werden (00004009)");

  // Both the OPC(...) text and server@host::item reach the backend, keyed server|host|item, with
  // an empty middle part when no host is given.
  store.SetValue("OPC('Srv.1','Tag.A')", "5");
  store.SetValue("Srv.1@host::Tag.A", "6");
  store.SetValue("Excel|Sheet1!R2C2", "7");
  EXPECT_EQ(backend->items["Srv.1||Tag.A"], "5");
  EXPECT_EQ(backend->items["Srv.1|host|Tag.A"], "6");
  EXPECT_EQ(backend->items["Excel|Sheet1|R2C2"], "7");
  EXPECT_EQ(eval(store, "CONCAT(OPC('Srv.1', 'Tag.A'), DDE('Excel', 'Sheet1', 'R2C2'))"), "57");
  // DDEEXEC gives 1 on success and records exec service|topic|command.
  EXPECT_EQ(eval(store, "DDEEXEC('Prog', 'System', '[Run]')"), "1");
  EXPECT_EQ(backend->calls, std::vector<std::string>{"exec Prog|System|[Run]"});
  // For a failed OPC read the message ends with the reason after a comma.
  EXPECT_FALSE(store.GetValue("Srv.1::Other", value));
  EXPECT_EQ(store.GetLastError(), "Der Wert OPC('Srv.1','Other') konnte nicht gelesen werden, unknown item");

  // A name with "::" and a blank is an ordinary variable; so is every name with references off.
  store.SetValue("a b::c", "plain");
  ASSERT_TRUE(store.GetValue("a b::c", value));
  EXPECT_EQ(value, "plain");
  store.SetExternalReferences(false);
  store.SetValue("Excel|Sheet1!R1C1", "local");
  ASSERT_TRUE(store.GetValue("Excel|Sheet1!R1C1", value));
  EXPECT_EQ(value, "local");
  // With references off, the write stayed in the store and the backend item still holds 42.
  EXPECT_EQ(backend->items["Excel|Sheet1|R1C1"], "42");
}

TEST(CDataValueStorage, VariablesMaySetFromOtherThreadsWhileEvaluating) {
  CDataValueStorage store;
  // One thread keeps writing two-character values while the main thread reads their length; every
  // result must be 0, before the first write, or 2, never anything from a partly written value.
  std::thread setter([&] {
    for (int i = 0; i < 2000; ++i) store.SetValue("$MAILFROM", "a" + std::to_string(i % 10));
  });
  for (int i = 0; i < 2000; ++i) {
    const std::string result = eval(store, "x := LEN($MAILFROM); x");
    EXPECT_TRUE(result == "0" || result == "2") << result;
  }
  setter.join();
}
