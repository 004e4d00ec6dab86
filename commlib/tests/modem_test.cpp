/*
 * Drives the Modem exports over a ScriptedPort, which ScopedModemSerialLink installs as the modem
 * layer's serial link, while a FakeTickSource supplies the time the modem's timers read. Commands
 * use ^ escapes and ~ pauses: what precedes a pause goes out at once, and the rest is queued until
 * ModemPoll finds the pause over. ModemResult feeds received bytes through a matcher of result
 * texts, DLE escapes and user prompts, and ModemResultTriggered keeps what was matched until a
 * reset. ModemResponse collects a line that ends at a terminator or after a second with no
 * characters. The last test reads the modem's trace records through a viewer.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "commlib/modem.h"
#include "commlib/serial.h"
#include "commlib/testing/recording_trace_viewer.h"
#include "commlib/trace.h"
#include "platform/clock.h"
#include "platform/pipe.h"
#include "modem_table.h"

namespace {

// The modem exports take ports from 1 to 33: 0 and 34 are refused below.
constexpr int32_t kPort = 3;

// A serial port played by the test: what the modem sends is collected, what it receives is
// scripted, each byte with the tick from which it is there. While nothing is there, every look
// lets 100 ms pass, so that time-outs run out without sleeping.
class ScriptedPort : public vesk::ModemSerialLink {
 public:
  // The same tick source as the fixture, so that receiveReady's 100 ms steps move the clock the
  // modem waits on.
  explicit ScriptedPort(platform::FakeTickSource& ticks) : ticks_(ticks) {}

  int32_t open(SerialParams& params, uint32_t* error) override {
    opened.push_back(params);
    *error = openError;
    return openResult;
  }
  int32_t close(int32_t port) override {
    closed.push_back(port);
    return 1;
  }
  bool getParams(int32_t, SerialParams& params) override {
    params.baud = 9600;
    params.dataBits = 8;
    params.parity = 'N';
    params.stopBits = 1;
    return true;
  }
  int32_t receiveReady(int32_t) override {
    int32_t ready = 0;
    // The signed difference treats a byte as there once its tick is reached: at 5000 with the
    // clock at 5100 the difference is -100.
    for (const auto& [at, byte] : input_) ready += static_cast<int32_t>(at - ticks_.ticks()) <= 0 ? 1 : 0;
    // Time moves only while nothing is there, so a loop waiting for input reaches its time-out
    // instead of spinning.
    if (ready == 0) ticks_.advance(100);
    return ready;
  }
  int32_t receiveChar(int32_t) override {
    // Bytes are queued in tick order here, so whenever receiveReady counted any, the front one is
    // among them.
    const uint8_t byte = input_.front().second;
    input_.pop_front();
    return byte;
  }
  // The explicit count keeps NUL bytes, which the ^@ case needs.
  void send(int32_t, const char* bytes, int32_t count) override { sent.append(bytes, static_cast<size_t>(count)); }

  // Bytes that are there now, or from the given tick on.
  void receive(const std::string& bytes) { receiveAt(ticks_.ticks(), bytes); }
  void receiveAt(uint32_t tick, const std::string& bytes) {
    for (const char c : bytes) input_.emplace_back(tick, static_cast<uint8_t>(c));
  }
  size_t unread() const { return input_.size(); }
  // What was sent since the last call.
  std::string takeSent() { return std::exchange(sent, {}); }

  std::vector<SerialParams> opened;
  std::vector<int32_t> closed;
  std::string sent;
  int32_t openResult = kPort;
  uint32_t openError = 0;

 private:
  platform::FakeTickSource& ticks_;
  std::deque<std::pair<uint32_t, uint8_t>> input_;
};

class Modem : public ::testing::Test {
 protected:
  void SetUp() override { vesk::initModemTable(); }
  // The table is emptied again so that no open port or queued command carries over to the next
  // test.
  void TearDown() override { vesk::initModemTable(); }

  // The results of ModemResult called once per step, after that step's bytes arrived.
  std::vector<uint32_t> resultsOf(const std::vector<std::string>& steps) {
    std::vector<uint32_t> results;
    for (const std::string& step : steps) {
      port_.receive(step);
      // One ModemResult call per step, so a match that is still waiting for its decision shows as
      // 0 for that step.
      results.push_back(ModemResult(kPort));
    }
    return results;
  }

  // Calls ModemResult until every received byte is read, collecting the codes it reported.
  std::vector<uint32_t> reportedWhileReading(const std::string& bytes) {
    port_.receive(bytes);
    std::vector<uint32_t> codes;
    // The cap ends the loop should bytes stop being consumed, and the check below then reports
    // what is left.
    for (int calls = 0; port_.unread() > 0 && calls < 100; ++calls) {
      if (const uint32_t code = ModemResult(kPort)) codes.push_back(code);
    }
    EXPECT_EQ(port_.unread(), 0u);
    return codes;
  }

  platform::FakeTickSource ticks_{5000};
  ScriptedPort port_{ticks_};
  // Declared after port_, so it is destroyed first and the modem layer never keeps a dead link.
  vesk::ScopedModemSerialLink link_{port_};
};

}  // namespace

TEST_F(Modem, OpenUsesTheModemRecord) {
  uint32_t error = 0xDEAD;
  // The caller chooses baud, data bits, parity and handshake; the modem fixes the rest of the
  // record, such as the 32000-byte queues and XON 17 and XOFF 19.
  EXPECT_EQ(ModemOpen(kPort, 19200, 7, 'E', 1, &error), kPort);
  EXPECT_EQ(error, 0u);
  ASSERT_EQ(port_.opened.size(), 1u);
  const SerialParams& p = port_.opened[0];  // packed: fields are compared as copies
  EXPECT_EQ(uint32_t{p.size}, 30u);
  EXPECT_EQ(uint32_t{p.port}, uint32_t{kPort});
  EXPECT_EQ(uint32_t{p.baud}, 19200u);
  EXPECT_EQ(p.dataBits, 7);
  EXPECT_EQ(p.parity, 'E');
  EXPECT_EQ(p.stopBits, 1);
  EXPECT_EQ(p.handshake, 1);
  EXPECT_EQ(p.xonChar, 17);
  EXPECT_EQ(p.xoffChar, 19);
  EXPECT_EQ(uint32_t{p.outQueue}, 32000u);
  EXPECT_EQ(uint32_t{p.inQueue}, 32000u);
  EXPECT_EQ(uint32_t{p.xoffLimit}, 320u);
  EXPECT_EQ(uint32_t{p.xonLimit}, 320u);
  EXPECT_EQ(ModemConnectSer(kPort), 0);  // attached by the open
}

TEST_F(Modem, OpenPassesTheSerialErrorsOnAndStaysDetached) {
  port_.openResult = 0;
  // The serial errors come back unchanged, and because the port never got attached, ModemClose has
  // nothing to close.
  port_.openError = kSerOpenFailed | kSerAdjBaud;
  uint32_t error = 0;
  EXPECT_EQ(ModemOpen(kPort, 10000, 8, 'N', 0, &error), 0);
  EXPECT_EQ(error, kSerOpenFailed | kSerAdjBaud);
  EXPECT_EQ(ModemClose(kPort), 0);
  EXPECT_TRUE(port_.closed.empty());
}

TEST_F(Modem, OpenRefusesPortsOutOfRangeBeforeTheirNumberCanWrap) {
  // 65536 + 3 would become port 3 if it were cut to 16 bits, so it must be refused like -1.
  for (const int32_t port : {0, 34, -1, 65536 + kPort}) {
    uint32_t error = 0;
    EXPECT_EQ(ModemOpen(port, 9600, 8, 'N', 0, &error), 0) << port;
    EXPECT_EQ(error, kSerBadPort) << port;
  }
  EXPECT_TRUE(port_.opened.empty());
}

TEST_F(Modem, ConnectAttachesOnceAndCloseClosesOnlyWhatIsAttached) {
  EXPECT_EQ(ModemConnectSer(0), 0);
  EXPECT_EQ(ModemConnectSer(34), 0);
  EXPECT_EQ(ModemConnectSer(kPort), kPort);
  // The port is already attached, so the second connect answers 0.
  EXPECT_EQ(ModemConnectSer(kPort), 0);
  // Detaching leaves the serial port open, so the ModemClose that follows finds nothing attached.
  ModemDisconnectSer(kPort);
  EXPECT_TRUE(port_.closed.empty());  // the serial port stays open
  EXPECT_EQ(ModemClose(kPort), 0);
  EXPECT_EQ(ModemConnectSer(kPort), kPort);
  EXPECT_EQ(ModemClose(kPort), 1);
  EXPECT_EQ(port_.closed, std::vector<int32_t>{kPort});
  EXPECT_EQ(ModemConnectSer(kPort), kPort);
  vesk::closeModemTable();
  EXPECT_EQ(port_.closed, (std::vector<int32_t>{kPort, kPort}));
}

TEST_F(Modem, CommandPausesAtTildeForThreeSeconds) {
  ModemConnectSer(kPort);
  // Everything before ~ goes out at once; the rest waits for the pause to end.
  ModemSendCommand(kPort, "ATD123~ATH^M");
  EXPECT_EQ(port_.takeSent(), "ATD123");
  EXPECT_EQ(ModemSendCommandDone(kPort), 0);
  ticks_.advance(3054);  // the pause is 3000 ms plus the timer's 55 ms resolution
  ModemPoll(kPort);
  EXPECT_EQ(port_.takeSent(), "");
  // At 3055 ticks the pause is over, and the next poll sends the queued ATH with ^M turned into
  // CR.
  ticks_.advance(1);
  ModemPoll(kPort);
  EXPECT_EQ(port_.takeSent(), "ATH\r");
  EXPECT_EQ(ModemSendCommandDone(kPort), 1);
}

TEST_F(Modem, TrailingTildeDelaysTheNextCommand) {
  // A trailing ~ still starts a pause, so the whole next command is queued.
  ModemSendCommand(kPort, "ATZ^M~");
  EXPECT_EQ(port_.takeSent(), "ATZ\r");
  ModemSendCommand(kPort, "ATDT1^M");
  EXPECT_EQ(port_.takeSent(), "");
  ticks_.advance(3055);
  ModemPoll(kPort);
  EXPECT_EQ(port_.takeSent(), "ATDT1\r");
}

TEST_F(Modem, CaretEscapesBecomeControlCharacters) {
  struct Case {
    const char* command;
    std::string sent;
  };
  // ^ followed by a letter or [ gives that control character whatever the letter's case; ^@ gives
  // NUL, ^^ a plain ^, a lone trailing ^ stays as it is, and pairs are read from the left, so ^^^M
  // is ^ then CR.
  const Case cases[] = {
      {"AT^M", "AT\r"},          {"^m^j", "\r\n"},        {"a^^b", "a^b"},
      {"^[", "\x1b"},            {"end^", "end^"},        {"^@x", std::string("\0x", 2)},
      {"^^^M", "^\r"},           {"", ""},
  };
  for (const Case& c : cases) {
    ModemSendCommand(kPort, c.command);
    EXPECT_EQ(port_.takeSent(), c.sent) << c.command;
  }
  ModemSendCommand(kPort, nullptr);
  EXPECT_EQ(port_.takeSent(), "");
}

TEST_F(Modem, CommandThatWouldOverfillTheQueueIsDroppedWhole) {
  ModemSendCommand(kPort, "~");  // a running pause keeps everything queued
  ModemSendCommand(kPort, std::string(200, 'a').c_str());
  ModemSendCommand(kPort, std::string(55, 'b').c_str());  // 255: too long
  ModemSendCommand(kPort, std::string(54, 'c').c_str());  // 254: fits
  // 200 + 54 = 254 bytes are queued, and one more byte would make 255, so "d" is dropped too.
  ModemSendCommand(kPort, "d");
  ticks_.advance(3055);
  ModemPoll(kPort);
  EXPECT_EQ(port_.takeSent(), std::string(200, 'a') + std::string(54, 'c'));
}

TEST_F(Modem, FlushEmptiesTheQueueAndEndsThePause) {
  ModemSendCommand(kPort, "ATH~ATZ");
  EXPECT_EQ(port_.takeSent(), "ATH");
  // The flush discards ATZ and the pause, so Done answers 1 and the next command goes out
  // immediately.
  ModemFlushCommand(kPort);
  EXPECT_EQ(ModemSendCommandDone(kPort), 1);
  ModemSendCommand(kPort, "ATI");
  EXPECT_EQ(port_.takeSent(), "ATI");
}

TEST_F(Modem, ResultTellsTheModemTextsApart) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    std::vector<uint32_t> results;
  };
  // A text that begins a longer one (RING, RINGING) waits for the next character; the byte after a
  // DLE is reported itself and not matched; a mismatching character is not tried as a first
  // letter, but the character after it is.
  const Case cases[] = {
      {"OK", {"\r\nOK\r\n"}, {kModemOk}},
      {"RINGING waits for its last letter", {"RING", "I", "N", "G"}, {0, 0, 0, kModemRinging}},
      {"RING is decided by the next character", {"RING", "\r"}, {0, kModemRing}},
      {"NO CARRIER wins over CARRIER", {"NO CARRIER\r\n"}, {kModemNoCarrier}},
      {"CARRIER alone", {"\r\nCARRIER 28800\r\n"}, {kModemCarrier}},
      {"NO DIALTONE", {"NO DIALTONE"}, {kModemNoDialtone}},
      {"CONNECT then more", {"CONNECT 9600"}, {kModemConnect}},
      {"nothing received", {""}, {0}},
      {"DLE passes the next byte through", {"\x10", "b"}, {0, 0x62}},
      {"DLE DLE is a DLE", {"\x10\x10"}, {kModemDle}},
      {"the byte after DLE is not fed", {"O\x10K", "K"}, {'K', kModemOk}},
      {"an interrupted text starts again", {"BUS", "\r\nBUSY"}, {0, kModemBusy}},
      {"a mismatch is not tried as a first letter", {"BUSBUSY"}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty table, so no half-matched text carries into the next.
    vesk::initModemTable();
    EXPECT_EQ(resultsOf(c.steps), c.results);
  }
}

TEST_F(Modem, StandingMatchDoesNotStopLaterCharacters) {
  // Everything arrives at once; RING stands matched after its G until RINGING decides.
  EXPECT_EQ(reportedWhileReading("RINGING\r\nOK\r\nRING\r\n"),
            (std::vector<uint32_t>{kModemRinging, kModemOk, kModemRing}));
}

TEST_F(Modem, EveryExportIgnoresPortsOutOfRange) {
  port_.receive("OK\r\n");
  for (const int32_t port : {-1, 0, 34, 1000}) {
    SCOPED_TRACE(port);
    ModemDisconnectSer(port);
    EXPECT_EQ(ModemClose(port), 0);
    ModemSendCommand(port, "ATZ^M");
    ModemPoll(port);
    ModemFlushCommand(port);
    EXPECT_EQ(ModemSendCommandDone(port), 1);  // nothing queued: a caller waiting for it goes on
    ModemResultReset(port);
    EXPECT_EQ(ModemResultTriggered(port, 0xFFFFFFFF), 0);
    ModemSetUserPrompt(port, 1u << 16, "x");
    char buffer[4] = "abc";
    EXPECT_EQ(ModemResponse(port, buffer, 3, '\r'), 0);
    EXPECT_STREQ(buffer, "");
  }
  EXPECT_EQ(port_.takeSent(), "");
  EXPECT_EQ(port_.unread(), 4u);  // nothing read from a real port on their behalf
  EXPECT_TRUE(port_.closed.empty());
}

TEST_F(Modem, ResultForPortZeroIsOffline) {
  // Out-of-range ports report kModemOffline, not 0.
  EXPECT_EQ(ModemResult(0), kModemOffline);
  EXPECT_EQ(ModemResult(34), kModemOffline);
}

TEST_F(Modem, TriggeredKeepsWhatWasRecognisedUntilReset) {
  EXPECT_EQ(reportedWhileReading("BUSY\r\n"), std::vector<uint32_t>{kModemBusy});
  EXPECT_EQ(ModemResultTriggered(kPort, kModemBusy), 1);
  EXPECT_EQ(ModemResultTriggered(kPort, kModemBusy), 1);  // asking does not consume it
  EXPECT_EQ(ModemResultTriggered(kPort, kModemRinging), 0);
  ModemResultReset(kPort);
  EXPECT_EQ(ModemResultTriggered(kPort, kModemBusy), 0);
}

TEST_F(Modem, TriggeredSeesAMatchStillWaitingForItsDecision) {
  EXPECT_EQ(resultsOf({"RING"}), std::vector<uint32_t>{0});
  // A RING still waiting for the next character already counts as triggered, while RINGING does
  // not yet.
  EXPECT_EQ(ModemResultTriggered(kPort, kModemRing), 1);
  EXPECT_EQ(ModemResultTriggered(kPort, kModemRinging), 0);
}

TEST_F(Modem, UserPromptsReportTheirNumber) {
  // A prompt's code is its number in the upper 16 bits; numbers up to 8 are used here.
  ModemSetUserPrompt(kPort, 2u << 16, "login:");
  ModemSetUserPrompt(kPort, 8u << 16, "Password:");
  EXPECT_EQ(reportedWhileReading("\r\nlogin: "), std::vector<uint32_t>{2u << 16});
  EXPECT_EQ(reportedWhileReading("Password:"), std::vector<uint32_t>{8u << 16});
  ModemSetUserPrompt(kPort, 2u << 16, nullptr);
  EXPECT_TRUE(reportedWhileReading("login:").empty());
}

TEST_F(Modem, UserPromptIgnoresOtherCodesAndKeeps39Characters) {
  // Code 0, number 9, a code with low bits set and a result code are all ignored, so "x" matches
  // nothing.
  for (const uint32_t code : {0u, 9u << 16, (1u << 16) | 1, kModemOk}) ModemSetUserPrompt(kPort, code, "x");
  EXPECT_TRUE(reportedWhileReading("x").empty());
  const std::string longPrompt(45, 'p');
  // Only the first 39 characters of the prompt are kept, so 39 p's complete it.
  ModemSetUserPrompt(kPort, 1u << 16, longPrompt.c_str());
  EXPECT_EQ(reportedWhileReading(std::string(39, 'p')), std::vector<uint32_t>{1u << 16});
}

TEST_F(Modem, OpeningKeepsThePromptsButForgetsHalfReadTexts) {
  ModemSetUserPrompt(kPort, 1u << 16, "user:");
  EXPECT_EQ(resultsOf({"BUS", "us"}), (std::vector<uint32_t>{0, 0}));
  ModemSendCommand(kPort, "~ATZ");
  // Reopening drops the half-read "BUS" and "us" and the queued pause and command, but keeps the
  // prompt; a null error pointer is accepted.
  ASSERT_EQ(ModemOpen(kPort, 9600, 8, 'N', 0, nullptr), kPort);
  EXPECT_EQ(ModemSendCommandDone(kPort), 1);
  EXPECT_EQ(resultsOf({"Y", "er:", "user:"}), (std::vector<uint32_t>{0, 0, 1u << 16}));
}

TEST_F(Modem, PromptEqualToAResultTextDoesNotDeafenTheDetector) {
  // A prompt equal to a result text leaves result matching working for later texts.
  ModemSetUserPrompt(kPort, 1u << 16, "OK");
  EXPECT_EQ(reportedWhileReading("OK\r\n"), std::vector<uint32_t>{kModemOk});
  EXPECT_EQ(reportedWhileReading("BUSY\r\n"), std::vector<uint32_t>{kModemBusy});
}

TEST_F(Modem, SettingAPromptResetsTheResults) {
  EXPECT_EQ(reportedWhileReading("BUSY"), std::vector<uint32_t>{kModemBusy});
  // Setting a prompt clears the triggered results.
  ModemSetUserPrompt(kPort, 1u << 16, "ready");
  EXPECT_EQ(ModemResultTriggered(kPort, kModemBusy), 0);
}

TEST_F(Modem, ResponseCollectsUpToTheTerminator) {
  port_.receive("+CSQ: 17,0\r\nOK");
  char buffer[32];
  // The terminator ends the line and is consumed without being copied; the next call, cut to 3
  // characters, returns the LF and OK.
  EXPECT_EQ(ModemResponse(kPort, buffer, 31, '\r'), 10);
  EXPECT_STREQ(buffer, "+CSQ: 17,0");
  EXPECT_EQ(ModemResponse(kPort, buffer, 3, '\r'), 3);
  EXPECT_STREQ(buffer, "\nOK");
}

TEST_F(Modem, ResponseEndsAfterASecondWithoutCharacters) {
  const uint32_t start = ticks_.ticks();
  // Each gap stays within the time-out, which restarts with every character; the last is late.
  port_.receiveAt(start, "a");
  port_.receiveAt(start + 900, "b");
  port_.receiveAt(start + 1800, "c");
  port_.receiveAt(start + 3000, "d");
  char buffer[16];
  // The 1200-tick gap before "d" is longer than a second, so collecting stops after "c" and "d"
  // stays unread.
  EXPECT_EQ(ModemResponse(kPort, buffer, 15, '\r'), 3);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(port_.unread(), 1u);
}

TEST_F(Modem, ResponseForPortZeroIsEmpty) {
  char buffer[8] = "junk";
  EXPECT_EQ(ModemResponse(0, buffer, 7, '\r'), 0);
  EXPECT_STREQ(buffer, "");
  // A zero length or a null buffer gives 0 without reading.
  EXPECT_EQ(ModemResponse(kPort, buffer, 0, '\r'), 0);
  EXPECT_EQ(ModemResponse(kPort, nullptr, 7, '\r'), 0);
}

namespace {

// The modem's trace records as text: "level N" for a category, the text itself for a text record.
std::vector<std::string> modemTraceTexts(const std::vector<std::vector<uint8_t>>& records) {
  std::vector<std::string> texts;
  for (const auto& r : records) {
    std::string text;
    // A channel record is 5 bytes with its level, low byte first, in bytes 1 and 2; a text
    // record's text is read as a C string from byte 1.
    if (r[0] == trace_wire::kChannel && r.size() == 5) {
      text = "level " + std::to_string(r[1] | r[2] << 8);
    } else if (r[0] == trace_wire::kText) {
      text.assign(reinterpret_cast<const char*>(r.data()) + 1);
    }
    // Other records add an empty string, so the positions in the list still line up.
    texts.push_back(text);
  }
  return texts;
}

}  // namespace

TEST_F(Modem, TracesWhatItSendsAndRecognises) {
  struct OwnNamespace {
    // The process id makes the trace namespace this process's own, so the viewer created here is
    // not met by another run.
    OwnNamespace() { ::setenv("QUILLANE_NS", ("modemtrace" + std::to_string(::getpid()) + "/").c_str(), 1); }
    ~OwnNamespace() { ::unsetenv("QUILLANE_NS"); }
  } ownNamespace;
  vesk::traceClient().SendLevel(0);  // drops a pipe to an earlier viewer, should there be one
  {
    // Mask 0x12 asks for levels 2 and 16, the two levels in the expected list.
    vesk::testing::RecordingTraceViewer viewer(0x12);
    ticks_.advance(20000);  // lets the client poll the new viewer for its mask
    ASSERT_EQ(viewer.awaitMask(), 0x12u);

    ModemSendCommand(kPort, "AT^M");
    // BUSY, then DLE with 0x05 and DLE with 'b', which are traced as {05} and b.
    port_.receive("BUSY\x10\x05\x10" "b");
    while (port_.unread() > 0) ModemResult(kPort);
    ModemResult(0);
    ModemConnectSer(kPort);
    ModemDisconnectSer(kPort);
    ModemFlushCommand(kPort);
    // Clearing a prompt also resets the results, hence the ModemResultReset record that follows
    // it.
    ModemSetUserPrompt(kPort, 1u << 16, nullptr);
    port_.receive("hi\r");
    char buffer[8];
    ModemResponse(kPort, buffer, 7, '\r');

    const std::vector<std::string> expected = {
        "level 2",  "ModemSend: AT{0D}\n",
        "level 2",  "ModemResult: BUSY (=00000700)\n",
        "level 2",  "ModemResult: DLE {05}\n",
        "level 2",  "ModemResult: DLE b\n",
        "level 2",  "ModemResult: MR_Offline\n",
        "level 2",  "ModemConnectSer(3, 9600, 8N1)\n",
        "level 2",  "ModemDisconnectSer(3)\n",
        "level 16", "ModemFlushCommand\n",
        "level 16", "ModemSetUserPrompt(1): <clear>\n",
        "level 16", "ModemResultReset\n",
        "level 2",  "ModemResponse: hi\n",
    };
    EXPECT_EQ(modemTraceTexts(viewer.waitFor(expected.size())), expected);
  }
  // Leaves the library's client without a viewer and with mask 0 for the tests after this one.
  vesk::traceClient().SendLevel(0);
  // Time passes so the client polls again, finds no viewer and takes mask 0.
  ticks_.advance(20000);
  EXPECT_EQ(vesk::traceClient().GetMask(), 0u);
}
