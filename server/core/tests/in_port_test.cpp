#include <gtest/gtest.h>
#include <sys/inotify.h>

#include <string>
#include <vector>

#include "commlib/serial.h"
#include "core/in_port.h"
#include "core/kept_input.h"
#include "core/out_port.h"
#include "in_port_fixture.h"

namespace {

using core::CInPort;
using core::LineAssembly;
using in_port_test::PortTest;
using Lines = std::vector<std::string>;

// Feeds bytes to a source's line assembly; the lines it completed.
Lines feed(CInPort& source, std::string_view bytes) {
  Lines lines;
  for (const char c : bytes) source.ProcessChar(nullptr, lines, static_cast<uint8_t>(c));
  return lines;
}

CInPort assembling(const LineAssembly& settings) {
  CInPort source;
  source.SetLineAssembly(settings);
  return source;
}

// ---- Line assembly --------------------------------------------------------------------------

struct AssemblyCase {
  const char* name;
  LineAssembly settings;
  std::string input;
  Lines expected;
};

LineAssembly with(std::string end, char replace = '~', bool replaceControls = false, bool filterEscapes = false) {
  LineAssembly s;
  s.EndOfMessage = std::move(end);
  s.CtrlReplaceChar = replace;
  s.ReplaceControlChars = replaceControls;
  s.FilterEscapes = filterEscapes;
  return s;
}

TEST(CInPortLines, AssemblesLinesFromBytes) {
  const AssemblyCase cases[] = {
      {"line feed ends a line, CR trimmed", with("\n"), "ABC\r\nDEF\n", {"ABC", "DEF"}},
      {"printable end string", with("END"), "ALARM 1END", {"ALARM 1"}},
      {"CR LF end string", with("\r\n"), "A\r\nB\r\n", {"A", "B"}},
      {"line breaks inside become one CR LF", with("END"), "A\r\n\r\nBEND", {"A\r\nB"}},
      {"control byte shows as replacement", with("\n"), "A\aB\n", {"A~B"}},
      {"own replacement character", with("\n", '#'), "A\aB\n", {"A#B"}},
      {"any control byte ends the line", with("~", '~', true), "A\x03" "B\x03", {"A", "B"}},
      {"escape filter drops ESC and its next byte", with("\n", '~', false, true), "\x1b[1m\n", {"1m"}},
      {"final ESC alone is dropped", with("\n", '~', false, true), "AB\x1b\n", {"AB"}},
      {"empty and blank lines give nothing", with("\n"), "\n  \n\r\n", {}},
      {"trailing blanks are trimmed", with("\n"), "AB  \r\n", {"AB"}},
      {"a tab is a control byte too", with("\n"), "A\tB\n", {"A~B"}},
      // An empty end-of-message string would end a line after every byte.
      {"empty end string means line feed", with(""), "AB\nCD\n", {"AB", "CD"}},
  };
  for (const auto& c : cases) {
    CInPort source = assembling(c.settings);
    EXPECT_EQ(feed(source, c.input), c.expected) << c.name;
  }
}

TEST(CInPortLines, CutsALineLongerThanMaxMessageLength) {
  LineAssembly settings;
  settings.MaxMessageLength = 250;
  CInPort source = assembling(settings);
  EXPECT_TRUE(feed(source, std::string(250, 'x')).empty());
  Lines lines;
  EXPECT_TRUE(source.ProcessChar(nullptr, lines, 'y'));
  EXPECT_EQ(lines, Lines{std::string(250, 'x') + "y"});
  EXPECT_EQ(feed(source, "z\n"), Lines{"z"});
}

TEST(CInPortLines, JoinsContinuationLinesWithinTheMultilineTimeout) {
  platform::FakeTickSource ticks(5000);
  LineAssembly settings;
  settings.MoreLineMessages = true;
  settings.MultilineTimeout = 1000;
  CInPort source = assembling(settings);

  EXPECT_TRUE(feed(source, "FIRE Hall 3\n").empty());
  EXPECT_TRUE(feed(source, "   smoke detector\n").empty());
  EXPECT_EQ(source.multiLineBuffer(), "FIRE Hall 3 smoke detector");
  // The next line that is no continuation sends the joined one; it waits itself.
  EXPECT_EQ(feed(source, "GAS\n"), Lines{"FIRE Hall 3 smoke detector"});
  Lines lines;
  source.FlushLine(lines);
  EXPECT_TRUE(lines.empty());
  ticks.advance(1100);
  source.FlushLine(lines);
  EXPECT_EQ(lines, Lines{"GAS"});
}

TEST(CInPortLines, FlushLeavesAPartialLineForItsRemainingBytes) {
  platform::FakeTickSource ticks(5000);
  LineAssembly settings;
  settings.MoreLineMessages = true;
  CInPort source = assembling(settings);
  EXPECT_TRUE(feed(source, "FIRE\nHAL").empty());
  ticks.advance(1100);
  Lines lines;
  source.FlushLine(lines);
  EXPECT_EQ(lines, Lines{"FIRE"});
  EXPECT_EQ(source.lineBuffer(), "HAL");
  EXPECT_TRUE(feed(source, "L 3\n").empty());
  ticks.advance(1100);
  source.FlushLine(lines);
  EXPECT_EQ(lines, (Lines{"FIRE", "HALL 3"}));
}

// The line time-out works in the poll, which a source of a type that is never read runs alone.
TEST(CInPortLines, LineTimeoutHandsOnAPartialLineAtThePoll) {
  platform::FakeTickSource ticks(5000);
  LineAssembly settings;
  settings.LineTimeout = 1000;
  CInPort source;
  source.Type = CInPort::kDde;
  source.SetLineAssembly(settings);
  ASSERT_TRUE(source.OpenSource());
  core::COutPortArray outputs;
  Lines lines;
  EXPECT_TRUE(feed(source, "PARTIAL").empty());
  ticks.advance(200);
  source.ReadSourceLines(lines, outputs);
  EXPECT_TRUE(lines.empty());
  ticks.advance(1100);
  source.ReadSourceLines(lines, outputs);
  EXPECT_EQ(lines, Lines{"PARTIAL"});
}

// ---- Character sets ---------------------------------------------------------------------------

TEST(CInPort, ConvertsCharsets) {
  const struct {
    int32_t charset;
    std::string in;
    std::string out;
  } cases[] = {
      {0, "a\x07\x84~", "a\x07\x84~"},
      {1, "abc ~", "abc ~"},
      {1, "\x07\x1f", "~~"},
      {1, "\x84\x94\x81\xE1\x8E\x99\x9A", "\xE4\xF6\xFC\xDF\xC4\xD6\xDC"},
      {1, "\xC4\xB3\xDA\x9E\xFF\xF8", "-\xA6+P\xA0\xB0"},
      {2, "~", "\xDF"},
      {2, "\x84\x07", "~~"},
      {2, "[\\]`{|}", "\xC4\xD6\xDC\xA7\xE4\xF6\xFC"},
      {2, "Abc 123", "Abc 123"},
  };
  for (const auto& c : cases) EXPECT_EQ(CInPort::ConvertCharset(c.in, c.charset), c.out) << c.charset << " " << c.in;
}

// ---- Descriptions and copies ------------------------------------------------------------------

TEST(CInPort, DescribesEachType) {
  in_port_test::useEnglishStrings();
  CInPort source;
  source.Name = "Panel";
  const struct {
    int32_t type;
    std::string file;
    bool tabbed;
    std::string expected;
  } cases[] = {
      {CInPort::kSerial, "", false, "Panel=Port COM3: 19200 baud"},
      {CInPort::kSerial, "", true, "Panel\tPort COM3: 19200 baud"},
      {CInPort::kFile, "/var/alarm/in.txt", false, "Panel=File /var/alarm/in.txt"},
      {CInPort::kFile, std::string(31, 'f'), false, "Panel=File " + std::string(30, 'f') + "..."},
      {CInPort::kSocket, "", false, "Panel=Socket Port 2001"},
      {CInPort::kMailbox, "", false, "Panel=E-Mail (POP3) mail.example"},
      {CInPort::kDde, "", false, "Panel="},
      {CInPort::kIsdn, "", true, "Panel\t"},
  };
  source.Port = 2;
  source.Baud = 19200;
  source.SocketPort = 2001;
  source.MailServer = "mail.example";
  for (const auto& c : cases) {
    source.Type = c.type;
    source.File = c.file;
    EXPECT_EQ(source.DescribeSource(c.tabbed), c.expected);
  }
}

TEST(CInPort, CopyTakesTheConfigurationButNotTheState) {
  CInPort source = assembling(LineAssembly{});
  source.Name = "Door";
  source.Type = CInPort::kSerial;
  source.Port = 4;
  source.Parity = 2;
  source.OutId = 3;
  source.MailPassword = "secret";
  feed(source, "partial");
  const CInPort copy(source);
  EXPECT_EQ(copy.Name, "Door");
  EXPECT_EQ(copy.Port, 4);
  EXPECT_EQ(copy.Parity, 2);
  EXPECT_EQ(copy.OutId, 3);
  EXPECT_EQ(copy.MailPassword, "secret");
  EXPECT_TRUE(copy.lineBuffer().empty());
  EXPECT_FALSE(copy.IsOpen());
}

// ---- What a source that cannot wait keeps ----------------------------------------------------------

// Lines of 9 bytes against a bound of 40: four lines fit. The bound is reached in the middle of a
// line: that line goes, whole, and every line after it, until a quarter of the bound is free;
// keeping starts again at the start of a line. No line is ever cut and run into another.
TEST(KeptInput, DropsWholeLinesBeyondItsBoundAndCountsTheirBytes) {
  struct Step {
    std::string keep;  // bytes the port gave; when empty, take this many first:
    size_t take = 0;
  };
  struct Case {
    const char* name;
    std::string lineEnd;
    std::vector<Step> steps;
    std::string pending;
    uint64_t lost;
    bool losing;
  };
  const std::string four = "L01 xxxx\nL02 xxxx\nL03 xxxx\nL04 xxxx\n";
  const std::string fourCrLf = "L01 xxx\r\nL02 xxx\r\nL03 xxx\r\nL04 xxx\r\n";
  const Case cases[] = {
      {"within the bound", "\n", {{four}}, four, 0, false},
      {"the line under way goes whole", "\n", {{four}, {"L05 xxxx\nL06"}}, four, 12, true},
      {"no room until a quarter is free", "\n", {{four}, {"L05 xx"}, {"xx\nL06 xxxx\n"}}, four, 18, true},
      {"kept again at the next line", "\n", {{four}, {"L05 xx"}, {"", 18}, {"xx\nL06 xxxx\n"}},
       "L03 xxxx\nL04 xxxx\nL06 xxxx\n", 9, false},
      {"room before the cut line ends", "\n", {{four}, {"L05 xx"}, {"", 18}, {""}}, four.substr(18), 6, true},
      {"a line ending right at the bound", "\n", {{four + "L5\n"}, {"L06 xxxx\n"}, {"", 18}, {"L07 xxxx\n"}},
       "L03 xxxx\nL04 xxxx\nL5\nL07 xxxx\n", 9, false},
      {"a line end of two bytes, split between reads", "\r\n",
       {{fourCrLf}, {"L05 xxx\r"}, {"", 18}, {"\nL06 xxx\r\n"}}, "L03 xxx\r\nL04 xxx\r\nL06 xxx\r\n", 9, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    core::KeptInput kept(40);
    kept.setLineEnd(c.lineEnd);
    for (const Step& step : c.steps) {
      if (step.take > 0) kept.take(step.take);
      if (step.take == 0 || !step.keep.empty()) kept.keep(step.keep);
    }
    EXPECT_EQ(kept.pending(), c.pending);
    EXPECT_EQ(kept.losing(), c.losing);
    EXPECT_EQ(kept.takeLost(), c.lost);
    EXPECT_EQ(kept.takeLost(), 0u);
  }
}

// ---- Serial sources ---------------------------------------------------------------------------

class SerialSource : public PortTest {
 protected:
  // A serial source on COM1 that copies every byte raw to a file output (Id 4) of outputs.
  std::unique_ptr<CInPort> copyingSource(core::COutPortArray& outputs, const std::string& file) {
    auto output = std::make_unique<core::COutPort>();
    output->Id = 4;
    output->Dest = core::COutPort::kDestFile;
    output->File = file;
    outputs.push_back(std::move(output));
    auto source = serialSource(0);
    source->OutId = 4;
    return source;
  }
  // Sends bytes as a device does while the source has no room for lines (its share waits for
  // the paging server), a piece at a time, with a source poll after each.
  void sendWithoutRoom(platform::PseudoTerminal& pty, CInPort& source, const std::string& bytes,
                       core::COutPortArray& outputs) {
    for (size_t at = 0; at < bytes.size(); at += 4096) {
      const std::string piece = bytes.substr(at, 4096);
      pty.send(piece);
      ASSERT_TRUE(in_port_test::waitReceived(source.serialPort(), static_cast<int32_t>(piece.size())));
      elapse();
      Lines lines;
      source.ReadSourceLines(lines, outputs, 0);
      ASSERT_TRUE(lines.empty());
      ASSERT_EQ(SerReceiveReady(source.serialPort()), 0) << "the port was read dry";
    }
  }
  static std::string numbered(int n) {
    char line[32];
    std::snprintf(line, sizeof line, "FIRE %06d abc\n", n);  // 16 bytes
    return line;
  }
  static std::string numberedLines(int first, int last) {
    std::string bytes;
    for (int n = first; n <= last; ++n) bytes += numbered(n);
    return bytes;
  }
  static Lines numberedTexts(int first, int last) {
    Lines lines;
    for (int n = first; n <= last; ++n) lines.push_back(numbered(n).substr(0, 15));
    return lines;
  }
};

// A serial device cannot be made to wait: with no room for its lines the source reads its port
// all the same and copies every byte raw at once; the lines follow, in order, once there is room.
TEST_F(SerialSource, ReadsItsPortWithoutRoomForLinesAndHandsThemOnLater) {
  platform::PseudoTerminal& pty = ptyAsCom(1);
  core::COutPortArray outputs;
  auto source = copyingSource(outputs, path("raw.bin"));
  ASSERT_TRUE(source->OpenSource());
  const std::string bytes = numberedLines(1, 150);
  sendWithoutRoom(pty, *source, bytes, outputs);
  EXPECT_EQ(source->keptBytes(), bytes.size());
  EXPECT_EQ(readFile(path("raw.bin")), bytes);

  Lines lines;
  source->ReadSourceLines(lines, outputs, 100);
  EXPECT_EQ(lines, numberedTexts(1, 100));
  source->ReadSourceLines(lines, outputs, 100);  // the poll timer stayed ended: it reads on
  EXPECT_EQ(lines, numberedTexts(1, 150));
  EXPECT_EQ(source->keptBytes(), 0u);
  EXPECT_EQ(readFile(path("raw.bin")), bytes) << "copied once";
  EXPECT_TRUE(source->TakeNotices().empty()) << "nothing to say: nothing is lost";
}

// Beyond its bound (here 1 MiB) the source drops whole lines, says so once, and once a quarter
// of the bound is free again keeps lines again and says how many bytes it lost.
TEST_F(SerialSource, LosesWholeLinesOnlyBeyondItsBoundAndSaysHowMany) {
  platform::PseudoTerminal& pty = ptyAsCom(1);
  core::COutPortArray outputs;
  auto source = serialSource(0);
  LineAssembly settings;
  settings.MaxKeptBytes = 1024 * 1024;
  source->SetLineAssembly(settings);
  ASSERT_TRUE(source->OpenSource());
  const int fit = 65536;  // lines of 16 bytes in 1 MiB
  sendWithoutRoom(pty, *source, numberedLines(1, fit + 5000), outputs);
  EXPECT_EQ(source->keptBytes(), settings.MaxKeptBytes);
  const std::string reached = "Message source \"Alarm\" cannot be held back, and 1 MiB of its input wait for "
                              "Sorvane: what it sends from now on is lost until there is room again.";
  auto notices = source->TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].color, 0x0000FF);
  EXPECT_EQ(notices[0].text, reached);

  Lines lines;
  source->ReadSourceLines(lines, outputs, 20000);  // the paging server takes lines again
  sendWithoutRoom(pty, *source, numberedLines(fit + 5001, fit + 5010), outputs);
  source->ReadSourceLines(lines, outputs, 100000);
  Lines expected = numberedTexts(1, fit);
  for (const std::string& line : numberedTexts(fit + 5001, fit + 5010)) expected.push_back(line);
  EXPECT_EQ(lines, expected);
  notices = source->TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "Message source \"Alarm\": 80000 bytes of its input were lost while 1 MiB of it "
                             "waited for Sorvane.");
}

// Reading a port dry hands on at most 10,000 of the lines kept: a reload's new source of the same
// port reads on with the rest; a source closed with the rest (it goes) says how much it drops.
TEST_F(SerialSource, ReadDryHandsOnTenThousandKeptLinesAndTheRestGoesOnOrIsSaid) {
  platform::PseudoTerminal& pty = ptyAsCom(1);
  core::COutPortArray outputs;
  auto old = serialSource(0);
  ASSERT_TRUE(old->OpenSource());
  sendWithoutRoom(pty, *old, numberedLines(1, 12000), outputs);
  Lines lines;
  old->ReadDry(lines, outputs);
  EXPECT_EQ(lines, numberedTexts(1, 10000));
  // A reload: the port is opened again with other settings.
  auto changed = serialSource(0);
  changed->Baud = 19200;
  ASSERT_TRUE(changed->TakeOverPartialLine(*old));
  old->Close();
  ASSERT_TRUE(changed->OpenSource());
  EXPECT_TRUE(old->TakeNotices().empty());
  lines.clear();
  elapse();
  changed->ReadSourceLines(lines, outputs, 5000);
  EXPECT_EQ(lines, numberedTexts(10001, 12000));

  sendWithoutRoom(pty, *changed, numberedLines(1, 10005), outputs);
  lines.clear();
  changed->ReadDry(lines, outputs);
  EXPECT_EQ(lines.size(), 10000u);
  changed->Close();  // it goes: the end of the program
  const auto notices = changed->TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "Message source \"Alarm\" closed with 80 bytes of its input that waited for Sorvane "
                             "and were never handed on: they are lost.");
}

// The box gives the reason on the lines after its first, the log (openFailure) on one line. A
// setting the port would round still fails the open, and says what the port would use.
TEST_F(SerialSource, ShowsWhyThePortCouldNotBeOpened) {
  ptyAsCom(1);
  mapPort("COM2", path("no-such-device"));
  auto holder = serialSource(0);
  ASSERT_TRUE(holder->OpenSource());

  const std::string head = "The currently selected port as message source (%s) could not be opened.\n";
  struct Case {
    const char* what;
    int32_t port = 0;
    int32_t baud = 9600;
    int32_t dataBit = 8;
    int32_t parity = 0;
    int32_t stopBit = 1;
    int32_t mode = 0;
    std::string com = "COM1";
    std::vector<std::string> reasons;
  };
  // A device that cannot be opened is named, with where its name comes from.
  const std::string com1 = "COM1 is the device " + path("COM1") + " (set in the ports file " + path("ports.cfg") + ").";
  const std::string com2 = "COM2 is the device " + path("no-such-device") + " (set in the ports file " + path("ports.cfg") + ").";
  const Case cases[] = {
      {.what = "port in use", .reasons = {"The port is in use", com1}},
      {.what = "device missing", .port = 1, .com = "COM2", .reasons = {"The port is not available", com2}},
      {.what = "port number out of range", .port = 40, .com = "COM41", .reasons = {"Invalid port number"}},
      {.what = "baud 10000", .baud = 10000, .reasons = {"baud 10000 is not possible; the port would use 10472"}},
      {.what = "baud 56000", .baud = 56000, .reasons = {"baud 56000 is not possible; the port would use 57600"}},
      {.what = "baud 200000", .baud = 200000, .reasons = {"baud 200000 is not possible; the port would use 115200"}},
      {.what = "baud 250000", .baud = 250000, .reasons = {"baud 250000 is not possible; the port would use 115200"}},
      {.what = "data bits 9", .dataBit = 9, .reasons = {"data bits 9 are not possible; the port would use 8"}},
      // A value beyond the record's byte is asked as it was configured.
      {.what = "data bits 300", .dataBit = 300, .reasons = {"data bits 300 are not possible; the port would use 5"}},
      {.what = "stop bits 3", .stopBit = 3, .reasons = {"stop bits 3 are not possible; the port would use 1"}},
      // A parity index beyond "NEOMS" is refused by the library, not read from past the letters.
      {.what = "parity index 7", .parity = 7, .reasons = {"parity 7 is not possible; the port would use 0"}},
      {.what = "handshake 5", .mode = 5, .reasons = {"handshake 5 is not possible; the port would use 0"}},
      {.what = "two settings rounded",
       .baud = 56000,
       .stopBit = 3,
       .reasons = {"baud 56000 is not possible; the port would use 57600",
                   "stop bits 3 are not possible; the port would use 1"}},
      {.what = "device missing and baud rounded",
       .port = 1,
       .baud = 56000,
       .com = "COM2",
       .reasons = {"The port is not available", com2, "baud 56000 is not possible; the port would use 57600"}},
  };
  bool holding = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The cases after the first open the port for real.
    if (holding && &c != &cases[0]) {
      holder->Close();
      holding = false;
    }
    prompt_.texts.clear();
    auto source = serialSource(c.port);
    source->Baud = c.baud;
    source->DataBit = c.dataBit;
    source->Parity = c.parity;
    source->StopBit = c.stopBit;
    source->Mode = c.mode;
    EXPECT_FALSE(source->OpenSource());
    ASSERT_EQ(prompt_.texts.size(), 1u);
    std::string box = head;
    box.replace(box.find("%s"), 2, c.com);
    std::string line;
    for (const std::string& reason : c.reasons) {
      box += (line.empty() ? "" : "\n") + reason;
      line += (line.empty() ? "" : ", ") + reason;
    }
    EXPECT_EQ(prompt_.texts[0], box);
    EXPECT_EQ(prompt_.types[0], core::UserPrompt::kIconError);
    EXPECT_EQ(source->openFailure(), line);
    EXPECT_FALSE(source->IsOpen());
    source->Close();
  }
}

TEST_F(SerialSource, KeepsAndClosesAPortOpenedWithCorrections) {
  ptyAsCom(1);
  auto source = serialSource(0);
  source->Parity = 9;
  EXPECT_FALSE(source->OpenSource());
  const int32_t port = source->serialPort();
  ASSERT_NE(port, 0);
  EXPECT_EQ(SerSendReady(port), static_cast<int32_t>(CInPort::kSerialQueue));  // open indeed
  source->Close();
  EXPECT_EQ(SerSendReady(port), 0);
  source->Parity = 1;
  EXPECT_TRUE(source->OpenSource());
}

TEST_F(SerialSource, ReadsLinesAndCopiesEveryByteToItsOutput) {
  platform::PseudoTerminal& pty = ptyAsCom(1);
  core::COutPortArray outputs;
  auto source = copyingSource(outputs, path("raw.bin"));
  ASSERT_TRUE(source->OpenSource());

  const std::string bytes = "fire 12;Hall 3;smoke\r\nnext li";
  pty.send(bytes);
  ASSERT_TRUE(in_port_test::waitReceived(source->serialPort(), static_cast<int32_t>(bytes.size())));
  Lines lines;
  source->ReadSourceLines(lines, outputs);
  EXPECT_TRUE(lines.empty()) << "read before the poll timer ended";
  elapse();
  source->ReadSourceLines(lines, outputs);
  EXPECT_EQ(lines, Lines{"fire 12;Hall 3;smoke"});
  EXPECT_EQ(source->lineBuffer(), "next li");
  EXPECT_EQ(readFile(path("raw.bin")), bytes);
}

TEST_F(SerialSource, HandsOnAtMostAHundredLinesPerPoll) {
  platform::PseudoTerminal& pty = ptyAsCom(1);
  core::COutPortArray outputs;
  auto source = serialSource(0);
  ASSERT_TRUE(source->OpenSource());
  std::string bytes;
  for (int i = 0; i < 150; ++i) bytes += "L" + std::to_string(i) + "\n";
  pty.send(bytes);
  ASSERT_TRUE(in_port_test::waitReceived(source->serialPort(), static_cast<int32_t>(bytes.size())));
  elapse();
  Lines lines;
  source->ReadSourceLines(lines, outputs);
  ASSERT_EQ(lines.size(), 100u);
  EXPECT_EQ(lines.back(), "L99");
  // The poll timer was not restarted: the next poll reads on at once.
  source->ReadSourceLines(lines, outputs);
  ASSERT_EQ(lines.size(), 150u);
  EXPECT_EQ(lines.back(), "L149");
}

// Lines beyond one poll's worth that were already read from the port are not lost when a reload
// hands the port on before the next poll: the new source hands them on first, in order.
TEST_F(SerialSource, LinesLeftByAFullPollGoToTheSourceThatTakesThePortOver) {
  platform::PseudoTerminal& pty = ptyAsCom(1);
  core::COutPortArray outputs;
  auto old = serialSource(0);
  ASSERT_TRUE(old->OpenSource());
  std::string bytes;
  for (int i = 0; i < 150; ++i) bytes += "L" + std::to_string(i) + "\n";
  pty.send(bytes);
  ASSERT_TRUE(in_port_test::waitReceived(old->serialPort(), static_cast<int32_t>(bytes.size())));
  elapse();
  Lines lines;
  old->ReadSourceLines(lines, outputs);
  ASSERT_EQ(lines.size(), 100u);
  auto same = serialSource(0);
  ASSERT_TRUE(same->TakeOver(*old));
  pty.send("L150\n");
  ASSERT_TRUE(in_port_test::waitReceived(same->serialPort(), 5));
  same->ReadSourceLines(lines, outputs);
  ASSERT_EQ(lines.size(), 151u);
  for (size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], "L" + std::to_string(i));
}

// A reload hands an open port to the new source of the same port and settings, with the part
// of a line received so far; a port whose settings changed is read dry before it closes.
TEST_F(SerialSource, ReloadKeepsAnUnchangedPortOpenOrReadsItDry) {
  platform::PseudoTerminal& pty = ptyAsCom(1);
  core::COutPortArray outputs;
  auto old = serialSource(0);
  ASSERT_TRUE(old->OpenSource());
  pty.send("FIRE 1\r\nFIRE");
  ASSERT_TRUE(in_port_test::waitReceived(old->serialPort(), 12));
  elapse();
  Lines lines;
  old->ReadSourceLines(lines, outputs);
  ASSERT_EQ(lines, Lines{"FIRE 1"});

  auto changed = serialSource(0);
  changed->Baud = 19200;
  EXPECT_FALSE(changed->TakeOver(*old));
  auto other = serialSource(1);
  EXPECT_FALSE(other->TakeOverPartialLine(*old));
  auto same = serialSource(0);
  ASSERT_TRUE(same->TakeOver(*old));
  EXPECT_EQ(old->serialPort(), 0);
  EXPECT_TRUE(same->IsOpen());
  pty.send(" 2\r\n");
  ASSERT_TRUE(in_port_test::waitReceived(same->serialPort(), 4));
  elapse();
  lines.clear();
  same->ReadSourceLines(lines, outputs);
  EXPECT_EQ(lines, Lines{"FIRE 2"});

  std::string bytes;
  for (int i = 0; i < 150; ++i) bytes += "L" + std::to_string(i) + "\n";
  pty.send(bytes);
  ASSERT_TRUE(in_port_test::waitReceived(same->serialPort(), static_cast<int32_t>(bytes.size())));
  lines.clear();
  same->ReadDry(lines, outputs);  // no poll timer, no limit of lines
  ASSERT_EQ(lines.size(), 150u);
  EXPECT_EQ(lines.back(), "L149");

  // Other settings: the part of a line received goes to the new source of the port.
  pty.send("FIRE");
  ASSERT_TRUE(in_port_test::waitReceived(same->serialPort(), 4));
  lines.clear();
  same->ReadDry(lines, outputs);
  same->Close();
  ASSERT_TRUE(changed->TakeOverPartialLine(*same));
  ASSERT_TRUE(changed->OpenSource());
  pty.send(" 3\r\n");
  ASSERT_TRUE(in_port_test::waitReceived(changed->serialPort(), 4));
  elapse();
  changed->ReadSourceLines(lines, outputs);
  EXPECT_EQ(lines, Lines{"FIRE 3"});
}

// A device that goes away is said once, in red; the source then tries it again quietly.
TEST_F(SerialSource, NoticesADeviceThatWentAwayOnce) {
  ptyAsCom(1);
  core::COutPortArray outputs;
  auto source = serialSource(0);
  ASSERT_TRUE(source->OpenSource());
  unplugPtys();  // the far end is gone, and with it the device node
  Lines lines;
  for (int i = 0; i < 4; ++i) {
    elapse(2100);
    source->ReadSourceLines(lines, outputs);
  }
  const auto notices = source->TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].color, 0x0000FF);
  EXPECT_EQ(notices[0].text, "Message source \"Alarm=Port COM1: 9600 baud\" lost its port: the device has gone away. "
                             "It is opened again as soon as it is back.");
  EXPECT_TRUE(source->deviceLost());
  EXPECT_EQ(source->serialPort(), 0);
  EXPECT_TRUE(prompt_.texts.empty());  // no message box for the tries
}

// The raw copy of one poll reaches a file output in one write: a file that the output opens and
// closes for every write (FileMode 1) is opened once for a burst, not once per byte.
TEST_F(SerialSource, CopiesABurstToItsFileInOneOpen) {
  platform::PseudoTerminal& pty = ptyAsCom(1);
  const std::string file = path("raw.bin");
  std::ofstream(file).close();
  core::COutPortArray outputs;
  auto source = copyingSource(outputs, file);
  ASSERT_TRUE(source->OpenSource());

  std::string burst;
  while (burst.size() < 4096) burst += "status line " + std::string(50, 'x') + "\r\n";  // 64 lines, one poll
  burst.resize(4096);
  pty.send(burst);
  ASSERT_TRUE(in_port_test::waitReceived(source->serialPort(), 4096));
  const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, file.c_str(), IN_OPEN), 0);
  elapse();
  Lines lines;
  source->ReadSourceLines(lines, outputs);
  int opens = 0;
  alignas(inotify_event) char events[4096];
  for (ssize_t n; (n = ::read(watch, events, sizeof events)) > 0;)
    for (char* at = events; at < events + n; at += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(at)->len)
      opens += (reinterpret_cast<inotify_event*>(at)->mask & IN_OPEN) != 0;
  ::close(watch);
  EXPECT_EQ(opens, 1);
  EXPECT_EQ(readFile(file), burst);
}

}  // namespace
