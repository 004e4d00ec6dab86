// The limit of a text: whatever the language builds stays within kMaxTextLength, and reaching it
// ends the evaluation with its message.
#include <gtest/gtest.h>

#include <string>

#include "expr/data_value_storage.h"
#include "expr/value.h"

using namespace expr;

namespace {

// x := 16 characters doubled n times: 16 * 2^n characters.
std::string doubled(int n) {
  std::string text = "x := 'abcdefghijklmnop'";
  for (int i = 0; i < n; ++i) text += "; x := CONCAT(x, x)";
  return text;
}

const std::string kTooLong = kTextTooLongMessage;

TEST(TextLimit, TextsThatWouldGrowBeyondItFailTheEvaluation) {
  struct Case {
    std::string expression;
    const char* value;  // "" and an error when it fails
    bool fails;
  };
  const Case cases[] = {
      {doubled(16) + "; LEN(x)", "1048576", false},  // exactly the limit
      {doubled(16) + "; LEN(CONCAT(x, 'a'))", "", true},
      {doubled(40) + "; LEN(x)", "", true},  // would be 16 TiB: stops at the first text past 1 MiB
      {doubled(16) + "; LEN(CONCAT('a', LEFT(x, 1048575)))", "1048576", false},
      {doubled(16) + "; LEN(REPLACEALL(x, 'a', 'ab'))", "", true},
      {doubled(16) + "; LEN(REPLACEALL(x, 'a', ''))", "983040", false},
      // A text that does not grow passes, however long it came (see inner below).
      {"LEN(REPLACEALL(inner, 'x', 'y'))", "1048577", false},
      {doubled(15) + "; LEN(REGEXP(x, '(.*)', '\\1\\1'))", "1048576", false},
      {doubled(15) + "; LEN(REGEXP(x, '(.*)', '&\\1a'))", "", true},
      {doubled(16) + "; LEN(REPLACE(x, 'XY', 1, 1))", "", true},
      {doubled(16) + "; LEN(REPLACE(x, 'X', 1, 1))", "1048576", false},
      // Errors inside EVAL stay there: its value is the empty text.
      {"CONCAT('[', EVAL(program), ']')", "[]", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expression.substr(c.expression.size() > 60 ? c.expression.size() - 60 : 0));
    CDataValueStorage store;
    store.SetVariable("program", doubled(20) + "; x");
    store.SetVariable("inner", std::string(kMaxTextLength + 1, 'x'));  // as a received line may be
    // The first run parses, the second runs a compiled tree, the third may run it under the
    // value lock alone: each must stop at the limit.
    for (int run = 0; run < 3; ++run) {
      std::string value, error;
      EXPECT_EQ(!c.fails, store.Evaluate(c.expression, value, &error)) << "run " << run;
      EXPECT_EQ(c.value, value);
      EXPECT_EQ(c.fails ? kTooLong : "", error);
      EXPECT_EQ(c.fails ? kTooLong : "", store.GetLastError());
    }
  }
}

TEST(TextLimit, ATemplateThatGrowsBeyondItIsEmptied) {
  CDataValueStorage store;
  // Each expression stays within the limit; the text they make does not.
  std::string text = "a {{" + doubled(15) + "; x}} b {{" + doubled(15) + "; x}} c";
  std::string error;
  EXPECT_EQ(CDataValueStorage::Expansion::TextTooLong, store.ExpandTemplate(text, false, 1, &error));
  EXPECT_EQ("", text);
  EXPECT_EQ(kTooLong, error);
  EXPECT_EQ(kTooLong, store.GetLastError());

  // Nor by passes: each pass's text is bounded too.
  text = "{{" + doubled(14) + "; CONCAT(x, '{{x}}{{x}}{{x}}{{x}}')}}";
  EXPECT_EQ(CDataValueStorage::Expansion::TextTooLong, store.ExpandTemplate(text, false, 2, &error));
  EXPECT_EQ("", text);

  // A line received longer than the limit may be read and cut, but not sent whole.
  store.SetVariable("$MESSAGE", std::string(kMaxTextLength + 1, 'm'));
  text = "{{LEFT($MESSAGE, 3)}}!";
  EXPECT_EQ(CDataValueStorage::Expansion::Complete, store.ExpandTemplate(text, false, 1, &error));
  EXPECT_EQ("mmm!", text);
  text = "{{$MESSAGE}}";
  EXPECT_EQ(CDataValueStorage::Expansion::TextTooLong, store.ExpandTemplate(text, false, 1, &error));
}

TEST(TextLimit, ATemplateNamesItsFirstFailureAndAFailedReadOfProcessData) {
  CDataValueStorage store;
  std::string text = "[{{1 +}}][{{'ok'}}][{{2 *}}]", error;
  EXPECT_EQ(CDataValueStorage::Expansion::ExpressionFailed, store.ExpandTemplate(text, false, 1, &error));
  EXPECT_EQ("[][ok][]", text);
  EXPECT_EQ("Syntaxfehler @3", error);

  // A failed read gives the empty text but is a failure all the same.
  text = "[{{DDE('Nobody','Data','Value')}}][{{'ok'}}]";
  EXPECT_EQ(CDataValueStorage::Expansion::ExpressionFailed, store.ExpandTemplate(text, false, 1, &error));
  EXPECT_EQ("[][ok]", text);
  EXPECT_EQ("Der Wert DDE('Nobody','Data','Value') konnte nicht gelesen werden (0000400A)", error);

  text = "[{{'ok'}}]";
  error = "untouched";
  EXPECT_EQ(CDataValueStorage::Expansion::Complete, store.ExpandTemplate(text, false, 1, &error));
  EXPECT_EQ("untouched", error);
}

}  // namespace
