#include "core/dispatch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "core/sorvane.h"
#include "platform/clock.h"
#include "platform/testing/foreign_peer.h"
#include "test_document.h"

namespace {

using core::LineSource;
using core_test::LogLine;
using core_test::TestDocument;

std::string variable(TestDocument& document, const char* name) {
  std::string value = "<unset>";
  document.variables().GetValue(name, value);
  return value;
}

TEST(DispatchLine, PublishesLineFieldsAndSource) {
  TestDocument document;
  LineSource source("Alarm");
  document.DispatchLine(source, "a;\"b;c\";;d");
  EXPECT_EQ("a;\"b;c\";;d", variable(document, "$MESSAGE"));
  EXPECT_EQ("Alarm", variable(document, "$INPORT"));
  EXPECT_EQ("a", variable(document, "$MSGFIELD[1]"));
  EXPECT_EQ("b;c", variable(document, "$MSGFIELD[2]"));
  EXPECT_EQ("", variable(document, "$MSGFIELD[3]"));
  EXPECT_EQ("d", variable(document, "$MSGFIELD[4]"));

  // a line without ';' empties the array and sets no element
  document.DispatchLine(source, "plain");
  EXPECT_EQ("<unset>", variable(document, "$MSGFIELD[1]"));
  document.DispatchLine(source, "a;;b");
  EXPECT_EQ("", variable(document, "$MSGFIELD[2]"));
  EXPECT_EQ("b", variable(document, "$MSGFIELD[3]"));
  EXPECT_EQ("<unset>", variable(document, "$MSGFIELD[4]"));
}

TEST(DispatchLine, SendsExpandedTextWithSeparatorsReplaced) {
  TestDocument document;
  document.add("FIRE ??", "0171234567", "Fire alarm {{$MSGFIELD[2]}} from {{$INPORT}}").MidTrigger[0] = "HALL";
  document.message(0).CaseSensitive = false;
  document.add("PIPE", " {{$MSGFIELD[2]}} ");   // the text is the line; the receiver is expanded and trimmed
  document.recompile();
  LineSource source("Alarm");

  EXPECT_TRUE(document.DispatchLine(source, "fire 12;Hall 3;smoke"));
  EXPECT_TRUE(document.DispatchLine(source, "PIPE a|b;host:1"));
  const std::vector<std::string> expected{"[send(*|0171234567|Fire alarm Hall 3 from Alarm|||||)]",
                                          "[send(S|host:1|PIPE a!b;host:1|||||)]"};
  EXPECT_EQ(expected, document.paging.commands);
  EXPECT_EQ(0, document.paging.objects);  // every object was released after its command
}

// Colours: green for a line sent, blue for a line matched only by messages without receiver
// (once), black for an unmatched line when ShowInMessages, red for each text sent.
TEST(DispatchLine, LogsLinesInTheirColours) {
  TestDocument document;
  document.add("SEND", "R1", "text");
  document.add("QUIET", "").ContinueChecking = true;
  document.add("QUIET", "");
  LineSource source;

  document.DispatchLine(source, "SEND x");
  document.DispatchLine(source, "QUIET x");
  document.DispatchLine(source, "other");
  document.settings.ShowInMessages = false;
  document.DispatchLine(source, "hidden");
  document.settings.ShowSentMessages = false;
  document.DispatchLine(source, "SEND y");
  const std::vector<LogLine> expected{{core::kColorMatched, "SEND x"},        {core::kColorSentText, "Message to R1: text"},
                                      {core::kColorNoReceiver, "QUIET x"},    {core::kColorUnmatched, "other"},
                                      {core::kColorMatched, "SEND y"}};
  EXPECT_EQ(expected, document.logLines());
  EXPECT_EQ(2u, document.paging.commands.size());
}

TEST(DispatchLine, EmptyLineIsOnlyLogged) {
  TestDocument document;
  document.add("", "R");
  LineSource source;
  EXPECT_FALSE(document.DispatchLine(source, ""));
  EXPECT_FALSE(document.DispatchLine(source, std::string_view("\0abc", 4)));
  EXPECT_TRUE(document.paging.commands.empty());
  EXPECT_EQ(2u, document.logLines().size());
}

// ContinueChecking and failed sends decide whether later messages see the line.
TEST(DispatchLine, StopsAfterMatchUnlessContinuingOrFailed) {
  struct Case {
    bool continueChecking;
    std::string reply;
    bool result;
    size_t commands;
  };
  for (const Case& c : {Case{false, "1", true, 1}, Case{true, "1", true, 2}, Case{false, "0", false, 2}}) {
    TestDocument document;
    document.add("A", "R1").ContinueChecking = c.continueChecking;
    document.add("A", "R2");
    document.paging.reply = c.reply;
    LineSource source;
    EXPECT_EQ(c.result, document.DispatchLine(source, "A line")) << c.continueChecking << c.reply;
    EXPECT_EQ(c.commands, document.paging.commands.size());
  }
}

// Messages that all continue checking, each sending to its own receiver "R<n>".
class TriggerTable {
 public:
  core::CMessage& add(const char* left, const char* receiver, bool caseSensitive) {
    core::CMessage& message = document.add(left, receiver);
    message.CaseSensitive = caseSensitive;
    message.ContinueChecking = true;
    return message;
  }
  // The receivers the line was sent to, in order.
  std::string receivers(const char* line) {
    document.paging.commands.clear();
    LineSource source;
    document.DispatchLine(source, line);
    std::string found;
    for (const auto& command : document.paging.commands) found += command.substr(8, 2) + " ";
    return found;
  }
  TestDocument document;
};

// Lines are matched only against the messages whose left trigger can start as the line does;
// every message that matches must still be found, in configuration order, also after the
// messages were changed, reordered or removed between lines.
TEST(DispatchLine, FindsEveryMatchingMessageInOrderWhateverItsTriggerStartsWith) {
  TriggerTable table;
  TestDocument& document = table.document;
  const auto add = [&](const char* left, const char* receiver, bool caseSensitive) {
    return &table.add(left, receiver, caseSensitive);
  };
  add("FIRE", "R0", true);
  add("fire", "R1", false);
  add("?IRE", "R2", true);
  add("", "R3", true)->MidTrigger[0] = "HALL";
  add("\\x46IRE", "R4", true);
  add("\xE4LARM", "R5", false);
  add("GAS", "R6", true);
  document.recompile();
  const auto receivers = [&](const char* line) { return table.receivers(line); };
  EXPECT_EQ(receivers("FIRE HALL 3"), "R0 R1 R2 R3 R4 ");
  EXPECT_EQ(receivers("fire hall"), "R1 ");
  EXPECT_EQ(receivers("xIRE"), "R2 ");
  EXPECT_EQ(receivers("\xE4larm"), "R5 ");
  EXPECT_EQ(receivers("\xC4LARM"), "R5 ");
  EXPECT_EQ(receivers("GAS HALL"), "R3 R6 ");
  EXPECT_EQ(receivers("gas"), "");

  std::swap(document.message(0), document.message(6));
  EXPECT_EQ(receivers("GAS HALL"), "R6 R3 ");
  EXPECT_EQ(receivers("FIRE"), "R1 R2 R4 R0 ");
  document.message(1).LeftTrigger = "GAS";
  document.recompile();
  EXPECT_EQ(receivers("gas"), "R1 ");
  document.message(1).CaseSensitive = true;
  document.recompile();
  EXPECT_EQ(receivers("gas"), "");
}

TEST(DispatchLine, FindsMessagesWhoseTriggersShareTheirBeginning) {
  TriggerTable table;
  table.add("ALARM 1", "R0", true);
  table.add("ALARM", "R1", true);
  table.add("AL?RM 1", "R2", true);
  table.add("alarm 12", "R3", false);
  table.add("A", "R4", false);
  table.add("ALARM 12", "R5", true);
  table.add("?LARM", "R6", true);
  table.add("ALARMS", "R7", true);
  table.document.recompile();
  EXPECT_EQ(table.receivers("ALARM 12"), "R0 R1 R2 R3 R4 R5 R6 ");
  EXPECT_EQ(table.receivers("ALERM 12"), "R2 R4 ");
  EXPECT_EQ(table.receivers("alarm 1"), "R4 ");
  EXPECT_EQ(table.receivers("ALARMS 1"), "R1 R4 R6 R7 ");
  EXPECT_EQ(table.receivers("AL"), "R4 ");
  EXPECT_EQ(table.receivers("BLARM"), "R6 ");
}

TEST(DispatchLine, FailedSendOfLaterMessageMakesLineUnhandled) {
  TestDocument document;
  document.add("A", "R1").ContinueChecking = true;
  document.add("A", "R2");
  document.paging.executeResult = platform::RPC_E_DISCONNECTED;
  LineSource source;
  EXPECT_FALSE(document.DispatchCountedLine(source, "A"));
  document.paging.executeResult = platform::S_OK;
  EXPECT_TRUE(document.DispatchCountedLine(source, "A"));
  EXPECT_FALSE(document.DispatchCountedLine(source, "B"));
  EXPECT_EQ(3u, document.counters().totalLines);
  EXPECT_EQ(1u, document.counters().handledLines);
  EXPECT_EQ(2u, document.counters().sendErrors);
  EXPECT_GE(document.counterUpdates, 5);
}

// The reply decides success: 32 characters or more, or a leading number other than 0.
TEST(SendToPagingServer, JudgesRepliesAndLogsFailures) {
  struct Case {
    std::string reply;
    platform::HRESULT executeResult;
    platform::HRESULT createResult;
    const char* error;  // null: success
  };
  const Case cases[] = {
      {"1", platform::S_OK, platform::S_OK, nullptr},
      {"0x10", platform::S_OK, platform::S_OK, nullptr},
      {"-1", platform::S_OK, platform::S_OK, nullptr},
      {" 7 queued", platform::S_OK, platform::S_OK, nullptr},
      {std::string(32, 'x'), platform::S_OK, platform::S_OK, nullptr},
      {std::string(31, 'x'), platform::S_OK, platform::S_OK, "ERROR(00000000): The message could not be sent to Sorvane !"},
      {"0", platform::S_OK, platform::S_OK, "ERROR(00000000): The message could not be sent to Sorvane !"},
      {"", platform::S_OK, platform::S_OK, "ERROR(00000000): The message could not be sent to Sorvane !"},
      {"abc", platform::S_OK, platform::S_OK, "ERROR(00000000): The message could not be sent to Sorvane !"},
      {"1", platform::RPC_E_DISCONNECTED, platform::S_OK, "ERROR(80010108): The message could not be sent to Sorvane !"},
      {"1", platform::S_OK, platform::REGDB_E_CLASSNOTREG, "ERROR(80040154): The message could not be sent to Sorvane !"},
  };
  for (const auto& c : cases) {
    TestDocument document;
    document.paging.reply = c.reply;
    document.paging.executeResult = c.executeResult;
    document.paging.createResult = c.createResult;
    EXPECT_EQ(c.error == nullptr, document.SendToPagingServer("R", "text")) << c.reply;
    std::vector<LogLine> expected{{core::kColorSentText, "Message to R: text"}};
    if (c.error) expected.emplace_back(core::kColorSendError, c.error);
    EXPECT_EQ(expected, document.logLines()) << c.reply;
    EXPECT_EQ(c.error ? 1u : 0u, document.counters().sendErrors);
    EXPECT_EQ(0, document.logDocument().GetLineAttribute(document.logDocument().GetCurrentLine()));
  }
}

TEST(SendToPagingServer, WritesTextsInTheCurrentLanguage) {
  TestDocument document;
  document.strings_.setLanguage(platform::StringTable::kGerman);
  document.paging.reply = "0";
  document.SendToPagingServer("%s %d", "t");
  const std::vector<LogLine> expected{
      {core::kColorSentText, "Meldung an %s %d: t"},
      {core::kColorSendError, "FEHLER(00000000): Die Meldung konnte nicht an Sorvane gesendet werden !"}};
  EXPECT_EQ(expected, document.logLines());
}

// With no paging server registered, the send fails with the COM layer's "class not registered".
TEST(SendToPagingServer, FailsWithClassNotRegisteredWithoutServer) {
  const auto folder = std::filesystem::temp_directory_path() / ("dispatch-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  ::setenv("QUILLANE_REGISTRY", (folder / "registry.cfg").c_str(), 1);
  TestDocument document;
  document.useRegisteredServer = true;
  document.settings.ShowSentMessages = false;
  EXPECT_FALSE(document.SendToPagingServer("R", "text"));
  const std::vector<LogLine> expected{
      {core::kColorSendError, "ERROR(80040154): The message could not be sent to Sorvane !"}};
  EXPECT_EQ(expected, document.logLines());
  ::unsetenv("QUILLANE_REGISTRY");
  std::filesystem::remove_all(folder);
}

// Another user who took the paging server's name first would answer "1" ("delivered") to every
// page: the gateway sends it nothing, and the send fails in red with "access denied".
TEST(SendToPagingServer, RefusesAPagingServerOfAnotherUser) {
  namespace peers = platform::peer_testing;
  if (!peers::canActAsAnotherUser()) GTEST_SKIP() << "needs root to act as another user";
  const std::string tag = "dispatch-squat-" + std::to_string(::getpid());
  const auto folder = std::filesystem::temp_directory_path() / tag;
  std::filesystem::create_directories(folder);
  ::setenv("QUILLANE_REGISTRY", (folder / "registry.cfg").c_str(), 1);
  ::setenv("QUILLANE_NS", (tag + "/").c_str(), 1);
  ASSERT_TRUE(platform::registerLocalServer(core::ISorvane::CLSID, "Sorvane", {(folder / "not-started").string()}));
  peers::RefusalRecorder recorder;
  peers::ForeignServer squatter(platform::classSocketName(core::ISorvane::CLSID));
  ASSERT_TRUE(squatter.valid());
  TestDocument document;
  document.useRegisteredServer = true;
  document.settings.ShowSentMessages = false;
  EXPECT_FALSE(document.SendToPagingServer("R", "text"));
  const std::vector<LogLine> expected{
      {core::kColorSendError, "ERROR(80070005): The message could not be sent to Sorvane !"}};
  EXPECT_EQ(expected, document.logLines());
  EXPECT_EQ(squatter.stop(), (std::array<size_t, 2>{1, 0})) << "one connection, nothing sent";
  const auto refusals = recorder.taken();
  ASSERT_EQ(refusals.size(), 1u);
  EXPECT_EQ(refusals[0].peer.pid, squatter.pid());
  EXPECT_EQ(refusals[0].peer.uid, peers::kForeignUid);
  ::unsetenv("QUILLANE_NS");
  ::unsetenv("QUILLANE_REGISTRY");
  std::filesystem::remove_all(folder);
}

class Packing : public ::testing::Test {
 protected:
  Packing() {
    document_.add("P", "R", "{{$MSGFIELD[2]}}").PackMessages = true;
    document_.settings.ShowSentMessages = false;
  }
  void line(const std::string& text) { document_.DispatchLine(source_, "P;" + text); }
  const std::vector<std::string>& commands() { return document_.paging.commands; }
  static std::string send(const std::string& receiver, const std::string& text) {
    return core::SendCommand(receiver, text);
  }

  platform::FakeTickSource ticks_{1000};
  TestDocument document_;
  LineSource source_;
};

TEST_F(Packing, TextsThatDoNotFitGoSeparately) {
  const std::string a(100, 'a'), b(100, 'b');
  line(a);
  EXPECT_TRUE(commands().empty());
  line(b);  // 100 + 100 is not below 160: the first goes now, the second waits
  EXPECT_EQ(std::vector<std::string>{send("R", a)}, commands());
  ticks_.advance(10000);
  document_.SendExpiredPacket(source_);
  EXPECT_EQ(1u, commands().size());
  ticks_.advance(55);  // the timer's resolution is added to every period
  document_.SendExpiredPacket(source_);
  EXPECT_EQ((std::vector<std::string>{send("R", a), send("R", b)}), commands());
  EXPECT_FALSE(source_.HasPendingPacket());
  EXPECT_EQ(0u, source_.packTimer());
}

TEST_F(Packing, TextsThatFitAreJoinedAndWaitForTheTimer) {
  const std::string a(100, 'a'), b(50, 'b');
  line(a);
  ticks_.advance(5000);
  line(b);  // restarts the timer
  ticks_.advance(10054);
  document_.SendExpiredPacket(source_);
  EXPECT_TRUE(commands().empty());
  ticks_.advance(1);
  document_.SendExpiredPacket(source_);
  EXPECT_EQ(std::vector<std::string>{send("R", a + " " + b)}, commands());
}

TEST_F(Packing, UnpackedTextJoinsOrFlushesThePacket) {
  document_.add("N", "R", "{{$MSGFIELD[2]}}");
  document_.add("O", "Other", "{{$MSGFIELD[2]}}");
  line("one");
  document_.DispatchLine(source_, "N;two");  // same receiver, fits: joined and sent at once
  line("three");
  document_.DispatchLine(source_, "O;four");  // another receiver: the packet goes first
  EXPECT_EQ((std::vector<std::string>{send("R", "one two"), send("R", "three"), send("Other", "four")}), commands());
  EXPECT_FALSE(source_.HasPendingPacket());
}

TEST_F(Packing, PendingPacketOfTemporarySourceIsSent) {
  line("x");
  document_.SendPendingPacket(source_);
  EXPECT_EQ(std::vector<std::string>{send("R", "x")}, commands());
  document_.SendPendingPacket(source_);
  EXPECT_EQ(1u, commands().size());
}

// A receiver template is expanded when the line is dispatched: texts for different receivers
// are never packed together, and a packet sent later still goes to its own receiver.
TEST_F(Packing, PacketKeepsTheReceiverOfItsLines) {
  document_.message(0).Receiver = "{{$MSGFIELD[2]}}";
  document_.message(0).Text = "{{$MSGFIELD[3]}}";
  line("A;one");
  line("A;two");
  line("B;three");
  document_.DispatchLine(source_, "X;C");  // unmatched, but changes $MSGFIELD before the timer ends
  ticks_.advance(20000);
  document_.SendExpiredPacket(source_);
  EXPECT_EQ((std::vector<std::string>{send("A", "one two"), send("B", "three")}), commands());
}

TEST_F(Packing, FailedPacketSendFailsTheLine) {
  line("one");
  document_.paging.reply = "0";
  document_.add("X", "Other");
  EXPECT_FALSE(document_.DispatchLine(source_, "X"));
  EXPECT_EQ(2u, document_.counters().sendErrors);
}

// A document whose every "LOOP" line hands in the next one, as a message whose template executes
// into our own topic "Signal" does: each as the line of a temporary source "DDE" that goes at
// once. Every such line costs a millisecond of the tick source. A chain is cut after 5000 lines,
// so that a dispatch that never gives the window thread back ends all the same and fails.
class SelfFeeding : public TestDocument {
 public:
  SelfFeeding() { add("LOOP", ""); }
  void feed() {
    if (fed_ >= 5000) return;
    ++fed_;
    LineSource temporary("DDE");
    DispatchCountedLine(temporary, "LOOP");
    SendPendingPacket(temporary);
    forgetSource(temporary);
  }
  void OnCountersChanged() override {
    TestDocument::OnCountersChanged();
    if (counters().totalLines == counted_) return;  // a send error, not a line
    counted_ = counters().totalLines;
    ticks_.advance(1);
    std::string line;
    variables().GetValue("$MESSAGE", line);
    if (feeding && line == "LOOP") feed();
  }

  bool feeding = true;
  platform::FakeTickSource ticks_{1000};

 private:
  uint32_t counted_ = 0;
  int fed_ = 0;
};

// Lines that keep handing in lines give the window thread back after a share of work each time,
// and the lines of other sources still take their turn: nothing holds the event loop (signals,
// the window, the periodic check) or the other sources.
TEST(DispatchShare, LinesThatHandInLinesGiveTheWindowThreadBackAndOthersKeepTheirTurn) {
  SelfFeeding document;
  document.add("FIRE", "R");
  document.settings.ShowInMessages = false;
  document.feed();
  EXPECT_TRUE(document.WorkYielded());
  EXPECT_EQ(core::DispatchDocument::kWorkShareMs, document.counters().totalLines);

  // While the share is used up, new lines only queue.
  LineSource com1("COM1");
  document.DispatchCountedLine(com1, "FIRE 1");
  document.DispatchCountedLine(com1, "FIRE 2");
  EXPECT_TRUE(document.paging.commands.empty());
  for (int share = 0; share < 3; ++share) {
    document.ResumeWork();
    EXPECT_TRUE(document.WorkYielded());
  }
  EXPECT_EQ((std::vector<std::string>{core::SendCommand("R", "FIRE 1"), core::SendCommand("R", "FIRE 2")}),
            document.paging.commands);
  // Each temporary source's lane goes in its turn: what waits stays small.
  EXPECT_LE(document.WaitingWork(), 4u);

  document.feeding = false;
  document.ResumeWork();
  EXPECT_FALSE(document.WorkYielded());
  EXPECT_TRUE(document.DispatchIdle());
}

// At the end of the program such lines are worked on for as long as the paging server is waited
// for, then for one last share; how many were left is said in red.
TEST(DispatchShare, TheEndCutsLinesThatKeepHandingInLinesAndSaysHowManyWereLeft) {
  SelfFeeding document;
  document.feed();
  EXPECT_FALSE(document.DrainPaging(100));
  EXPECT_GE(document.counters().totalLines, 100u);
  EXPECT_LT(document.counters().totalLines, 120u);
  const uint32_t drained = document.counters().totalLines;
  document.GiveUpPaging();
  EXPECT_GE(document.counters().totalLines, drained + core::DispatchDocument::kGiveUpShareMs);
  EXPECT_LT(document.counters().totalLines, drained + core::DispatchDocument::kGiveUpShareMs + 20);
  ASSERT_FALSE(document.logLines().empty());
  EXPECT_EQ((LogLine{0x0000FF, "Not dispatched when Kestrova ended: 1 line(s), as its lines kept handing in new ones."}),
            document.logLines().back());
}

// 0 means "no timer"; a deadline that falls on tick 0 must still end.
TEST(LineSource, PackTimerEndingOnTickZeroStillEnds) {
  platform::FakeTickSource ticks(0u - 10055u);
  LineSource source;
  source.StartPackTimer();
  EXPECT_NE(0u, source.packTimer());
  EXPECT_FALSE(source.PackTimerExpired());
  ticks.advance(10056);
  EXPECT_TRUE(source.PackTimerExpired());
  source.ClearPending();
  EXPECT_FALSE(source.PackTimerExpired());
}

}  // namespace
