/*
 * Tests the built-in functions of the expression language by evaluating calls in a
 * CDataValueStorage and comparing the text they give. They cover text cutting and searching,
 * REPLACE, number pictures in FORMAT, list fields, regular expressions, choices and shifts,
 * reserved functions, INI and file reading, starting programs with EXECUTE, and nested EVAL. Table
 * tests go through expectResults, which builds a new store for each row so no variable carries
 * over; file tests work in a ScratchFolder of their own.
 */
#include "expr/functions.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>

#include "expr/data_value_storage.h"
#include "platform/testing/temp_dir.h"

using namespace expr;
namespace fs = std::filesystem;

namespace {

// ok, when given, receives whether Evaluate succeeded, for tests that must tell a real failure
// from a result that merely starts with ERROR.
std::string eval(CDataValueStorage& store, std::string_view expression, bool* ok = nullptr) {
  std::string result, error;
  const bool success = store.Evaluate(expression, result, &error);
  if (ok) *ok = success;
  return success ? result : "ERROR " + error;
}

struct Case {
  std::string expression;
  std::string result;
};

void expectResults(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    CDataValueStorage store;
    EXPECT_EQ(eval(store, c.expression), c.result) << c.expression;
  }
}

// A scratch folder of its own for each test, removed afterwards.
class ScratchFolder : public platform::TempDir {
 public:
  ScratchFolder() : TempDir("expr_test") {}
  // Writes content to the file name and gives its path.
  std::string write(const std::string& name, const std::string& content) const {
    TempDir::write(name, content);
    return file(name);
  }
};

}  // namespace

TEST(BuiltinFunctions, CutAndSearchTexts) {
  // Positions count from 1, and FIND gives 0 when nothing is found. With no ';' in line, MID asks
  // for length 0 - 1 and gives empty text, while in COM1;fire the ';' is at 5 and MID cuts 4
  // characters. Counts past the end clamp, and zero or negative counts give empty text. LEN of a
  // number measures its text, so 12.5 is 4.
  expectResults({
      {"LEN('abc')", "3"},
      {"LEN('')", "0"},
      {"LEN(12.5)", "4"},
      {"LEFT('abcdef', 2)", "ab"},
      {"LEFT('abc', 10)", "abc"},
      {"LEFT('abc', 0)", ""},
      {"LEFT('abc', -1)", ""},
      {"RIGHT('abcdef', 2)", "ef"},
      {"RIGHT('abc', 10)", "abc"},
      {"RIGHT('abc', 0)", ""},
      {"MID('abcdef', 2, 3)", "bcd"},
      {"MID('abcdef', 5, 9)", "ef"},
      {"MID('abcdef', 3)", "cdef"},
      {"MID('abc', 0)", ""},
      {"MID('abc', 4)", ""},
      {"MID('abc', 1, 0)", ""},
      {"MID('abc', 2, 0 - 1)", ""},
      {"MID('abc', 2, 0 - 2147483647)", ""},
      {"line := 'no separator'; MID(line, 1, FIND(line, ';') - 1)", ""},
      {"line := 'COM1;fire'; MID(line, 1, FIND(line, ';') - 1)", "COM1"},
      {"CONCAT('a')", "a"},
      {"CONCAT('a', 1, 2.5, 'b')", "a12.5b"},
      {"FIND('abc', 'x')", "0"},
      {"FIND('abc', 'c')", "3"},
      {"FIND('abcabc', 'bc')", "2"},
      {"UPPERCASE('ab\xE4z')", "AB\xC4Z"},
      {"LOWERCASE('AB\xC4Z')", "ab\xE4z"},
  });
}

TEST(BuiltinFunctions, ReplaceFollowsItsDescription) {
  // REPLACEALL does not rescan what it inserted: each a of aaa becomes aa once, giving six, and an
  // empty search text leaves the input as it is.
  expectResults({
      // The first p - 1 characters, the new text, then the rest after p - 1 + n.
      {"REPLACE('abcdef', 'XY', 2, 3)", "abXYef"},
      {"REPLACE('abcdef', 'X', 1, 1)", "Xbcdef"},
      {"REPLACE('abcdef', '', 2, 2)", "adef"},
      // Only while the stretch stays before the last character.
      {"REPLACE('abc', 'X', 1, 3)", "abc"},
      {"REPLACE('abc', 'X', 1, 2)", "aXc"},
      {"REPLACE('abc', 'X', 0, 1)", "abc"},
      {"REPLACE('abc', 'X', 1, 0)", "abc"},
      {"REPLACEALL('a.b.c', '.', '::')", "a::b::c"},
      {"REPLACEALL('aaa', 'a', 'aa')", "aaaaaa"},
      {"REPLACEALL('abc', '', 'x')", "abc"},
  });
}

TEST(BuiltinFunctions, FormatsNumbersByPicture) {
  // In pictures 0 pads with zeros and # with blanks, and a minus takes a place of its own: -2 with
  // ### gives a minus, two blanks and 2. + shows the sign of a positive value, and - shows a blank
  // for it. Values round to the picture's decimals, so 9.9999 with #0.0 carries into 10.0, while
  // 7.9 with 0 gives 7. A value too wide for a picture with * shows # in every digit place. A
  // picture without digit places, or an empty one, gives the plain number.
  expectResults({
      {"FORMAT(3.14159, '00.00')", "03.14"},
      {"FORMAT(-2, '###')", "-  2"},
      {"FORMAT(12345, '*')", "#"},
      {"FORMAT(12345, '##*.00')", "###.##"},
      {"FORMAT(123, '##*')", "123"},
      {"FORMAT(1.5, 'abc')", "1.5"},
      {"FORMAT(1.5, '')", "1.5"},
      {"FORMAT(1.05, '0.##')", "1.5"},
      {"FORMAT(2.999, '0.00')", "3.00"},
      {"FORMAT(9.9999, '#0.0')", "10.0"},
      {"FORMAT(0.25, '#.0')", "0.3"},
      {"FORMAT(0.4, '##')", " 0"},
      {"FORMAT(7.9, '0')", "7"},
      {"FORMAT(5, '+00')", "+05"},
      {"FORMAT(5, '-00')", " 05"},
      {"FORMAT(-5, '+00')", "-05"},
      {"FORMAT('2.5', '0.0')", "2.5"},
      {"FORMAT(1234567, '0')", "1234567"},
      {"FORMAT(1.0e20, '0')", "100000000000000000000"},
  });
}

TEST(BuiltinFunctions, PicksListFieldsPatternsAndChoices) {
  // GETCSV splits at a comma or semicolon and keeps quoted fields whole, so field 2 of a,"b,c",d
  // is b,c; a third argument lists the separators, and a missing field gives empty text. REGEXP
  // fills \1 and \2 in the replacement, gives empty text when nothing matches and ?REGEXP? for a
  // bad pattern. SHL takes the count modulo 32, so 33 acts as 1; SHR shifts in zeros, so -1
  // shifted by 28 gives 15.
  expectResults({
      {"GETCSV('a,b,c', 2)", "b"},
      {"GETCSV('a;b;c', 2)", "b"},
      {"GETCSV('a,\"b,c\",d', 2)", "b,c"},
      {"GETCSV('a,b', 3)", ""},
      {"GETCSV('a|b|c', 3, '|x')", "c"},
      {"REGEXP('abc123', '([a-z]+)([0-9]+)', '\\2-\\1')", "123-abc"},
      {"REGEXP('abc', '[0-9]', 'x')", ""},
      {"REGEXP('abc', 'a**', 'x')", "?REGEXP?"},
      {"SEL(0, 'a', 'b')", "b"},
      {"SEL('1', 'a', 'b')", "a"},
      {"SEL(1, 7 / 2, 'b') * 2", "6"},
      {"SHL(1, 4)", "16"},
      {"SHL(1, 33)", "2"},
      {"SHL(1, 31)", "-2147483648"},
      {"SHR(-1, 28)", "15"},
      {"SHR(256, 4)", "16"},
  });
}

TEST(BuiltinFunctions, AnEmptyListSeparatorEndsTheEvaluationWithAnInternalError) {
  CDataValueStorage store;
  bool ok = true;
  // The empty separator list stops the whole evaluation with the message Internal, even after an
  // earlier statement has run.
  EXPECT_EQ(eval(store, "x := 1; GETCSV('a,b', 1, '')", &ok), "ERROR Internal");
  EXPECT_FALSE(ok);
  EXPECT_EQ(store.GetLastError(), "Internal");
  // A skipped call has no effect, so it cannot fail; a check does not fail on it either.
  EXPECT_EQ(eval(store, "IF 0 THEN GETCSV('a,b', 1, ''); END_IF"), "");
  EXPECT_EQ(store.CheckExpression("GETCSV('a,b', 1, '')", false), 0);
}

TEST(BuiltinFunctions, ReservedFunctionsOnlyEvaluateTheirArguments) {
  // These functions take their arguments and give empty text or 0. A wrong argument count is still
  // a syntax error whose message names a position.
  expectResults({
      {"PING('host')", ""},
      {"SNMP('host', MIB2)", ""},
      {"DBLOOKUP(1, 2, 3)", ""},
      {"DBLOOKUP(1, 2, 3, 4, 5)", ""},
      {"DBREAD(1, 2, 3, 4)", ""},
      {"DBREAD(1, 2, 3, 4, 5, 6)", ""},
      {"DBTABLE(1, 2, 3, 4)", ""},
      {"DBXML(1, 2)", ""},
      {"DBEXEC(1, 2)", "0"},
      {"DBWRITE(1, 2)", "0"},
      {"DBCOUNT(1, 2, 3)", "0"},
      {"DBUPDATE(1, 2, 3, 4, 5)", "0"},
      {"WAKEONLAN(1, 2, 3, 4)", "0"},
      {"DBLOOKUP(1, 2)", "ERROR Syntaxfehler @14"},
      {"PING(1, 2)", "ERROR Syntaxfehler @7"},
  });
}

TEST(BuiltinFunctions, ReadsAndWritesIniFiles) {
  ScratchFolder folder;
  // INILOOKUP takes section, file and key, while INIWRITE takes file, section, key and value. The
  // leading blank of ' 25' survives the round trip, and the write in the skipped branch never
  // reaches the file.
  const std::string file = folder.write("settings.cfg", "[Main]\nName=Kestrel\n");
  CDataValueStorage store;
  store.SetVariable("f", file);
  EXPECT_EQ(eval(store, "INILOOKUP('Main', f, 'Name')"), "Kestrel");
  EXPECT_EQ(eval(store, "INILOOKUP('Main', f, 'Missing')"), "");
  EXPECT_EQ(eval(store, "INIWRITE(f, 'Main', 'Port', ' 25')"), "1");
  EXPECT_EQ(eval(store, "INILOOKUP('Main', f, 'Port')"), " 25");
  EXPECT_EQ(eval(store, "IF 0 THEN INIWRITE(f, 'Main', 'Skipped', 'x'); END_IF; INILOOKUP('Main', f, 'Skipped')"), "");
}

TEST(BuiltinFunctions, ReadsFileTextByMode) {
  ScratchFolder folder;
  // The 19 bytes hold a NUL after three, so no mode returns rest. The default and FT_FirstLine
  // give the first line, FT_NoCrLf joins the lines with blanks, and the unknown mode 9 acts like
  // the first line. A missing file or a folder gives its name between question marks.
  const std::string file = folder.write("text.txt", std::string("one\r\ntwo\r\nthree\0rest", 19));
  CDataValueStorage store;
  store.SetVariable("f", file);
  EXPECT_EQ(eval(store, "FILETEXT(f)"), "one");
  EXPECT_EQ(eval(store, "FILETEXT(f, FT_FirstLine)"), "one");
  EXPECT_EQ(eval(store, "FILETEXT(f, FT_NoCrLf)"), "one two three");
  EXPECT_EQ(eval(store, "FILETEXT(f, FT_AllLines)"), "one\r\ntwo\r\nthree");
  EXPECT_EQ(eval(store, "FILETEXT(f, 9)"), "one");
  EXPECT_EQ(eval(store, "FILETEXT('x.txt')"), "?x.txt?");
  store.SetVariable("d", folder.file(""));
  EXPECT_EQ(eval(store, "FILETEXT(d)"), "?" + folder.file("") + "?");
  EXPECT_EQ(eval(store, "IF 0 THEN x := FILETEXT(f); END_IF; LEN(x)"), "0");

  // What is not a regular file is refused at once: a FIFO without a writer would block the
  // window thread for ever, a device would be read as if it were text.
  const std::string fifo = folder.file("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  store.SetVariable("p", fifo);
  EXPECT_EQ(eval(store, "FILETEXT(p)"), "?" + fifo + "?");
  EXPECT_EQ(eval(store, "FILETEXT('/dev/zero', FT_AllLines)"), "?/dev/zero?");

  // A file longer than kFileTextLimit is read only up to that many characters.
  const std::string big = folder.write("big.txt", std::string(kFileTextLimit + 100, 'a'));
  store.SetVariable("b", big);
  EXPECT_EQ(eval(store, "LEN(FILETEXT(b, FT_AllLines))"), std::to_string(kFileTextLimit));
}

TEST(BuiltinFunctions, ExecuteStartsAProgramWithoutAShellAndLeavesNoZombie) {
  ScratchFolder folder;
  const std::string source = folder.write("source.txt", "started");
  // A shell would split this name at the ";".
  const std::string fifo = folder.file("out;echo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  CDataValueStorage store;
  store.SetVariable("cmd", "cp \"" + source + "\" \"" + fifo + "\"");
  // EXECUTE returns 0 without waiting for the program, which here still blocks opening the FIFO
  // until the reader below opens it.
  ASSERT_EQ(eval(store, "EXECUTE(cmd)"), "0");
  // The intermediate child has been reaped; the program itself belongs to init.
  errno = 0;
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // Opening the pipe waits for the program to open its end: proof that it runs, without a timer.
  std::ifstream in(fifo);
  std::string text;
  std::getline(in, text);
  EXPECT_EQ(text, "started");

  // A failed start gives its errno value: ENOENT for a missing program, EACCES for a file without
  // execute permission, and EINVAL for an empty command.
  EXPECT_EQ(eval(store, "EXECUTE('no-such-program-here', 0)"), std::to_string(ENOENT));
  store.SetVariable("plain", folder.write("plain.txt", "not a program"));
  fs::permissions(folder.file("plain.txt"), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(eval(store, "EXECUTE(plain)"), std::to_string(EACCES));
  EXPECT_EQ(eval(store, "EXECUTE('')"), std::to_string(EINVAL));
  EXPECT_EQ(eval(store, "IF 0 THEN EXECUTE('no-such-program-here'); END_IF"), "0");
}

TEST(BuiltinFunctions, EvalWorksOnACopyOfTheVariables) {
  // EVAL works on a copy of the variables, so a := 5 inside leaves a at 1 outside. Inside a quoted
  // text $' stands for a quote, which lets one EVAL pass a quoted expression to another.
  CDataValueStorage store;
  store.SetVariable("a", "1");
  EXPECT_EQ(eval(store, "EVAL('a + 1')"), "2");
  EXPECT_EQ(eval(store, "EVAL('a := 5; a')"), "5");
  EXPECT_EQ(eval(store, "a"), "1");
  EXPECT_EQ(eval(store, "EVAL('1 +')"), "");  // an error inside does not fail the outer evaluation
  EXPECT_EQ(eval(store, "EVAL('')"), "");
  EXPECT_EQ(eval(store, "EVAL('EVAL($'7 * 6$')')"), "42");
  EXPECT_EQ(eval(store, "IF 0 THEN EVAL('x := 1'); END_IF"), "");
}

TEST(BuiltinFunctions, EvalNestingIsLimited) {
  CDataValueStorage store;
  // e holds an expression that evaluates itself: without a limit it would recurse forever.
  store.SetVariable("e", "CONCAT('x', EVAL(e))");
  const std::string result = eval(store, "EVAL(e)");
  // Each level adds one x, and at the depth limit the innermost EVAL gives empty text, so the
  // result holds exactly kMaxEvalDepth of them.
  EXPECT_EQ(result, std::string(CDataValueStorage::kMaxEvalDepth, 'x'));
}

TEST(BuiltinFunctions, EvalReadsTokensLongerThanItsOldBuffer) {
  CDataValueStorage store;
  const std::string longText(500, 'z');
  // The variable holds a quoted literal of 500 characters, which EVAL must read as one token for
  // LEN to give 500.
  store.SetVariable("t", "'" + longText + "'");
  EXPECT_EQ(eval(store, "LEN(EVAL(t))"), "500");
}
