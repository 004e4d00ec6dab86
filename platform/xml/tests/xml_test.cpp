/*
 * Tests the XML document wrapper: pretty-printing and serializing without a declaration, refusal
 * of anything but one well-formed document, Windows-1252 text kept whatever the declared encoding,
 * path lookup of element text, and that no entity is loaded or expanded.
 */
#include "platform/xml.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>

namespace platform::xml {
namespace {

TEST(XmlDocument, PrettyPrintsIndentedWithoutDeclaration) {
  const auto doc = Document::parse(R"(<?xml version="1.0"?><order id="7"><item>tea</item><item/></order>)");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->rootName(), "order");
  // Two-space indentation, one element per line and no newline after the last; the empty item
  // stays a self-closing tag.
  EXPECT_EQ(doc->prettyPrint(), "<order id=\"7\">\n  <item>tea</item>\n  <item/>\n</order>");
  EXPECT_EQ(doc->serialize(), "<order id=\"7\"><item>tea</item><item/></order>");
}

TEST(XmlDocument, RefusesWhatIsNotOneWellFormedDocument) {
  // None of these is one well-formed document: they are empty or plain text, a lone prolog or
  // comment, unclosed or mismatched tags, two roots, an undeclared entity or an unquoted
  // attribute.
  for (const char* text : {"", "plain text", "<a>", "<a></b>", "<a/><b/>", "<a>&undefined;</a>", "<?xml version=\"1.0\"?>",
                           "<!-- only a comment -->", "<a x=1/>"}) {
    EXPECT_FALSE(Document::parse(text)) << text;
  }
}

TEST(XmlDocument, KeepsWindows1252TextWhateverTheDeclarationSays) {
  // The declared encoding is ignored, so the high bytes come back unchanged in both the printed
  // form and the element text.
  const auto doc = Document::parse("<?xml version=\"1.0\" encoding=\"UTF-16\"?><r>Gr\xFC\xDF \x80</r>");
  ASSERT_TRUE(doc);
  EXPECT_EQ(doc->prettyPrint(), "<r>Gr\xFC\xDF \x80</r>");
  EXPECT_EQ(doc->childText("/r"), "Gr\xFC\xDF \x80");
}

TEST(XmlDocument, ChildTextFollowsThePathOfElementNames) {
  const auto doc = Document::parse("<KIVO><TraceUser1>Alarm <![CDATA[<in>]]></TraceUser1><TraceUser2/>"
                                   "<Group><TraceUser1>inner</TraceUser1></Group></KIVO>");
  ASSERT_TRUE(doc);
  // CDATA content is appended as plain text after the text before it.
  EXPECT_EQ(doc->childText("/KIVO/TraceUser1"), "Alarm <in>");
  // An empty element yields an empty string, unlike a missing one, which gives nullopt.
  EXPECT_EQ(doc->childText("/KIVO/TraceUser2"), "");
  // Each step searches only the children of the element before it, so the inner TraceUser1 is
  // found only through Group.
  EXPECT_EQ(doc->childText("/KIVO/Group/TraceUser1"), "inner");
  EXPECT_EQ(doc->childText("/KIVO/TraceUser3"), std::nullopt);
  EXPECT_EQ(doc->childText("/OTHER/TraceUser1"), std::nullopt);
  // A path without a leading slash finds nothing.
  EXPECT_EQ(doc->childText("KIVO"), std::nullopt);
}

// Entities stay references: neither a local file nor a growing chain of entities is read in.
TEST(XmlDocument, NeitherLoadsExternalEntitiesNorSubstitutesEntities) {
  char path[] = "/tmp/xml_test_secretXXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  ::close(fd);
  // A temporary file with known content lets the test see any read of it in the output.
  std::ofstream(path) << "SECRET";
  const std::string external = std::string("<!DOCTYPE r [<!ENTITY s SYSTEM \"file://") + path +
                               "\"><!ENTITY % p SYSTEM \"file://" + path + "\"> %p;]><r>&s;</r>";
  // The document may be refused; only an accepted one is checked.
  if (const auto doc = Document::parse(external)) {
    EXPECT_EQ(doc->prettyPrint().find("SECRET"), std::string::npos);
    // The entity reference contributes no text, so the element is empty.
    EXPECT_EQ(doc->childText("/r"), "");
  }
  std::remove(path);

  // Ten levels of ten references each: a substituting parser would build 10^10 characters.
  std::string laughs = "<!DOCTYPE r [<!ENTITY a \"ha\">";
  // Each entity from b to k refers ten times to the one before, so k would expand to ten to the
  // tenth copies of a.
  for (char c = 'b'; c <= 'k'; ++c) {
    std::string refs;
    for (int i = 0; i < 10; ++i) refs += std::string("&") + static_cast<char>(c - 1) + ";";
    laughs += std::string("<!ENTITY ") + c + " \"" + refs + "\">";
  }
  laughs += "]><r>&k;</r>";
  // libxml2 may refuse such a document outright; if it takes it, the reference stays unexpanded.
  if (const auto doc = Document::parse(laughs)) {
    EXPECT_EQ(doc->childText("/r"), "");
    // The reference is printed back as it was written.
    EXPECT_NE(doc->prettyPrint().find("<r>&k;</r>"), std::string::npos);
  }
}

}  // namespace
}  // namespace platform::xml
