// What dispatch does with a message text whose template fails.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/dispatch.h"
#include "test_document.h"

namespace {

using core::LineSource;
using core_test::LogLine;
using core_test::TestDocument;

// x doubled 17 times from 16 characters: 2 MiB, beyond the limit of a text.
std::string doubling() {
  std::string text = "{{x := 'abcdefghijklmnop'";
  for (int i = 0; i < 17; ++i) text += "; x := CONCAT(x, x)";
  return text + "; x}}";
}

TEST(DispatchTemplates, AFailedExpressionIsLoggedAndPagedEmptyATextTooLongIsNotSent) {
  TestDocument document;
  document.add("SYNTAX", "R1", "[{{1 +}}] {{'rest'}}");
  document.add("BIG", "R2", "big " + doubling());
  document.add("BIG", "R3", "fallback");
  LineSource source;

  // The page goes out with the failed expression's place empty; the log names the message and
  // the first error, though a later expression of the text succeeded.
  EXPECT_TRUE(document.DispatchLine(source, "SYNTAX 1"));
  // Nothing of the text that grew too long is sent; as after a failed send, the later message
  // still pages the line.
  EXPECT_FALSE(document.DispatchLine(source, "BIG 2"));

  const std::vector<std::string> commands{"[send(*|R1|[] rest|||||)]", "[send(*|R3|fallback|||||)]"};
  EXPECT_EQ(commands, document.paging.commands);
  const std::vector<LogLine> log{
      {core::kColorMatched, "SYNTAX 1"},
      {0x0000FF, "Message \"SYNTAX\": its text template failed: Syntaxfehler @3"},
      {core::kColorSentText, "Message to R1: [] rest"},
      {core::kColorMatched, "BIG 2"},
      {0x0000FF, "Message \"BIG\": its text is too long and is not sent: Text zu lang (mehr als 1048576 Zeichen)"},
      {core::kColorSentText, "Message to R3: fallback"}};
  EXPECT_EQ(log, document.logLines());
}

TEST(DispatchTemplates, AReceiverTooLongIsLoggedAndNothingIsSent) {
  TestDocument document;
  document.add("BIG", "R " + doubling(), "alarm");
  document.add("BIG", "R2", "fallback");
  LineSource source;

  // Emptied by the limit, the receiver would page nobody meant: nothing goes to it, and the
  // later message still pages the line.
  EXPECT_FALSE(document.DispatchLine(source, "BIG 1"));
  EXPECT_EQ(std::vector<std::string>{"[send(*|R2|fallback|||||)]"}, document.paging.commands);
  const std::vector<LogLine> log{
      {core::kColorMatched, "BIG 1"},
      {0x0000FF, "Message \"BIG\": its text is too long and is not sent: Text zu lang (mehr als 1048576 Zeichen)"},
      {core::kColorSentText, "Message to R2: fallback"}};
  EXPECT_EQ(log, document.logLines());
}

}  // namespace
