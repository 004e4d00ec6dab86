/*
 * Tests CMailMessage as the mail sources use it: each test fills the header, body, encoding or
 * receivedContentType fields, calls ParseHeader and then ParseReceivedMessage, and compares the
 * fields that result. The cases cover field reading and unfolding, recipient lists, Reset and
 * header formatting, transfer decoding with conversion to Windows-1252, RemoveDotStuffing,
 * choosing the plain and HTML texts of multipart bodies, and HtmlToPlainText. The PythonMails
 * suite has a script write real mails into a temporary folder once per suite, and skips every test
 * when that script fails.
 */
#include "mail/mail_message.h"
#include "mail/mime_html.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>

namespace {

using Recipients = std::vector<std::pair<std::string, std::string>>;  // address, name

// Reads the recipients of one type back by index, from 0 to GetRecipientCount, so that a whole
// list can be compared in one check.
Recipients recipientsOf(const CMailMessage& mail, int type = CMailMessage::kTo) {
  Recipients out;
  for (int i = 0; i < mail.GetRecipientCount(type); ++i) {
    std::string address, name;
    mail.GetRecipient(address, name, i, type);
    out.emplace_back(address, name);
  }
  return out;
}

// A received mail as the POP3 client stores it: the header before the first empty line, the
// body behind it.
CMailMessage received(const std::string& text) {
  CMailMessage mail;
  // Splits at the first empty line only; e.g. "A\r\n\r\nB" gives split 1, header "A" and body "B".
  // Without an empty line the whole text is the header and the body is empty.
  const size_t split = text.find("\r\n\r\n");
  mail.header = text.substr(0, split);
  mail.body = split == std::string::npos ? "" : text.substr(split + 4);
  return mail;
}

// The To line separates its items with ';', and the Cc line comes last; the two encoded words of
// the Subject are separated by a single blank.
const char kHeader[] =
    "From: Hans Meier <hans@example.com>\r\n"
    "To: Ops <ops@example.com>; night@example.com\r\n"
    "Date: Sat, 12 Dec 2026 16:00:00 +0000\r\n"
    "Subject: Alarm =?iso-8859-1?Q?K=FChlhaus_3?= =?iso-8859-1?Q?zwei?=\r\n"
    "Content-Transfer-Encoding: quoted-printable\r\n"
    "Cc: boss@example.com";

TEST(CMailMessage, ParseHeaderFillsTheFieldsByTheirFixedTexts) {
  CMailMessage mail;
  mail.header = kHeader;
  // A marker value, so that the check below can see that ParseHeader sets the date.
  mail.date = COleDateTime(1.0);
  EXPECT_TRUE(mail.ParseHeader());
  EXPECT_EQ(mail.from, "Hans Meier <hans@example.com>");
  // A name keeps the blank before its '<', and a bare address keeps the blank after ';'. The Cc
  // address ends up in the To list, which is why the Cc count is 0.
  EXPECT_EQ(recipientsOf(mail), (Recipients{{"ops@example.com", "Ops "},
                                            {" night@example.com", ""},
                                            {"boss@example.com", ""}}));
  EXPECT_EQ(mail.GetRecipientCount(CMailMessage::kCc), 0);
  // The blank between two encoded words belongs to neither.
  EXPECT_EQ(mail.subject, "Alarm K\xFChlhaus 3zwei");
  EXPECT_EQ(mail.encoding, "quoted-printable");
  EXPECT_NE(mail.date.m_dt, 1.0);  // the Date line is required but not read
}

TEST(CMailMessage, ParseHeaderUnfoldsValuesAndReadsTheBodysFieldsWithoutASubject) {
  CMailMessage mail;
  // The subject's continuation line starts with a blank, and that CR LF and blank vanish between
  // the encoded words. The next continuation keeps its tab. The lowercase content-type name is
  // still read, and its fold keeps the blank.
  mail.header =
      "From: f@x\r\nTo: a@x\r\nDate: d\r\n"
      "Subject: =?utf-8?q?Brandmeldung_Geb=C3=A4ude_3?=\r\n =?utf-8?b?RXRhZ2UgMg==?=\r\n\tand more\r\n"
      "content-type: text/plain;\r\n charset=\"utf-8\"\r\n"
      "X-Other: x";
  EXPECT_TRUE(mail.ParseHeader());
  EXPECT_EQ(mail.subject, "Brandmeldung Geb\xE4ude 3Etage 2\tand more");
  EXPECT_EQ(mail.receivedContentType, "text/plain; charset=\"utf-8\"");

  CMailMessage noSubject;
  // Without To, Date or Subject the result is false, but Content-Type and the transfer encoding
  // are still read. That lets the base64 UTF-8 body decode to "Tür" plus LF, which ends as CR LF.
  noSubject.header = "From: f@x\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64";
  noSubject.body = "VMO8cgo=";
  EXPECT_FALSE(noSubject.ParseHeader());
  noSubject.ParseReceivedMessage();
  EXPECT_EQ(noSubject.body, "T\xFCr\r\n");
}

TEST(CMailMessage, ParseHeaderReadsEveryFieldThatIsThere) {
  // A missing field makes the result false, and leaves only its own field empty: a mail to a
  // blind copy (no To) or without Date still has its subject.
  struct Case {
    const char* header;
    bool result;
    const char* from;
    size_t recipients;
    const char* subject;
  };
  // Each row leaves out or spoils one field. The Cc row still counts one recipient because Cc goes
  // into the To list.
  const Case cases[] = {
      {"To: a@x\r\nDate: d\r\nSubject: s", false, "", 1, "s"},
      {"From: f@x\r\nDate: d\r\nSubject: s\r\nCc: c@x", false, "f@x", 1, "s"},
      {"From: f@x\r\nTo: a@x\r\nSubject: s", false, "f@x", 1, "s"},
      {"From: f@x\r\nTo: a@x\r\nDate: d", false, "f@x", 1, ""},
      // Field names are case-sensitive and need their blank; a line inside another one is no field.
      {"from: f@x\r\nTo: a@x\r\nDate: d\r\nSubject: s", false, "", 1, "s"},
      {"X-From: f@x\r\nTo: a@x\r\nDate: d\r\nSubject: s", false, "", 1, "s"},
      {"From: f@x\r\nTo: a@x\r\nDate: d\r\nSubject: s", true, "f@x", 1, "s"},
  };
  for (const auto& c : cases) {
    CMailMessage mail;
    mail.header = c.header;
    EXPECT_EQ(mail.ParseHeader(), c.result) << c.header;
    EXPECT_EQ(mail.from, c.from) << c.header;
    EXPECT_EQ(recipientsOf(mail).size(), c.recipients) << c.header;
    EXPECT_EQ(mail.subject, c.subject) << c.header;
  }
}

TEST(CMailMessage, AddRecipientsStopsAtABrokenItem) {
  CMailMessage mail;
  // The third item has its brackets the wrong way round: adding stops there and returns false.
  // "d@x" behind it is never added, while the two items before it stay.
  EXPECT_FALSE(mail.AddRecipients("A <a@x>;b@x;C >c@x<;d@x"));
  EXPECT_EQ(recipientsOf(mail), (Recipients{{"a@x", "A "}, {"b@x", ""}}));
  CMailMessage other;
  // An empty item between ";;" still adds an empty pair, so the count is 3.
  EXPECT_TRUE(other.AddRecipients("e@x;;f@x", CMailMessage::kBcc));
  EXPECT_EQ(recipientsOf(other, CMailMessage::kBcc), (Recipients{{"e@x", ""}, {"", ""}, {"f@x", ""}}));
  // An unknown type 7 is accepted, but reading type 7 back gives an empty address. Reading an
  // index past the end returns false and leaves both outputs as they were.
  EXPECT_TRUE(other.AddRecipients("ignored", 7));
  std::string address = "keep", name = "keep";
  EXPECT_FALSE(other.GetRecipient(address, name, 3, CMailMessage::kBcc));
  EXPECT_EQ(address, "keep");
  EXPECT_TRUE(other.GetRecipient(address, name, 0, 7));
  EXPECT_EQ(address, "");
}

TEST(CMailMessage, ResetKeepsReplyToMailerEncodingAndMessageId) {
  CMailMessage mail;
  mail.from = mail.subject = mail.header = mail.body = mail.htmlBody = mail.extraText = "x";
  mail.replyTo = "r";
  mail.encoding = "e";
  mail.messageId = "m";
  mail.date = COleDateTime(5.0);
  mail.AddRecipient("a", "", CMailMessage::kCc);
  mail.Reset();
  EXPECT_EQ(mail.from + mail.subject + mail.header + mail.body + mail.htmlBody + mail.extraText, "");
  // mailer was never set, so Reset restores its default: "r" + "Quillane Mail" + "e" + "m" makes
  // the expected text.
  EXPECT_EQ(mail.replyTo + mail.mailer + mail.encoding + mail.messageId, "rQuillane Mailem");
  EXPECT_EQ(mail.date.m_dt, 0.0);
  // Reset sets date to 0.0, which still counts as a valid date.
  EXPECT_TRUE(mail.date.isValid());
  EXPECT_EQ(mail.GetRecipientCount(CMailMessage::kCc), 0);
}

TEST(CMailMessage, FormatHeaderWritesTheEnvelopeLines) {
  CMailMessage mail;
  mail.from = "f@x";
  mail.subject = "S";
  mail.AddRecipient("a@x", "A");
  mail.AddRecipient("b@x");
  mail.date = COleDateTime(2026, 12, 12, 16, 5, 9);
  mail.FormatHeader();
  // Named recipients are written as "Name <address>" and joined by a bare comma. The year is
  // written with two digits, and the time is marked UTC.
  EXPECT_EQ(mail.header,
            "From: f@x\r\nTo: A <a@x>,b@x\r\nDate: Sat, 12 Dec 26 16:05:09 UTC\r\nSubject: S\r\n"
            "X-Mailer: Quillane Mail\r\n");
  mail.EndHeader();
  mail.AddHeaderLine("X: y");
  // EndHeader adds the empty line, and a line added afterwards lands behind it; the last 10
  // characters are 2+2+4+2.
  EXPECT_EQ(mail.header.substr(mail.header.size() - 10), "\r\n\r\nX: y\r\n");
  mail.body = "b\r\n";
  // A body that already ends in CR LF is left as it is.
  mail.EndBody();
  EXPECT_EQ(mail.body, "b\r\n");
}

TEST(CMailMessage, PlainBodyIsDecodedOnceAndConvertedFromItsCharset) {
  struct Case {
    const char* body;
    const char* encoding;
    const char* contentType;
    const char* expected;
  };
  // Quoted-printable turns "=3D" into '=' and '_' into a blank, and it joins soft line breaks. Its
  // name is matched only in lowercase, while "BASE64" is still recognised. Text that is not valid
  // base64 is kept. ISO-8859-15 0xA4 becomes the euro at 0x80, and a character Windows-1252 lacks
  // becomes '?'.
  const Case cases[] = {
      // Dot lines reach the parser unescaped already (RemoveDotStuffing): they stay.
      {"..\r\nfirst\r\n.\r\nlast", "", "", "..\r\nfirst\r\n.\r\nlast"},
      {"T=3D5 =\r\nC_x=3D41", "quoted-printable", "", "T=5 C x=41"},
      {"T=3D5", "Quoted-Printable", "", "T=3D5"},
      // Base64 text keeps its writer's line ends: a line feed alone becomes CR LF.
      {"VMO8\r\ncgo=", "base64", "text/plain; charset=utf-8", "T\xFCr\r\n"},
      {"VMO8cgo=", "BASE64", "", "T\xC3\xBCr\r\n"},  // no charset declared: the bytes as they are
      {"no base64!", "base64", "", "no base64!"},
      {"T=C3=BCr =E2=82=AC =E2=9C=93", "quoted-printable", "text/plain; charset=\"UTF-8\"", "T\xFCr \x80 ?"},
      {"T\xFCr \xA4", "8bit", "text/plain; format=flowed; charset=iso-8859-15", "T\xFCr \x80"},
      {"T\xFCr \x80", "8bit", "text/plain; charset=iso-8859-1", "T\xFCr \x80"},
      {"T\xFCr", "", "text/plain; charset=koi8-r", "T\xFCr"},  // unknown: kept as it came
      // A declared plain text is plain, whatever its first line says.
      {"multipart sensor=3D1\r\n------ cut here\r\n", "quoted-printable", "text/plain",
       "multipart sensor=1\r\n------ cut here\r\n"},
  };
  for (const auto& c : cases) {
    CMailMessage mail;
    mail.body = c.body;
    mail.encoding = c.encoding;
    mail.receivedContentType = c.contentType;
    mail.ParseReceivedMessage();
    EXPECT_EQ(mail.body, c.expected) << c.body;
  }
}

TEST(RemoveDotStuffing, TakesOneLeadingDotFromEveryLine) {
  const struct {
    const char* text;
    const char* expected;
  } cases[] = {
      {"..\r\n.x\r\nplain.\r\n...\r\n", ".\r\nx\r\nplain.\r\n..\r\n"},
      {"a\r\n..b", "a\r\n.b"},
      {".", ""},
      {"", ""},
      {"\r\n.\r\n", "\r\n\r\n"},
  };
  // Only a dot at the start of the text or right after CR LF is removed, and only one of them.
  // "plain." keeps its dot, and "..." becomes "..".
  for (const auto& c : cases) {
    std::string text = c.text;
    RemoveDotStuffing(text);
    EXPECT_EQ(text, c.expected) << c.text;
  }
}

TEST(CMailMessage, MultipartFillsPlainAndHtmlBodiesAndDropsAttachments) {
  // The boundary comes from the Content-Type that ParseHeader reads out of this header. The
  // preamble before the first separator and the epilogue after the closing one are not part of any
  // text. The PDF attachment yields nothing.
  CMailMessage mail = received(
      "From: f@x\r\nTo: t@x\r\nDate: d\r\nSubject: s\r\n"
      "Content-Type: multipart/mixed; boundary=\"b1\"; charset=us-ascii\r\n\r\n"
      "This is a multi-part message in MIME format.\r\n"
      "--b1\r\n"
      "Content-Type: text/plain; charset=iso-8859-1\r\n\r\n"
      "Temp=3D5_C\r\nline two\r\n"
      "--b1\r\n"
      "Content-Type: text/html\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
      "<p>a=3Db</p>\r\n"
      "--b1\r\n"
      "Content-Type: application/pdf\r\nContent-disposition: attachment; filename=\"r.pdf\"\r\n\r\n"
      "JVBERi0=\r\n"
      "--b1--\r\n"
      "epilogue text\r\n");
  mail.ParseHeader();
  mail.ParseReceivedMessage();
  // Without a Content-Transfer-Encoding line a part counts as quoted-printable.
  EXPECT_EQ(mail.body, "Temp=5 C\r\nline two");
  // The HTML part is declared 7bit, so its "=3D" stays as written.
  EXPECT_EQ(mail.htmlBody, "<p>a=3Db</p>");
}

TEST(CMailMessage, MultipartIsKnownByItsDeclaredTypeWithoutAPreamble) {
  // As the SMTP receiver keeps it: no header, the Content-Type apart, the body from its first
  // separator on. The boundary is not one that begins with dashes. The first text part of each
  // type is the text; a text attachment behind it does not replace it.
  CMailMessage mail;
  mail.receivedContentType = "Multipart/Mixed; boundary=\"===============123==\"";
  mail.body =
      "--===============123==\r\n"
      "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "U3TDtnJ1bmcgS8O8aGxoYXVzOiAx\r\nMiDCsEMg4oaSIGhvY2g=\r\n"
      "--===============123==\r\n"
      "Content-Type: text/html;\r\n\tcharset=\"iso-8859-15\"\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\n"
      "<p>=A4 5</p>\r\n"
      "--===============123==\r\n"
      "Content-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "JVBERi0=\r\n"
      "--===============123==\r\n"
      "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\"log.txt\"\r\n\r\n"
      "log line\r\n"
      "--===============123==--";
  // The type is recognised despite its capital letters. The UTF-8 arrow in the base64 text has no
  // Windows-1252 character and becomes '?'. The HTML part's folded Content-Type still gives its
  // ISO-8859-15 charset, so 0xA4 becomes 0x80. The PDF and the later text attachment are skipped.
  mail.ParseReceivedMessage();
  EXPECT_EQ(mail.body, "St\xF6rung K\xFChlhaus: 12 \xB0" "C ? hoch");
  EXPECT_EQ(mail.htmlBody, "<p>\x80 5</p>");
}

TEST(CMailMessage, MultipartWithOnlyPlainTextCopiesItIntoTheHtmlBody) {
  CMailMessage mail;
  mail.body =
      "This is a multi-part message in MIME format.\r\n"
      "------=_NextPart_000\r\n"
      "Content-Type: text/plain\r\n\r\n"
      "only text\r\n"
      "------=_NextPart_000--\r\n"
      "after the end\r\n";
  // No type is declared here, so the separator is found from the body itself, a line starting with
  // dashes. The line after the closing separator is dropped.
  mail.ParseReceivedMessage();
  EXPECT_EQ(mail.body, "only text");
  EXPECT_EQ(mail.htmlBody, "only text");
}

TEST(CMailMessage, QuotedBoundaryWithFurtherParametersIsFound) {
  // The body's own "boundary=" has quotes and a parameter behind it; the "------" rule would
  // not find this separator, so the boundary value must be read cleanly.
  CMailMessage mail;
  mail.body =
      "Content-Type: multipart/alternative; boundary=\"==b2==\"; charset=utf-8\r\n"
      "preamble multipart\r\n"
      "--==b2==\r\n"
      "Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\n"
      "text\r\n"
      "--==b2==--\r\n";
  // The multipart marker and the boundary are read from the body's own Content-Type line. The text
  // ends at the closing quote of the boundary value, so "; charset" is not taken as part of the
  // boundary.
  mail.ParseReceivedMessage();
  EXPECT_EQ(mail.body, "text");
}

TEST(CMailMessage, WithoutAPlainTextTheHtmlIsPagedAsWordsAndAttachmentsNever) {
  // What a multipart mail's body becomes: its text/plain part, else its text/html part as plain
  // text, else nothing; a part sent as an attachment is never the text, whatever its type. A
  // mail of one part is read the same way.
  const char kHtml[] =
      "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n"
      "PGRpdj5GSVJFIGNhbWVyYSAyOjwvZGl2PjxkaXY+VMO8ciBvZmZlbjwvZGl2Pg==\r\n";  // <div>FIRE camera 2:</div><div>Tür offen</div>
  const char kPicture[] = "Content-Type: image/jpeg\r\nContent-Transfer-Encoding: base64\r\n\r\n/9j/4AAQSkZJRg==\r\n";
  const char kPdf[] = "Content-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\nJVBERi0=\r\n";
  const char kLog[] = "Content-Type: text/plain\r\nContent-Disposition: attachment; filename=\"log.txt\"\r\n\r\nlog line\r\n";
  // Builds an unquoted "boundary=b" type and a body with "--b\r\n" before each part and
  // "--b--\r\n" at the end. For {kLog, kHtml} that is "--b\r\n" + kLog + "--b\r\n" + kHtml +
  // "--b--\r\n". Every part ends in CR LF, so each separator starts its own line.
  auto multipart = [](const std::string& type, std::initializer_list<std::string> parts) {
    std::string body;
    for (const std::string& part : parts) body += "--b\r\n" + part;
    return std::pair<std::string, std::string>{type + "; boundary=b", body + "--b--\r\n"};
  };
  const struct {
    const char* what;
    std::pair<std::string, std::string> mail;  // Content-Type, body
    const char* body;
  } cases[] = {
      {"HTML with a picture", multipart("multipart/related", {kHtml, kPicture}), "FIRE camera 2:\r\nT\xFCr offen"},
      {"a file beside the HTML", multipart("multipart/mixed", {kLog, kHtml}), "FIRE camera 2:\r\nT\xFCr offen"},
      {"a PDF alone", multipart("multipart/mixed", {kPdf}), ""},
      {"a text file alone", multipart("multipart/mixed", {kLog}), ""},
      {"one HTML part", {"text/html; charset=iso-8859-1", "<p>K&uuml;hlhaus</p>\r\n<p>zu warm</p>"},
       "K\xFChlhaus\r\nzu warm"},
      {"one PDF part", {"application/pdf", "JVBERi0xLjQK"}, ""},
  };
  for (const auto& c : cases) {
    CMailMessage mail;
    mail.receivedContentType = c.mail.first;
    // A single-part mail takes its transfer encoding from the encoding field rather than from its
    // body, so only the lone PDF case declares base64 there.
    mail.encoding = c.mail.first == "application/pdf" ? "base64" : "";
    mail.body = c.mail.second;
    mail.ParseReceivedMessage();
    EXPECT_EQ(mail.body, c.body) << c.what;
  }
}

TEST(HtmlToPlainText, KeepsTheWordsOfAPageLineByLine) {
  const struct {
    const char* html;
    const char* text;
  } cases[] = {
      {"<p>FIRE Hall&nbsp;3</p>\n<p>Door &amp; window\n   <b>open</b></p>", "FIRE Hall 3\r\nDoor & window open"},
      {"<HTML><Head><title>T</title><STYLE>p { x }</style></head><body>a<script>if (a<b) c;</script>b</body></HTML>",
       "ab"},
      {"one<br>two<BR/>three<!-- not <p>this</p> -->four", "one\r\ntwo\r\nthreefour"},
      {"<table><tr><td>Zone</td><td>7</td></tr><tr><th>Temp</th><td>21&deg;C</td></tr></table>",
       "Zone 7\r\nTemp 21\xB0" "C"},
      // Entities of every kind; one not known, and a character Windows-1252 lacks.
      {"&euro;&#8364;&#x20ac; &lt;b&gt; &auml;&szlig;&ldquo;&rdquo; &unknown; &#9731; &#0;", "\x80\x80\x80 <b> \xE4\xDF\x93\x94 &unknown; ?"},
      // Text that only looks like markup, and a head that never ends.
      {"a < b and c<d", "a < b and c<d"},
      {"<head>only", "only"},
      {"  \r\n<div>\r\n</div>  ", ""},
  };
  // Paragraphs, breaks and table rows end a line with CR LF, while cells are joined by a blank.
  // Runs of white space shrink to one blank, and the ends are trimmed. Head, style, script and
  // comments are dropped. Entities become Windows-1252 characters, and an unknown entity stays as
  // written.
  for (const auto& c : cases) EXPECT_EQ(HtmlToPlainText(c.html), c.text) << c.html;
}

TEST(CMailMessage, MultipartWithoutSeparatorStaysAsItIs) {
  CMailMessage mail;
  mail.body = "multipart preamble\r\nno separator here\r\n";
  // Without a separator line the body stays exactly as received, and htmlBody stays empty.
  mail.ParseReceivedMessage();
  EXPECT_EQ(mail.body, "multipart preamble\r\nno separator here\r\n");
  EXPECT_EQ(mail.htmlBody, "");
}

// ---- Mails written by Python's email package ------------------------------------------------

class PythonMails : public testing::Test {
 protected:
  // The folder name carries the process id, so concurrent test processes get different folders.
  // made_ keeps whether the script succeeded, and SetUp skips every test in the suite when it did
  // not.
  static void SetUpTestSuite() {
    folder_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                        ("mail-test-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*folder_);
    const std::string command =
        "python3 '" MAIL_TEST_DIR "/make_mails.py' '" + folder_->string() + "' >/dev/null 2>&1";
    made_ = std::system(command.c_str()) == 0;
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*folder_);
    delete folder_;
  }
  void SetUp() override {
    if (!made_) GTEST_SKIP() << "python3 with its email package is needed to write the test mails";
  }
  static CMailMessage parsed(const std::string& name) {
    // Opened in binary mode so the CR LF line ends reach received() as written.
    std::ifstream file(*folder_ / (name + ".eml"), std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    CMailMessage mail = received(text.str());
    // Every mail the script writes has a full envelope, so ParseHeader must succeed.
    EXPECT_TRUE(mail.ParseHeader());
    mail.ParseReceivedMessage();
    return mail;
  }

  static inline std::filesystem::path* folder_ = nullptr;
  static inline bool made_ = false;
};

// The text each plain part must decode to. The encoder's soft breaks in the long line are joined
// again, the lone dot line survives, and there is no CR LF at the end.
const char kPlain[] =
    "St\xF6rung K\xFChlhaus 3: Temperatur = 12 \xB0" "C\r\n"
    "A long line that goes on and on so that the encoder has to break it softly somewhere after "
    "seventy-six characters.\r\n"
    ".\r\n"
    "Last line";
const char kHtml[] = "<html><body><p>St&ouml;rung K&uuml;hlhaus 3</p><p>Temperatur = 12 &deg;C</p></body></html>";

void expectEnvelope(const CMailMessage& mail) {
  EXPECT_EQ(mail.from, "Alarm Desk <alarm@example.com>");
  EXPECT_EQ(recipientsOf(mail), (Recipients{{"ops@example.com", "Ops Team "}, {"night@example.com", ""}}));
}

TEST_F(PythonMails, AlternativeWithQuotedBoundaryFillsBothBodies) {
  const CMailMessage mail = parsed("alternative");
  expectEnvelope(mail);
  EXPECT_EQ(mail.subject, "St\xF6rung K\xFChlhaus");
  EXPECT_EQ(mail.body, kPlain);
  EXPECT_EQ(mail.htmlBody, kHtml);
}

TEST_F(PythonMails, Utf8QuotedPrintableMailIsConvertedToWindows1252) {
  const CMailMessage mail = parsed("utf8_plain");
  expectEnvelope(mail);
  EXPECT_EQ(mail.subject, "Gr\xFC\xDF" "e vom K\xFChlhaus");
  EXPECT_EQ(mail.encoding, "quoted-printable");
  EXPECT_EQ(mail.body, kPlain);
  EXPECT_EQ(mail.htmlBody, "");
}

TEST_F(PythonMails, AttachmentLeavesTheTextPartAlone) {
  const CMailMessage mail = parsed("attachment");
  expectEnvelope(mail);
  EXPECT_EQ(mail.subject, "Report");
  EXPECT_EQ(mail.body, kPlain);
  // With no HTML part, the plain text is copied into htmlBody, as in the test with a single text
  // part above.
  EXPECT_EQ(mail.htmlBody, kPlain);
}

TEST_F(PythonMails, NestedAlternativeInsideMixedIsFollowed) {
  // The mixed part contains an alternative part, and both texts are still found inside it.
  const CMailMessage mail = parsed("nested");
  EXPECT_EQ(mail.body, kPlain);
  EXPECT_EQ(mail.htmlBody, kHtml);
}

}  // namespace
