// The variables of a dispatched line are held in the store until something reads or changes
// them: through the document, its templates and a reload, every line must read as its own.
#include <gtest/gtest.h>

#include <string>

#include "core/dispatch.h"
#include "kestrova_doc_fixture.h"
#include "test_document.h"

namespace {

using core::LineSource;
using core_test::DocumentTest;
using core_test::TestDocument;

std::string variable(expr::CDataValueStorage& variables, const char* name) {
  std::string value = "<unset>";
  variables.GetValue(name, value);
  return value;
}

TEST(DispatchPublishedLine, EachMatchedLineReadsItsOwnFieldsAfterLinesNobodyRead) {
  TestDocument document;
  document.add("FIRE", "{{$MSGFIELD[3]}}", "{{$MSGFIELD[2]}} {{$MSGFIELD[4]}}|{{$INPORT}}");
  LineSource com1("COM1"), com2("COM2");
  document.DispatchLine(com1, "STATUS;a;b;c;d");  // matched by nothing, never read
  document.DispatchLine(com2, "FIRE;Hall 3;0171");
  document.DispatchLine(com1, "idle");
  document.DispatchLine(com2, "FIRE;Hall 4;0172;east");
  EXPECT_EQ((std::vector<std::string>{"[send(*|0171|Hall 3 !COM2|||||)]", "[send(*|0172|Hall 4 east!COM2|||||)]"}),
            document.paging.commands);
  EXPECT_EQ("<unset>", variable(document.variables(), "$MSGFIELD[5]"));

  // a mail's variables are set after its line's, whatever they are called
  document.DispatchCountedLine(com1, "x;y", {{"$MSGFIELD[3]", "from the mail"}, {"$MAILFROM", "a@b"}});
  EXPECT_EQ("y", variable(document.variables(), "$MSGFIELD[2]"));
  EXPECT_EQ("from the mail", variable(document.variables(), "$MSGFIELD[3]"));
  EXPECT_EQ("x;y", variable(document.variables(), "$MESSAGE"));
}

TEST_F(DocumentTest, ALineHeldAcrossAReloadReadsAsBeforeIt) {
  writeConfig("[Message1]\nName=Fire\nLeftTrigger=FIRE\nReceiver=0171\nText={{$MSGFIELD[2]}}\n");
  auto document = readDocument();
  LineSource source("Alarm");
  document->DispatchLine(source, "STATUS;a;b");  // held, unread
  writeConfig(
      "[Message1]\nName=Status\nLeftTrigger=STATUS\nReceiver=0172\nText={{$MSGFIELD[3]}}/{{$INPORT}}\n");
  document->ReloadIfChanged(true);
  EXPECT_EQ("STATUS;a;b", variable(document->variables(), "$MESSAGE"));
  EXPECT_EQ("b", variable(document->variables(), "$MSGFIELD[3]"));
  document->DispatchLine(source, "STATUS;c;d");
  document->DispatchLine(source, "FIRE;e");  // no longer a message
  EXPECT_EQ((std::vector<std::string>{"[send(*|0172|d/Alarm|||||)]"}), paging_.commands);
  EXPECT_EQ("<unset>", variable(document->variables(), "$MSGFIELD[3]"));
  EXPECT_EQ("e", variable(document->variables(), "$MSGFIELD[2]"));
}

}  // namespace
