/*
 * Exercises the template side of CDataValueStorage: FindNextExpression and HasExpression locate
 * {{...}} with nested braces, ExpandTemplate replaces each expression by its value over a given
 * number of passes, with HTML decoding and encoding, and ExpandTemplateFile does the same between
 * files. CheckExpressionSyntax reports positions in the whole template, and failed expressions
 * leave their error in GetLastError and $ERROR. GetSystemVariable is checked against an injected
 * clock, with UtcZone holding TZ at UTC for one test's scope and restoring it afterwards.
 */
#include "expr/template.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "expr/data_value_storage.h"
#include "platform/clock.h"
#include "platform/locale.h"

using namespace expr;
using namespace std::chrono;

namespace {

// Takes the text by value and returns the expanded copy, so each case compares in one expression.
std::string expand(CDataValueStorage& store, std::string text, bool html = false, int passes = 1) {
  store.ExpandTemplate(text, html, passes);
  return text;
}

// Local time is UTC in these tests, so the injected clock gives the fields directly.
class UtcZone {
 public:
  // Remembers whether TZ was set and to what; tzset makes the C library take up the new zone.
  UtcZone() {
    const char* tz = std::getenv("TZ");
    had_ = tz != nullptr;
    if (had_) old_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  ~UtcZone() {
    if (had_) setenv("TZ", old_.c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  // Tells an unset TZ from an empty one, so the destructor can restore either.
  bool had_ = false;
  std::string old_;
};

}  // namespace

// start is the index of the opening braces and length that of the inner text; both are checked
// only when an expression is found, so the -1 columns of the other cases are never compared. An
// empty "{{}}" gives no expression, so "{{}} and {{1}}" finds nothing.
TEST(CDataValueStorage, FindsTheNextExpressionWithItsMatchingBraces) {
  struct Case {
    const char* text;
    int from;
    const char* expression;
    int start;
    int length;
  } cases[] = {
      {"Alarm {{$MESSAGE}}!", 0, "$MESSAGE", 6, 8},
      {"{{x{{a{{b}}c}}y}}z", 0, "x{{a{{b}}c}}y", 0, 13},
      {"{{a{{b}}c}}", 0, "a{{b}}c", 0, 7},
      {"a {{1}} b {{2}}", 3, "2", 7, 1},
      {"no braces", 0, "", -1, -1},
      {"{{}} and {{1}}", 0, "", 0, 0},
      {"{{1", 0, "", -1, -1},
      {"{{1}", 0, "", -1, -1},
      {"x{{a{{b}}", 0, "", 1, -1},
      {"{{ 1 }}", 0, " 1 ", 0, 3},
  };
  for (const Case& c : cases) {
    int from = c.from, start = -1, length = -1;
    EXPECT_EQ(CDataValueStorage::FindNextExpression(c.text, from, start, length), c.expression) << c.text;
    if (*c.expression != '\0') {
      EXPECT_EQ(start, c.start) << c.text;
      EXPECT_EQ(length, c.length) << c.text;
    }
  }
  EXPECT_TRUE(CDataValueStorage::HasExpression("a {{b}}"));
  EXPECT_FALSE(CDataValueStorage::HasExpression("{{}} {{b}}"));
  EXPECT_FALSE(CDataValueStorage::HasExpression("plain"));
}

// A string literal's braces come out unexpanded in one pass; "{{x := 5}}/{{x}}" gives "0/5", the
// assignment's own value 0 and then x read after it, left to right; a failed expression leaves
// nothing, while "{{}}" and an unclosed one stay as written.
TEST(CDataValueStorage, ExpandsTemplates) {
  CDataValueStorage store;
  store.SetValue("$MESSAGE", "Fire");
  store.SetValue("$MSGFIELD[2]", "Hall 3");
  struct Case {
    const char* text;
    const char* expanded;
  } cases[] = {
      {"Alarm {{$MESSAGE}}!", "Alarm Fire!"},
      {"{{$MSGFIELD[2]}}: {{1 + 1}} {{'{{x}}'}}", "Hall 3: 2 {{x}}"},
      {"{{x := 5}}/{{x}}", "0/5"},
      {"a{{1 +}}b", "ab"},
      {"{{}} stays", "{{}} stays"},
      {"{{ }}", ""},
      {"unclosed {{1", "unclosed {{1"},
      {"no expression", "no expression"},
  };
  for (const Case& c : cases) EXPECT_EQ(expand(store, c.text), c.expanded) << c.text;
}

TEST(CDataValueStorage, AFailedTemplateExpressionLeavesItsError) {
  CDataValueStorage store;
  EXPECT_EQ(expand(store, "a{{1 +}}b"), "ab");
  EXPECT_EQ(store.GetLastError(), "Syntaxfehler @3");
  std::string error;
  ASSERT_TRUE(store.GetValue("$ERROR", error));
  EXPECT_EQ(error, "Syntaxfehler @3");
}

// Each pass expands the expressions the previous one brought in: v needs two passes and w, holding
// {{v}}, three, so two leave "{{1+1}}" and five give the same as three; zero passes change
// nothing.
TEST(CDataValueStorage, ExpandsValuesHoldingExpressionsInLaterPasses) {
  CDataValueStorage store;
  store.SetVariable("v", "{{1+1}}");
  EXPECT_EQ(expand(store, "={{v}}", false, 1), "={{1+1}}");
  EXPECT_EQ(expand(store, "={{v}}", false, 2), "=2");
  EXPECT_EQ(expand(store, "={{v}}", false, 0), "={{v}}");
  store.SetVariable("w", "{{v}}");
  EXPECT_EQ(expand(store, "={{w}}", false, 2), "={{1+1}}");
  EXPECT_EQ(expand(store, "={{w}}", false, 5), "=2");
}

// In HTML mode entities in an expression are decoded before evaluation and values are encoded, and
// a tab in a value becomes a table row of cells.
TEST(CDataValueStorage, ExpandsHtmlTemplates) {
  CDataValueStorage store;
  store.SetVariable("v", "x<y");
  store.SetVariable("row", "a\tb");
  EXPECT_EQ(expand(store, "<p>{{v}}</p>", true), "<p>x&lt;y</p>");
  EXPECT_EQ(expand(store, "{{1 &lt; 2}}", true), "1");
  EXPECT_EQ(expand(store, "{{row}}", true), "<tr><td>a</td><td>b</td></tr>");
  EXPECT_EQ(expand(store, "{{v}}", false), "x<y");
}

// A folder per process id keeps runs apart; the target first holds longer content, so the test
// shows it replaced whole. The value's Windows-1252 byte is written as an entity, the template's
// UTF-8 bytes pass through, and a missing source makes the call return false.
TEST(CDataValueStorage, ExpandsATemplateFile) {
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / ("expr_tpl_" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  const std::string source = (folder / "in.html").string(), target = (folder / "out.html").string();
  std::ofstream(source) << "<b>{{v}}</b> \xC3\xA4";  // UTF-8 on disk
  std::ofstream(target) << "an older and much longer content";
  CDataValueStorage store;
  store.SetVariable("v", "\xE4<");  // Windows-1252 inside
  ASSERT_TRUE(store.ExpandTemplateFile(source, target));
  std::ifstream in(target, std::ios::binary);
  const std::string written((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(written, "<b>&auml;&lt;</b> \xC3\xA4");
  EXPECT_FALSE(store.ExpandTemplateFile((folder / "missing.html").string(), target));
  std::filesystem::remove_all(folder);
}

// The result is a 1-based position in the whole template, 0 when all is well: 6 in "ab{{1+}}"
// points at '+', and 17 at the blank before the closing braces of the third case; four of the six
// cases fail, each shown once in the box.
TEST(CDataValueStorage, ChecksTemplateSyntaxWithPositionsInTheTemplate) {
  CDataValueStorage store;
  std::vector<std::string> shown;
  store.SetErrorBox([&](const std::string& text) { shown.push_back(text); });
  struct Case {
    const char* text;
    int position;
  } cases[] = {
      {"no expressions", 0},
      {"ab{{1+}}", 6},
      {"{{1}} and {{x := }}", 17},
      {"{{1}}{{2}}", 0},
      {"{{$X := 1}}", 9},
      {"{{'open}}", 7},
  };
  for (const Case& c : cases) EXPECT_EQ(store.CheckExpressionSyntax(c.text), c.position) << c.text;
  EXPECT_EQ(shown.size(), 4u);
  // The check does not evaluate: neither the assignment nor CLRVAR touches x.
  store.SetVariable("x", "kept");
  EXPECT_EQ(store.CheckExpressionSyntax("{{x := 1}}{{CLRVAR('x')}}"), 0);
  EXPECT_EQ(expand(store, "{{x}}"), "kept");
}

// With the German locale the date reads day.month.year; weekdays count from Monday as 0, so
// Thursday is 3 and Sunday 6; names need their '$' and exact case, and a failed lookup leaves the
// value unchanged.
TEST(GetSystemVariable, GivesTheFieldsOfTheCurrentLocalTime) {
  UtcZone utc;
  platform::ScopedUserLocale german(platform::UserLocale::german());
  // Thursday, 4 January 2024, 07:08:09: ISO week 1.
  platform::FakeNow now(sys_days{year{2024} / 1 / 4} + hours{7} + minutes{8} + seconds{9});
  struct Case {
    const char* name;
    const char* value;
  } cases[] = {
      {"$HOUR", "07"},   {"$MINUTE", "08"}, {"$SECOND", "09"},      {"$DAY", "04"},
      {"$MONTH", "01"},  {"$YEAR", "2024"}, {"$WEEKDAY", "3"},      {"$WEEK", "01"},
      {"$DATE", "04.01.2024"}, {"$TIME", "07:08"},
  };
  for (const Case& c : cases) {
    std::string value;
    ASSERT_TRUE(GetSystemVariable(c.name, value)) << c.name;
    EXPECT_EQ(value, c.value) << c.name;
  }
  std::string value = "unchanged";
  EXPECT_FALSE(GetSystemVariable("$MESSAGE", value));
  EXPECT_FALSE(GetSystemVariable("$time", value));
  EXPECT_FALSE(GetSystemVariable("TIME", value));
  EXPECT_EQ(value, "unchanged");

  now.set(sys_days{year{2024} / 12 / 29} + hours{23});  // a Sunday
  CDataValueStorage store;
  EXPECT_EQ(expand(store, "{{$WEEKDAY}} {{$WEEK}} {{$DAY}}.{{$MONTH}}."), "6 52 29.12.");
  // System variables cannot be assigned: the expression fails and expands to nothing, and the
  // error's position 10 is the length of "$HOUR := 1".
  EXPECT_EQ(expand(store, "{{$HOUR := 1}}"), "");
  EXPECT_EQ(store.GetLastError(), "Systemvariablen sind schreibgesch\xFCtzt @10");
}
