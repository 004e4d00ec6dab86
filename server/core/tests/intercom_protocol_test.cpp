#include "core/intercom_protocol.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/in_port.h"
#include "core/out_port.h"
#include "core/protocol_reader.h"
#include "foundation/text_utils.h"
#include "in_port_fixture.h"
#include "platform/locale.h"

namespace {

using core::FrameResult;
using Reply = FrameResult::Reply;
using Bytes = std::vector<uint8_t>;

// ---- Frames as the buses send them ----------------------------------------------------------

bool needsEscape(uint8_t byte) { return byte == core::kFrameEtx || byte == core::kFrameDle; }

// STX, A, F, B, the data and a checksum byte that brings the sum of everything after STX
// (escapes included) to 0, each ETX and DLE escaped with a DLE; then ETX.
std::string siedleFrame(uint8_t a, uint8_t f, uint8_t b, const Bytes& data, uint8_t sumError = 0) {
  std::string out(1, static_cast<char>(core::kFrameStx));
  uint8_t sum = 0;
  const auto put = [&](uint8_t byte) {
    if (needsEscape(byte)) {
      out += static_cast<char>(core::kFrameDle);
      sum = static_cast<uint8_t>(sum + core::kFrameDle);
    }
    out += static_cast<char>(byte);
    sum = static_cast<uint8_t>(sum + byte);
  };
  for (const uint8_t byte : Bytes{a, f, b}) put(byte);
  for (const uint8_t byte : data) put(byte);
  for (int check = 0; check < 256; ++check) {
    const auto c = static_cast<uint8_t>(check);
    if (static_cast<uint8_t>(sum + c + (needsEscape(c) ? core::kFrameDle : 0)) == 0) {
      put(static_cast<uint8_t>(c + sumError));
      break;
    }
  }
  return out + static_cast<char>(core::kFrameEtx);
}

// The event frame of the bus: function 0x4A, 14 data bytes Z(3) Q(3) code(2) 00 P S 00 00 00.
Bytes eventData(uint16_t code, uint8_t p, uint8_t s) {
  return {0x12, 0x34, 0x56, 0x65, 0x43, 0x21, static_cast<uint8_t>(code >> 8), static_cast<uint8_t>(code), 0,
          p,    s,    0,    0,    0};
}

// STX, the fields separated by RS, ETX, then the CRC low byte first.
std::string ilperFrame(const std::vector<std::string>& fields, uint16_t crcError = 0) {
  std::string out(1, static_cast<char>(core::kFrameStx));
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += static_cast<char>(core::kFrameRs);
    out += fields[i];
  }
  out += static_cast<char>(core::kFrameEtx);
  uint16_t crc = 0xFFFF;
  for (const char c : out) crc = core::IlperCrcUpdate(crc, static_cast<uint8_t>(c));
  crc = static_cast<uint16_t>(crc ^ crcError);
  return out + static_cast<char>(crc & 0xFF) + static_cast<char>(crc >> 8);
}

// What a byte that ended a frame led to: the answer, and the text of a decoded frame.
struct FrameEnd {
  Reply reply;
  bool decoded;
  std::string text;
};

// Feeds a parser; what the bytes that answered or decoded something led to. The text is asked
// for at once, as the source does after answering.
template <class Parser>
std::vector<FrameEnd> feed(Parser& parser, std::string_view bytes) {
  std::vector<FrameEnd> results;
  for (const char c : bytes) {
    const FrameResult r = parser.feed(static_cast<uint8_t>(c));
    if (r.decoded || r.reply != Reply::None) results.push_back({r.reply, r.decoded, r.decoded ? parser.frameText() : ""});
  }
  return results;
}

// Local time is UTC while it lives.
class ScopedUtc {
 public:
  ScopedUtc() {
    if (const char* tz = ::getenv("TZ")) previous_ = tz;
    ::setenv("TZ", "UTC", 1);
    ::tzset();
  }
  ~ScopedUtc() {
    if (previous_) ::setenv("TZ", previous_->c_str(), 1);
    else ::unsetenv("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> previous_;
};

// ---- Siedle -----------------------------------------------------------------------------------

TEST(SiedleFrameText, NamesTheEventsInGerman) {
  const struct {
    uint16_t code;
    uint8_t p;
    uint8_t s;
    std::string text;
  } cases[] = {
      {0x0100, 0x03, 0x00, "Eingang03 geschlossen"},
      {0x0100, 0x03, 0x01, "Eingang03 ge\xF6" "ffnet"},
      {0x0101, 0x12, 0x00, "Ausgang12 geschlossen"},
      {0x0200, 0, 0, "T\xFCrruf"},
      {0x0201, 0, 0, "H\xF6rer abgenommen"},
      {0x0202, 0, 0, "H\xF6rer aufgelegt"},
      {0x0203, 0, 0, "Rufe Teilnehmer"},
      {0x0204, 0, 0, "Rufe Teilnehmer"},
      {0x0205, 0xFF, 0, "Videoverbindung on"},
      {0x0205, 0x01, 0, "Videoverbindung off"},
      {0x0206, 0, 0, "T\xFCr\xF6" "ffner"},
      {0x0207, 0, 0, "Licht"},
      {0x0208, 0x00, 0, "Kamera Stop"},
      {0x0208, 0x07, 0, "Kamera Zoom+"},
      {0x0208, 0x0A, 0, "Kamera Focus-"},
      {0x0208, 0x0B, 0, "Kamera 0B"},
      {0x0400, 0x05, 0x00, "Meldung 05 aktiviert"},
      {0x0400, 0x05, 0x02, "Meldung 05 gel\xF6scht"},
      {0x0401, 0x01, 0x02, "Systemfunktion 0102"},
      {0x0402, 0x01, 0x01, "Feueralarm aktiviert"},
      {0x0402, 0x07, 0x00, "Schwesternruf gel\xF6scht"},
      {0x0402, 0x09, 0x01, "09 aktiviert"},
      {0x0300, 0x01, 0x01, ""},
  };
  for (const auto& c : cases) {
    std::string data;
    for (const uint8_t byte : eventData(c.code, c.p, c.s)) data += FormatString("%02X", byte);
    EXPECT_EQ(core::SiedleFrameText(0x01, 0x4A, 0x00, data), "Z=123456:Q=654321:" + c.text) << std::hex << c.code;
  }
  // Any other frame: B->A:F: and the data.
  EXPECT_EQ(core::SiedleFrameText(0x12, 0x20, 0x34, "ABCD"), "34->12:20:ABCD");
  EXPECT_EQ(core::SiedleFrameText(0x01, 0x4A, 0x00, "0102"), "00->01:4A:0102");
}

TEST(SiedleFrameParser, DecodesAndAnswersFrames) {
  const struct {
    const char* what;
    std::string bytes;
    Reply reply;
    std::string text;  // empty: nothing decoded
  } cases[] = {
      {"fire alarm", siedleFrame(0x01, 0x4A, 0x00, eventData(0x0402, 1, 1)), Reply::Ack,
       "Z=123456:Q=654321:Feueralarm aktiviert"},
      {"broadcast is not acknowledged", siedleFrame(0xFF, 0x20, 0x01, {0xAB}), Reply::None, "01->FF:20:AB"},
      {"escaped ETX and DLE are data", siedleFrame(0x01, 0x20, 0x02, {0x03, 0x10, 0x41}), Reply::Ack,
       "02->01:20:031041"},
      {"bytes before STX are ignored", "xy" + siedleFrame(0x01, 0x20, 0x02, {}), Reply::Ack, "02->01:20:"},
      {"wrong checksum is dropped silently", siedleFrame(0x01, 0x20, 0x02, {0x41}, 1), Reply::None, ""},
      {"overlong data is dropped", siedleFrame(0x01, 0x20, 0x02, Bytes(51, 0x41)), Reply::None, ""},
  };
  for (const auto& c : cases) {
    core::SiedleFrameParser parser;
    const auto results = feed(parser, c.bytes);
    if (c.text.empty() && c.reply == Reply::None) {
      EXPECT_TRUE(results.empty()) << c.what;
    } else {
      ASSERT_EQ(results.size(), 1u) << c.what;
      EXPECT_EQ(results[0].reply, c.reply) << c.what;
      EXPECT_TRUE(results[0].decoded) << c.what;
      EXPECT_EQ(results[0].text, c.text) << c.what;
    }
    EXPECT_EQ(parser.state(), 0) << c.what;
  }
}

// The data text holds the checksum byte until the frame ends: 49 data bytes fit in 100 characters.
TEST(SiedleFrameParser, TakesFortyNineDataBytesButNotFifty) {
  core::SiedleFrameParser parser;
  auto results = feed(parser, siedleFrame(0x01, 0x20, 0x02, Bytes(49, 0x41)));
  ASSERT_EQ(results.size(), 1u);
  std::string data;
  for (int i = 0; i < 49; ++i) data += "41";
  EXPECT_EQ(results[0].text, "02->01:20:" + data);
  EXPECT_TRUE(feed(parser, siedleFrame(0x01, 0x20, 0x02, Bytes(50, 0x41))).empty());
}

// ---- Ilper ------------------------------------------------------------------------------------

TEST(IlperCrc, IsTheModbusCrc) {
  uint16_t crc = 0xFFFF;
  for (const char c : std::string("123456789")) crc = core::IlperCrcUpdate(crc, static_cast<uint8_t>(c));
  EXPECT_EQ(crc, 0x4B37);
}

TEST(IlperTimeText, ShowsHexSecondsAsLocalDateAndTime) {
  ScopedUtc utc;
  platform::ScopedUserLocale german(platform::UserLocale::german());
  EXPECT_EQ(core::IlperTimeText("5F5E1000"), "13.09.2020 12:26:40");
  EXPECT_EQ(core::IlperTimeText("0"), "01.01.1970 00:00:00");
  // Every second shows as itself, never rounded to its neighbour.
  for (uint32_t seconds = 0; seconds < 0xF0000000u; seconds += 0x00FEDCBAu) {
    for (const uint32_t at : {seconds, seconds + 1, seconds + 59}) {
      const time_t t = at;
      tm parts{};
      ::gmtime_r(&t, &parts);
      char expected[32];
      std::strftime(expected, sizeof expected, "%d.%m.%Y %H:%M:%S", &parts);
      EXPECT_EQ(core::IlperTimeText(FormatString("%X", at)), expected) << at;
    }
  }
  EXPECT_EQ(core::IlperTimeText("not hex"), "not hex");
  EXPECT_EQ(core::IlperTimeText(""), "");
}

TEST(IlperFrameParser, DecodesGoodFramesAndRefusesOthers) {
  ScopedUtc utc;
  platform::ScopedUserLocale german(platform::UserLocale::german());
  const std::string time = "5F5E1000";
  const std::string shown = "13.09.2020 12:26:40";
  const struct {
    const char* what;
    std::string bytes;
    Reply reply;
    std::string text;
  } cases[] = {
      {"five fields", ilperFrame({"7", time, "FIRE", "Hall 3", "1"}), Reply::Ack, "7;" + shown + ";FIRE;Hall 3;1"},
      {"six fields", ilperFrame({"7", "2", time, "GAS", "", "x"}), Reply::Ack, "7;2;" + shown + ";GAS;;x"},
      {"a field holding ';' is quoted", ilperFrame({"7", time, "a;b", "c", "d"}), Reply::Ack,
       "7;" + shown + ";\"a;b\";c;d"},
      {"wrong CRC", ilperFrame({"7", time, "FIRE", "Hall 3", "1"}, 0x0100), Reply::Nak, ""},
      {"four fields", ilperFrame({"7", time, "FIRE", "Hall 3"}), Reply::Nak, ""},
      {"seven fields", ilperFrame({"1", "2", "3", "4", "5", "6", "7"}), Reply::Nak, ""},
      {"STX inside a frame starts it again", "\x02" "junk" + ilperFrame({"7", time, "A", "B", "C"}), Reply::Ack,
       "7;" + shown + ";A;B;C"},
  };
  for (const auto& c : cases) {
    core::IlperFrameParser parser;
    const auto results = feed(parser, c.bytes);
    ASSERT_EQ(results.size(), 1u) << c.what;
    EXPECT_EQ(results[0].reply, c.reply) << c.what;
    EXPECT_EQ(results[0].decoded, !c.text.empty()) << c.what;
    EXPECT_EQ(results[0].text, c.text) << c.what;
    EXPECT_EQ(parser.state(), 0) << c.what;
  }
}

// An STX in the CRC bytes is the CRC's value, not the start of another frame.
TEST(IlperFrameParser, AcceptsACrcThatHoldsTheByteStx) {
  for (const bool high : {false, true}) {
    std::string frame;
    for (int n = 0; n < 100000 && frame.empty(); ++n) {
      const std::string candidate = ilperFrame({std::to_string(n), "0", "A", "B", "C"});
      if (static_cast<uint8_t>(candidate[candidate.size() - (high ? 1 : 2)]) == core::kFrameStx) frame = candidate;
    }
    ASSERT_FALSE(frame.empty());
    core::IlperFrameParser parser;
    const auto results = feed(parser, frame);
    ASSERT_EQ(results.size(), 1u) << (high ? "high" : "low");
    EXPECT_EQ(results[0].reply, Reply::Ack);
    EXPECT_TRUE(results[0].decoded);
  }
}

TEST(IlperFrameParser, DropsAFrameThatNeverEnds) {
  core::IlperFrameParser parser;
  EXPECT_TRUE(feed(parser, "\x02" + std::string(core::IlperFrameParser::kMaxFrameBytes, 'x')).empty());
  EXPECT_EQ(parser.state(), 0);
  const auto results = feed(parser, ilperFrame({"1", "0", "A", "B", "C"}));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_TRUE(results[0].decoded);
}

// ---- Through a serial port --------------------------------------------------------------------

class IntercomPort : public in_port_test::PortTest {
 protected:
  // Sends bytes from the bus and lets the protocol poll read them; what the poll returned.
  bool busSends(platform::PseudoTerminal& pty, core::CInPort& source, const std::string& bytes) {
    pty.send(bytes);
    EXPECT_TRUE(in_port_test::waitReceived(source.serialPort(), static_cast<int32_t>(bytes.size())));
    return sources_.PollProtocolPorts(outputs_);
  }
  std::vector<std::string> sourcePoll(core::CInPort& source) {
    elapse();
    std::vector<std::string> lines;
    source.ReadSourceLines(lines, outputs_);
    return lines;
  }

  core::CInPortArray sources_;
  core::COutPortArray outputs_;
};

TEST_F(IntercomPort, AcknowledgesASiedleFrameAndHandsOnItsText) {
  platform::PseudoTerminal& pty = ptyAsCom(1);
  sources_.push_back(serialSource(0, core::CInPort::kSiedleProtocol));
  core::CInPort& source = *sources_.back();
  ASSERT_TRUE(source.OpenSource());
  EXPECT_TRUE(source.IsProtocolPort());

  EXPECT_FALSE(busSends(pty, source, siedleFrame(0x01, 0x4A, 0x00, eventData(0x0402, 1, 1))));
  EXPECT_EQ(pty.receive(1), "\x06");
  EXPECT_EQ(sourcePoll(source), std::vector<std::string>{"Z=123456:Q=654321:Feueralarm aktiviert"});
}

TEST_F(IntercomPort, HandsOnTwoFramesAsTwoLines) {
  platform::PseudoTerminal& pty = ptyAsCom(1);
  sources_.push_back(serialSource(0, core::CInPort::kSiedleProtocol));
  core::CInPort& source = *sources_.back();
  ASSERT_TRUE(source.OpenSource());
  busSends(pty, source, siedleFrame(0x01, 0x4A, 0x00, eventData(0x0402, 1, 1)));
  busSends(pty, source, siedleFrame(0x01, 0x4A, 0x00, eventData(0x0402, 2, 1)));
  EXPECT_EQ(pty.receive(2), "\x06\x06");
  EXPECT_EQ(sourcePoll(source), (std::vector<std::string>{"Z=123456:Q=654321:Feueralarm aktiviert",
                                                          "Z=123456:Q=654321:Gasalarm aktiviert"}));
}

// A bus repeats a frame whose answer is late; what arrived before the answer is discarded with
// the answer's flush, also when it was read together with the frame: one alarm, one answer.
TEST_F(IntercomPort, ARepeatThatArrivedBeforeTheAnswerIsDropped) {
  platform::PseudoTerminal& pty = ptyAsCom(1);
  sources_.push_back(serialSource(0, core::CInPort::kSiedleProtocol));
  core::CInPort& source = *sources_.back();
  ASSERT_TRUE(source.OpenSource());
  const std::string frame = siedleFrame(0x01, 0x4A, 0x00, eventData(0x0402, 1, 1));
  EXPECT_FALSE(busSends(pty, source, frame + frame));
  EXPECT_EQ(pty.receive(2, 200), "\x06");
  EXPECT_EQ(sourcePoll(source), std::vector<std::string>{"Z=123456:Q=654321:Feueralarm aktiviert"});
  // The bus's next frame, sent after the answer, is read as always.
  EXPECT_FALSE(busSends(pty, source, siedleFrame(0x01, 0x4A, 0x00, eventData(0x0402, 2, 1))));
  EXPECT_EQ(pty.receive(1), "\x06");
  EXPECT_EQ(sourcePoll(source), std::vector<std::string>{"Z=123456:Q=654321:Gasalarm aktiviert"});
}

// An acknowledged frame is not sent again by the bus: a source that goes hands it on first.
TEST_F(IntercomPort, HandsOnHeldFramesWhenTheSourceGoes) {
  platform::PseudoTerminal& pty = ptyAsCom(1);
  sources_.push_back(serialSource(0, core::CInPort::kSiedleProtocol));
  core::CInPort& source = *sources_.back();
  core::LineAssembly joining;
  joining.MoreLineMessages = true;
  source.SetLineAssembly(joining);
  ASSERT_TRUE(source.OpenSource());
  busSends(pty, source, siedleFrame(0x01, 0x4A, 0x00, eventData(0x0402, 1, 1)));
  busSends(pty, source, siedleFrame(0x01, 0x4A, 0x00, eventData(0x0402, 2, 1)));
  source.Close();
  std::vector<std::string> lines;
  source.TakeHeldLines(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"Z=123456:Q=654321:Feueralarm aktiviert",
                                             "Z=123456:Q=654321:Gasalarm aktiviert"}));
  lines.clear();
  source.TakeHeldLines(lines);
  EXPECT_TRUE(lines.empty());
}

TEST_F(IntercomPort, ReportsAFrameInProgress) {
  platform::PseudoTerminal& pty = ptyAsCom(1);
  sources_.push_back(serialSource(0, core::CInPort::kSiedleProtocol));
  core::CInPort& source = *sources_.back();
  ASSERT_TRUE(source.OpenSource());
  const std::string frame = siedleFrame(0x01, 0x20, 0x02, {0x41, 0x42});
  EXPECT_TRUE(busSends(pty, source, frame.substr(0, 4)));
  EXPECT_NE(source.ProtocolState(), 0);
  EXPECT_FALSE(busSends(pty, source, frame.substr(4)));
  EXPECT_EQ(source.ProtocolState(), 0);
  EXPECT_EQ(sourcePoll(source), std::vector<std::string>{"02->01:20:4142"});
}

TEST_F(IntercomPort, AnswersAnIlperFrameWithAWrongCrcWithNak) {
  platform::PseudoTerminal& pty = ptyAsCom(2);
  sources_.push_back(serialSource(1, core::CInPort::kIlperProtocol));
  core::CInPort& source = *sources_.back();
  ASSERT_TRUE(source.OpenSource());
  busSends(pty, source, ilperFrame({"7", "5F5E1000", "FIRE", "Hall 3", "1"}, 0x0001));
  EXPECT_EQ(pty.receive(1), "\x15");
  EXPECT_TRUE(sourcePoll(source).empty());
  busSends(pty, source, ilperFrame({"7", "zz", "FIRE", "Hall 3", "1"}));
  EXPECT_EQ(pty.receive(1), "\x06");
  EXPECT_EQ(sourcePoll(source), std::vector<std::string>{"7;zz;FIRE;Hall 3;1"});
}

// The reader thread answers frames by itself; their texts and raw copies wait for the source poll.
// A bus cannot be made to wait either: its frames are answered and kept beyond the source's
// share of lines, up to the bound (here 1 MiB of texts); beyond it they are dropped and counted,
// said once when it starts and with the count once a quarter of the bound is free again.
TEST_F(IntercomPort, KeepsFramesUpToItsBoundAndCountsThoseDroppedBeyond) {
  ptyAsCom(1);
  sources_.push_back(serialSource(0, core::CInPort::kSiedleProtocol));
  core::CInPort& source = *sources_.back();
  core::LineAssembly settings;
  settings.MaxKeptBytes = 1024 * 1024;
  source.SetLineAssembly(settings);
  ASSERT_TRUE(source.OpenSource());
  // Broadcasts (not answered) with texts of 16 bytes, 65536 of them in the bound; numbered, but
  // for the numbers whose sum no checksum byte can mend.
  struct Frame {
    std::string bytes, text;
  };
  std::vector<Frame> frames;
  for (int n = 0; frames.size() < 65536 + 101; ++n) {
    Frame made{siedleFrame(0xFF, 0x20, 0x02, {static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n)}), {}};
    core::SiedleFrameParser check;
    bool decoded = false;
    for (const char byte : made.bytes) decoded = check.feed(static_cast<uint8_t>(byte)).decoded;
    if (!decoded) continue;
    made.text = check.frameText();
    frames.push_back(std::move(made));
  }
  const auto busSendsFrames = [&](size_t first, size_t last) {
    for (size_t n = first; n <= last; ++n)
      for (const char byte : frames[n].bytes) source.ParseSiedleByte(nullptr, static_cast<uint8_t>(byte));
  };
  busSendsFrames(0, 65535 + 100);
  elapse();
  std::vector<std::string> lines;
  source.ReadSourceLines(lines, outputs_, 0);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(source.keptFrames(), 65536u);
  auto notices = source.TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "Message source \"Alarm\" cannot be held back, and 1 MiB of its input wait for "
                             "Sorvane: what it sends from now on is lost until there is room again.");

  source.ReadSourceLines(lines, outputs_, 20000);  // the paging server takes lines again
  busSendsFrames(65536 + 100, 65536 + 100);
  source.ReadSourceLines(lines, outputs_, 100000);
  std::vector<std::string> expected;
  for (size_t n = 0; n < 65536; ++n) expected.push_back(frames[n].text);
  expected.push_back(frames[65536 + 100].text);
  ASSERT_EQ(expected.back().size(), 16u);
  EXPECT_EQ(lines, expected);
  notices = source.TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "Message source \"Alarm\": 100 frames were lost while 1 MiB of its texts waited for Sorvane.");
}

TEST_F(IntercomPort, TheReaderThreadAnswersFramesAndLeavesTheirTextsForTheSourcePoll) {
  platform::PseudoTerminal& pty = ptyAsCom(1);
  auto output = std::make_unique<core::COutPort>();
  output->Id = 3;
  output->Dest = core::COutPort::kDestFile;
  output->File = path("raw.bin");
  outputs_.push_back(std::move(output));
  sources_.push_back(serialSource(0, core::CInPort::kSiedleProtocol));
  core::CInPort& source = *sources_.back();
  source.OutId = 3;
  ASSERT_TRUE(source.OpenSource());
  const std::string first = siedleFrame(0x01, 0x4A, 0x00, eventData(0x0402, 1, 1));
  const std::string second = siedleFrame(0xFF, 0x20, 0x02, {0x41});  // a broadcast: not answered
  std::vector<std::string> lines;
  {
    core::ProtocolReader reader({&source});
    pty.send(first);
    EXPECT_EQ(pty.receive(1), "\x06");
    pty.send(second);
    // The source poll runs beside the reader, as on the window thread.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (lines.size() < 2 && std::chrono::steady_clock::now() < deadline) {
      for (const std::string& line : sourcePoll(source)) lines.push_back(line);
      std::this_thread::yield();
    }
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"Z=123456:Q=654321:Feueralarm aktiviert", "02->FF:20:41"}));
  EXPECT_TRUE(sourcePoll(source).empty());  // and the raw copies of the last bytes go out
  EXPECT_EQ(readFile(path("raw.bin")), first + second);
}

// The real-time priorities of this process's threads that run SCHED_FIFO.
std::vector<int> realTimeThreads() {
  std::vector<int> priorities;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    const pid_t tid = std::stoi(task.path().filename().string());
    sched_param param{};
    if (::sched_getscheduler(tid) == SCHED_FIFO && ::sched_getparam(tid, &param) == 0) {
      priorities.push_back(param.sched_priority);
    }
  }
  return priorities;
}

// Where the process may (root, CAP_SYS_NICE), the reader thread runs real-time, so that busy
// processors cannot hold an acknowledgement back; elsewhere it runs as it is, and says nothing.
TEST(ProtocolReader, RunsRealTimeWhereTheProcessMay) {
  bool may = false;
  std::thread([&may] {
    sched_param param{};
    param.sched_priority = 1;
    may = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
  }).join();
  ASSERT_TRUE(realTimeThreads().empty());
  core::ProtocolReader reader({});
  const std::vector<int> expected = may ? std::vector<int>{core::ProtocolReader::kRealTimePriority} : std::vector<int>{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (realTimeThreads() != expected && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(realTimeThreads(), expected) << (may ? "as root or with CAP_SYS_NICE" : "without the right");
}

}  // namespace
