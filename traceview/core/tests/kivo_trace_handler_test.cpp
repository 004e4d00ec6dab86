/*
 * Tests the trace handler that turns pipe commands and copy-data blocks into document lines, and
 * the helpers it relies on: byte tokens, channel colours, text joining, XML formatting and the XML
 * message bag. The fixture switches time stamps off, so lines compare as plain text. text() sends
 * a NUL-terminated block of kind 4, and bytes() sends one command per byte. Expected lines use the
 * fixture's "text|attribute" form, and the handler tests read the outcome only through the
 * document's lines and settings.
 */
#include "traceview/kivo_trace_handler.h"

#include <gtest/gtest.h>

#include "kivo_fixture.h"
#include "traceview/trace_bytes.h"
#include "traceview/xml_message_bag.h"

namespace {

using Lines = std::vector<std::string>;

// Clients send texts with their terminating NUL, so every block built here carries one.
std::vector<uint8_t> withNul(std::string_view text) {
  std::vector<uint8_t> data(text.begin(), text.end());
  data.push_back(0);
  return data;
}

class KivoTraceHandlerTest : public KivoFixture {
 protected:
  // Built after the base fixture's constructor, so doc_ and app_ already exist when the handler
  // takes them.
  KivoTraceHandlerTest() : handler_(*doc_, *app_) { app_->settings().ShowTimeStamps = false; }
  void text(std::string_view t) { handler_.OnCopyData(4, withNul(t)); }
  void bytes(bool sent, std::initializer_list<uint8_t> data) {
    // Command 8 carries a sent byte and command 7 a received one.
    for (uint8_t b : data) handler_.OnTraceCommand(sent ? 8 : 7, b);
  }

  KivoTraceHandler handler_;
};

TEST(TraceBytes, TokensFollowTheSerialDataSettings) {
  struct Case {
    SerialDataOptions options;
    const char* received;  // 0D 0A 41 received
    const char* sent;      // 41 09 sent
  };
  // The cases show received bytes in square brackets and sent bytes in angle brackets. With the
  // first option off, printable bytes show as hex ('A' as 41). The second option drops the
  // brackets around printable bytes. With the third option off, control bytes show as hex (CR as
  // 0D).
  for (const Case& c : {Case{{true, true, true, true}, "[CR][LF]A", "A<TAB>"},
                        Case{{true, false, true, true}, "[CR][LF][A]", "<A><TAB>"},
                        Case{{false, false, true, true}, "[CR][LF][41]", "<41><TAB>"},
                        Case{{false, true, true, true}, "[CR][LF]41", "41<TAB>"},
                        Case{{true, true, false, true}, "[0D][0A]A", "A<09>"}}) {
    std::string received, sent;
    for (uint8_t b : {0x0D, 0x0A, 0x41}) received += FormatTraceByteText(false, b, c.options);
    for (uint8_t b : {0x41, 0x09}) sent += FormatTraceByteText(true, b, c.options);
    EXPECT_EQ(received, c.received);
    EXPECT_EQ(sent, c.sent);
  }
  // Default options still name byte 26 as EOF.
  EXPECT_EQ(FormatTraceByteText(false, 26, {}), "[EOF]");
  EXPECT_EQ(FormatTraceByteText(true, 0xFF, {false, false, true, true}), "<FF>");
}

TEST(TraceBytes, ExampleFollowsTheCheckBoxes) {
  EXPECT_EQ(SerialDataExample({true, true, true, true}), "AT E1 V1 Q0<CR>\r\n[CR][LF]OK[CR][LF]");
  EXPECT_EQ(SerialDataExample({false, true, false, true}),  // hide brackets only counts with ASCII
            "<41><54><20><45><31><20><56><31><20><51><30><0D>\r\n[0D][0A][4F][4B][0D][0A]");
  EXPECT_EQ(SerialDataExample({true, false, false, false}), "<A><T>< ><E><1>< ><V><1>< ><Q><0<0D>[0D][0A][O][K][0D][0A]");
}

TEST(TraceBytes, ChannelColoursTakeTheFirstMatchingEntry) {
  struct Case {
    uint32_t channel;
    std::optional<uint32_t> color;
  };
  // 0x12 holds both 0x10 and 0x02 yet gets 0xFF0000, not 0x10's 0xFF8080, so entries are tried in
  // order. 0x80000 maps to colour 0, while 0x40 and 0x8000 have no entry at all.
  for (const Case& c : {Case{0x12, 0xFF0000}, Case{0x10, 0xFF8080}, Case{0x01, 0x808080}, Case{0x20, 0x800000},
                        Case{0x04, 0x00FF00}, Case{0x08, 0x008000}, Case{0x80000, 0}, Case{0x00, std::nullopt},
                        Case{0x40, std::nullopt}, Case{0x8000, std::nullopt}}) {
    EXPECT_EQ(ChannelColorOf(c.channel), c.color) << c.channel;
  }
}

TEST_F(KivoTraceHandlerTest, BytesShowAsTokensAndADirectionChangeStartsALine) {
  bytes(true, {'A', 'T', 0x0D});
  bytes(false, {0x0D, 0x0A, 'O', 'K'});
  // Kind 12 is a sent block; its three bytes, the NUL included, show as AB<NUL>.
  handler_.copyData(12, withNul("AB"));  // a sent block of three bytes, the zero included
  EXPECT_EQ(lines(), (Lines{"AT<CR>|00808080", "[CR][LF]OK|00808080", "AB<NUL>|00808080"}));
  // With newLine off, the switch from sent to received no longer starts a line, so 'x' joins the
  // last one.
  app_->settings().serialData.newLine = false;
  bytes(false, {'x'});
  EXPECT_EQ(lines().back(), "AB<NUL>x|00808080");
}

TEST_F(KivoTraceHandlerTest, ChannelsStartLinesInTheirColours) {
  handler_.OnTraceCommand(9, 0x12);
  text("modem");
  // Repeating the current channel neither starts a line nor changes the colour.
  handler_.OnTraceCommand(9, 0x12);  // the same channel: same line
  text(" more");
  handler_.OnTraceCommand(9, 0x04);
  text("state\n");
  // The previous text ended in a newline, so the colourless channel needs no new line of its own.
  handler_.OnTraceCommand(9, 0x40);  // no colour of its own: keeps the colour, new line only when needed
  text("isdn ext");
  // Command 5 sets the attribute directly, and the following text lands on a line of its own with
  // that attribute.
  handler_.OnTraceCommand(5, 0x800000FF);  // an attribute from the client
  text("!");
  EXPECT_EQ(lines(), (Lines{"modem more|00FF0000", "state|0000FF00", "isdn ext|0000FF00", "!|800000FF"}));
}

TEST_F(KivoTraceHandlerTest, TimeStampAloneDoesNotCountForAChannelChange) {
  app_->settings().ShowTimeStamps = true;
  text("x");
  handler_.OnTraceCommand(9, 0x2);
  EXPECT_EQ(lines().back(), "|00FF0000");
  EXPECT_EQ(lines()[1], "14:05:07.042 x");
}

TEST_F(KivoTraceHandlerTest, LongTextIsWrittenOnceWhenItsLastPieceArrives) {
  doc_->ResetBuffer(CKivoDoc::kLongColumns);
  std::vector<uint8_t> first(30001, 'a');
  first.back() = 0;
  // 30000 characters plus the NUL make a full piece: the call is handled but nothing is written
  // until a shorter piece ends the text.
  EXPECT_TRUE(handler_.OnCopyData(4, first));
  EXPECT_EQ(doc_->GetLastLine(), 0);
  EXPECT_EQ(doc_->GetCurrentColumn(), 0);  // nothing written yet
  EXPECT_TRUE(handler_.OnCopyData(4, withNul(std::string(15000, 'b'))));
  EXPECT_EQ(doc_->GetLastLine(), 45000 / 160);
  EXPECT_EQ(doc_->GetCurrentColumn(), 45000 % 160);
  EXPECT_EQ(std::string(doc_->GetLineText(187)).substr(0, 80), std::string(80, 'a') );
  EXPECT_EQ(std::string(doc_->GetLineText(281)), std::string(40, 'b'));
}

TEST_F(KivoTraceHandlerTest, TextBeyondTheCapLeavesOnlyTheMarkerLine) {
  std::vector<uint8_t> full(30001, 'a');
  full.back() = 0;
  // kMaxText / 30000 is 34 when kMaxText is 1048576, and the loop sends 35 full pieces, one past
  // the cap. The following short text only ends the dropped one, and "next" is joined as usual.
  for (size_t i = 0; i <= TraceTextJoiner::kMaxText / 30000; ++i) handler_.OnCopyData(4, full);
  text("tail of the dropped text");
  text("next\n");
  EXPECT_EQ(lines(), (Lines{"[trace text dropped: longer than 1048576 bytes]", "next", ""}));
}

TEST_F(KivoTraceHandlerTest, CommandsFromOutsideAndOddCopyData) {
  // Command 2 is the query: its reply is the stored State value.
  app_->settings().State = 0x1234;
  EXPECT_EQ(handler_.OnTraceCommand(2, 0), 0x1234u);
  // Command 4 would carry an address in another program: ignored.
  EXPECT_EQ(handler_.OnTraceCommand(4, 0x7FFF0000), 0u);
  // Command 6 writes one character from the low byte only, so 0x141 writes 'A'.
  handler_.OnTraceCommand(6, 'Z');
  handler_.OnTraceCommand(6, 0x141);  // only the low byte counts
  // An empty block counts as a handled empty text; an unknown kind 99 is refused and writes
  // nothing.
  EXPECT_TRUE(handler_.OnCopyData(4, {}));  // empty: an empty text
  EXPECT_FALSE(handler_.OnCopyData(99, withNul("x")));
  EXPECT_EQ(lines(), (Lines{"ZA"}));
  // Command 3 clears the document to a single empty line.
  handler_.OnTraceCommand(3, 0);
  EXPECT_EQ(lines(), (Lines{""}));
}

// raiseWindow fires only with AutoOnTop set, and never for command 2. Commands 3 and 9 give the
// two raises.
TEST_F(KivoTraceHandlerTest, AutomaticOnTopRaisesForEverythingButTheQuery) {
  int raised = 0;
  handler_.raiseWindow = [&] { ++raised; };
  handler_.OnTraceCommand(2, 0);
  handler_.OnTraceCommand(9, 1);
  EXPECT_EQ(raised, 0);  // off
  app_->settings().AutoOnTop = true;
  handler_.OnTraceCommand(2, 0);
  EXPECT_EQ(raised, 0);
  handler_.OnTraceCommand(3, 0);
  handler_.OnTraceCommand(9, 2);
  EXPECT_EQ(raised, 2);
}

TEST_F(KivoTraceHandlerTest, UserTraceNamesComeFromTheirXml) {
  int menus = 0;
  // Overrides UpdateUserMenu to count its calls. It uses the fixture's profile path, so what it
  // saves can be read back through profile().
  struct App : CKivoApp {
    using CKivoApp::CKivoApp;
    void UpdateUserMenu() override { ++*count; }
    int* count = nullptr;
  } app(app_->profilePath());
  app.count = &menus;
  app.settings().ShowTimeStamps = false;
  KivoTraceHandler handler(*doc_, app);
  // Kind 10 carries the names. TraceUser1 fills index 0, and names not given fall back to "Trace
  // N". The menu is rebuilt once and the names are stored as TraceN keys.
  handler.OnCopyData(10, withNul("<KIVO><TraceUser1>Paging</TraceUser1><TraceUser16>Last</TraceUser16></KIVO>"));
  EXPECT_EQ(app.settings().userTraces[0], "Paging");
  EXPECT_EQ(app.settings().userTraces[1], "Trace 2");
  EXPECT_EQ(app.settings().userTraces[15], "Last");
  EXPECT_EQ(menus, 1);
  EXPECT_NE(profile().find("Trace16=Last"), std::string::npos);

  // Mismatched tags fail to load: the names stay and the menu is not rebuilt.
  handler.OnCopyData(10, withNul("<KIVO><TraceUser1>Broken</TraceUser2></KIVO>"));
  EXPECT_EQ(app.settings().userTraces[0], "Paging");
  EXPECT_EQ(menus, 1);
}

TEST_F(KivoTraceHandlerTest, XmlInTextsIsFormattedWhenSwitchedOn) {
  app_->settings().FormatXML = true;
  text("Rx: <a><b>1</b></a> done\n");
  EXPECT_EQ(lines(), (Lines{"Rx: <a>", "  <b>1</b>", "</a> done", ""}));

  struct Case {
    const char* text;
  };
  // Left as they are: no element, a comment only, a span under 12 characters, two root elements,
  // an end tag before a start tag, and tags that do not match.
  for (const char* unchanged : {"<?xml version=\"1.0\"?> no element", "<!-- a comment only --> here",
                                "<ab>12</ab> x",  // the span is 11 characters: too short
                                "<a>1</a><b>2</b> two documents", "end> before <start", "<a><b></a> malformed text"}) {
    // Each case starts from a reset buffer so that only its own line is compared.
    doc_->ResetBuffer(0);
    text(unchanged);
    EXPECT_EQ(lines(), (Lines{unchanged})) << unchanged;
  }
  doc_->ResetBuffer(0);
  text("<x>12345</x><!--x-->");  // a comment after the element belongs to the document
  EXPECT_EQ(lines(), (Lines{"<x>12345</x>", "<!--x-->"}));
  EXPECT_TRUE(FormatXmlSpan("<x>12345</x>"));  // 12 characters: the shortest span formatted
  EXPECT_FALSE(FormatXmlSpan("<x>1234</x>"));

  app_->settings().FormatXML = false;
  doc_->ResetBuffer(0);
  text("<a><b>1</b></a>");
  EXPECT_EQ(lines(), (Lines{"<a><b>1</b></a>"}));
}

TEST_F(KivoTraceHandlerTest, RealMessageIsIndentedBetweenItsPrefixAndSuffix) {
  app_->settings().FormatXML = true;
  doc_->ResetBuffer(CKivoDoc::kLongColumns);
  // Single quotes become double quotes, nesting adds two spaces a level, the text before the
  // element and after it stays on the first and last lines, and the entity and the byte 0xFC pass
  // through unchanged.
  text("SOAP RX(3): <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n<!-- paging -->"
       "<Message id=\"7\" prio='1'><Receiver>0171234567</Receiver><Text>Feuer in Halle 3 &amp; 4 \xFC</Text>"
       "<Fields><F n=\"1\">fire 12</F><F n=\"2\"/></Fields></Message> (214 bytes)\n");
  EXPECT_EQ(lines(), (Lines{"SOAP RX(3): <?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>",
                            "<!-- paging --><Message id=\"7\" prio=\"1\">",
                            "  <Receiver>0171234567</Receiver>",
                            "  <Text>Feuer in Halle 3 &amp; 4 \xFC</Text>",
                            "  <Fields>",
                            "    <F n=\"1\">fire 12</F>",
                            "    <F n=\"2\"/>",
                            "  </Fields>",
                            "</Message> (214 bytes)",
                            ""}));
}

// Whether a text is long enough for XML is a matter of the whole text: a long XML text whose
// last piece is short is formatted too.
TEST_F(KivoTraceHandlerTest, LongXmlTextWithAShortLastPieceIsFormatted) {
  app_->settings().FormatXML = true;
  // 3 + 29997 + 8 = 30008 characters. The first 30000 plus a NUL form a full piece, and the last 8
  // end the text.
  std::string xml = "<r>" + std::string(30000 - 3, ' ') + "<c/></r>";
  std::vector<uint8_t> first(xml.begin(), xml.begin() + 30000);
  first.push_back(0);
  handler_.OnCopyData(4, first);
  handler_.OnCopyData(4, withNul(xml.substr(30000)));  // "<c/></r>": 9 bytes with its NUL
  // The joined text is formatted as a whole, and the run of blanks between the elements is not
  // kept.
  EXPECT_EQ(lines(), (Lines{"<r>", "  <c/>", "</r>"}));
}

// A failed load keeps the old name and leaves the XML empty. A good load names the bag after the
// root's local name without its prefix, and the written XML puts a blank before "/>" only where
// the element has attributes. Passing true to FormatXmlText puts an XML declaration first.
TEST(XmlMessageBag, LoadsNamesAndWritesBlanksBeforeEmptyElementEnds) {
  CXmlMessageBag bag("old");
  EXPECT_FALSE(bag.LoadXml("<broken"));
  EXPECT_EQ(bag.GetName(), "old");
  EXPECT_EQ(bag.GetXml(), "");
  EXPECT_EQ(FormatXmlText(bag, false), "");
  ASSERT_TRUE(bag.LoadXml("<p:msg xmlns:p=\"urn:x\"><v a='1'/><w b=\"2\"/><z/></p:msg>"));
  EXPECT_EQ(bag.GetName(), "msg");
  EXPECT_EQ(bag.GetXml(), "<p:msg xmlns:p=\"urn:x\"><v a=\"1\" /><w b=\"2\" /><z/></p:msg>");
  EXPECT_EQ(FormatXmlText(bag, true).substr(0, 6), "<?xml ");
}

}  // namespace
