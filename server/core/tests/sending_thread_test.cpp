// Dispatch with the sending thread: a paging server that does not answer holds the texts behind
// it, never the caller; the log, the colours and the counters come in the order they would
// without the thread.
#include <gtest/gtest.h>

#include <poll.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/dispatch.h"
#include "core/paging_sender.h"
#include "platform/clock.h"
#include "test_document.h"

namespace {

using core::LineSource;
using core_test::LogLine;
using core_test::TestDocument;

using core_test::Gate;
using core_test::GatedSorvane;

class SendingThread : public ::testing::Test {
 protected:
  SendingThread() {
    document_.add("FIRE", "R");
    document_.StartSendingThread([this](std::unique_ptr<core::ISorvane>& sorvane) {
      sorvane = std::make_unique<GatedSorvane>(gate_);
      return platform::S_OK;
    });
  }
  ~SendingThread() override {
    gate_.release();
    document_.DrainPaging(5000);
  }

  Gate gate_;
  TestDocument document_;
};

TEST_F(SendingThread, LinesWaitBehindASendThatWaitsAndComeInOrder) {
  core::LineSource source("COM1");
  EXPECT_FALSE(document_.DispatchCountedLine(source, "FIRE 1"));  // its send waits
  document_.DispatchCountedLine(source, "door open");
  document_.DispatchCountedLine(source, "FIRE FAIL");
  // Only the first line and its text so far: the others wait for its answer.
  EXPECT_EQ((std::vector<LogLine>{{core::kColorMatched, "FIRE 1"}, {core::kColorSentText, "Message to R: FIRE 1"}}),
            document_.logLines());
  EXPECT_EQ(0u, document_.counters().totalLines);
  EXPECT_FALSE(document_.DispatchIdle());

  gate_.release();
  ASSERT_TRUE(document_.DrainPaging(5000));
  EXPECT_EQ((std::vector<std::string>{core::SendCommand("R", "FIRE 1"), core::SendCommand("R", "FIRE FAIL")}),
            gate_.commands);
  EXPECT_EQ((std::vector<LogLine>{{core::kColorMatched, "FIRE 1"},
                                  {core::kColorSentText, "Message to R: FIRE 1"},
                                  {core::kColorUnmatched, "door open"},
                                  {core::kColorMatched, "FIRE FAIL"},
                                  {core::kColorSentText, "Message to R: FIRE FAIL"},
                                  {core::kColorSendError, "ERROR(00000000): The message could not be sent to Sorvane !"}}),
            document_.logLines());
  EXPECT_EQ(3u, document_.counters().totalLines);
  EXPECT_EQ(1u, document_.counters().handledLines);
  EXPECT_EQ(1u, document_.counters().sendErrors);
}

TEST_F(SendingThread, WorkOfASourceThatWentAwayGoesOnWithItsNameAndPacket) {
  document_.message(0).PackMessages = true;
  document_.add("SEND", "S");
  {
    core::LineSource source("COM1");
    document_.DispatchLine(source, "FIRE 1");  // packed
    document_.DispatchLine(source, "SEND 2");  // another receiver: the packet goes, then the text
    document_.DispatchLine(source, "FIRE 3");  // waits behind it
    document_.SendPendingPacket(source);
    document_.forgetSource(source);
  }
  gate_.release();
  ASSERT_TRUE(document_.DrainPaging(5000));
  EXPECT_EQ((std::vector<std::string>{core::SendCommand("R", "FIRE 1"), core::SendCommand("S", "SEND 2"),
                                      core::SendCommand("R", "FIRE 3")}),
            gate_.commands);
  std::string inport;
  document_.variables().GetValue("$INPORT", inport);
  EXPECT_EQ("COM1", inport);
}

// A source that floods does not hold the others back: sources take turns, one piece of work
// each, and every source's own lines keep their order.
TEST_F(SendingThread, AQuietSourcesLineGoesNextWhileAnotherSourceFloods) {
  core::LineSource flood("Flood"), quiet("Quiet");
  for (int n = 1; n <= 50; ++n) document_.DispatchCountedLine(flood, "FIRE " + std::to_string(n));
  document_.DispatchCountedLine(quiet, "FIRE alarm");
  document_.DispatchCountedLine(flood, "FIRE 51");
  document_.DispatchCountedLine(quiet, "FIRE alarm 2");
  EXPECT_EQ(51u, document_.WaitingWork(flood));
  EXPECT_EQ(2u, document_.WaitingWork(quiet));
  EXPECT_EQ(53u, document_.WaitingWork());

  gate_.release();
  ASSERT_TRUE(document_.DrainPaging(5000));
  std::vector<std::string> expected{core::SendCommand("R", "FIRE 1"), core::SendCommand("R", "FIRE alarm"),
                                    core::SendCommand("R", "FIRE 2"), core::SendCommand("R", "FIRE alarm 2")};
  for (int n = 3; n <= 51; ++n) expected.push_back(core::SendCommand("R", "FIRE " + std::to_string(n)));
  EXPECT_EQ(expected, gate_.commands);
  EXPECT_EQ(53u, document_.counters().totalLines);
  EXPECT_EQ(0u, document_.WaitingWork());
}

// A packet whose time is up is sent in its source's turn, also while other sends are out; it
// goes only if its time is still up then (a line before it may have packed more).
TEST_F(SendingThread, APacketWhoseTimeIsUpGoesInItsTurnWhileOtherSourcesSend) {
  platform::FakeTickSource ticks(1000);
  document_.add("PACK", "P").PackMessages = true;
  core::LineSource stream("Stream"), door("Door");
  document_.DispatchCountedLine(door, "PACK 1");    // packed: nothing to send yet
  document_.DispatchCountedLine(stream, "FIRE 1");  // its send waits for the server
  document_.DispatchCountedLine(stream, "FIRE 2");
  ticks.advance(LineSource::kPackTimeMs + 100);
  document_.SendExpiredPacket(door);
  document_.SendExpiredPacket(door);  // queued once
  EXPECT_EQ(1u, document_.WaitingWork(door));
  document_.DispatchCountedLine(stream, "FIRE 3");
  gate_.release();
  ASSERT_TRUE(document_.DrainPaging(5000));
  EXPECT_EQ((std::vector<std::string>{core::SendCommand("R", "FIRE 1"), core::SendCommand("P", "PACK 1"),
                                      core::SendCommand("R", "FIRE 2"), core::SendCommand("R", "FIRE 3")}),
            gate_.commands);

  // Behind a line that packs more and starts the timer again: nothing goes.
  document_.DispatchCountedLine(door, "PACK 4");
  {
    std::lock_guard lock(gate_.mutex);
    gate_.open = false;
  }
  document_.DispatchCountedLine(stream, "FIRE 5");  // waits for the server again
  document_.DispatchCountedLine(door, "PACK 6");
  ticks.advance(LineSource::kPackTimeMs + 100);
  document_.SendExpiredPacket(door);
  gate_.release();
  ASSERT_TRUE(document_.DrainPaging(5000));
  EXPECT_EQ(5u, gate_.commands.size());
  EXPECT_EQ("PACK 4 PACK 6", door.pendingText());
}

// A source handed to its successor (a reload): its waiting work goes first, then the new
// source's, in one turn.
TEST_F(SendingThread, WorkOfAReplacedSourceGoesBeforeItsSuccessors) {
  core::LineSource other("Other"), old("COM1"), successor("COM1");
  document_.DispatchCountedLine(other, "FIRE 0");  // its send waits for the server
  document_.DispatchCountedLine(old, "FIRE 1");
  document_.DispatchCountedLine(successor, "FIRE 2");
  document_.DispatchCountedLine(old, "FIRE 3");
  document_.forgetSource(old, &successor);
  EXPECT_EQ(3u, document_.WaitingWork(successor));
  EXPECT_EQ(0u, document_.WaitingWork(old));
  gate_.release();
  ASSERT_TRUE(document_.DrainPaging(5000));
  EXPECT_EQ((std::vector<std::string>{core::SendCommand("R", "FIRE 0"), core::SendCommand("R", "FIRE 1"),
                                      core::SendCommand("R", "FIRE 3"), core::SendCommand("R", "FIRE 2")}),
            gate_.commands);
}

TEST_F(SendingThread, QueriesAnswerOnTheWindowThreadAfterEverythingQueuedBeforeThem) {
  struct Answer {
    std::string reply;
    uint32_t linesDone;  // lines whose dispatch had finished when the answer came
    std::thread::id thread;
  };
  std::vector<Answer> answers;
  const auto record = [&](platform::HRESULT hr, const std::string& reply) {
    EXPECT_EQ(platform::S_OK, hr);
    answers.push_back({reply, document_.counters().totalLines, std::this_thread::get_id()});
  };
  core::LineSource source("COM1");
  document_.DispatchCountedLine(source, "FIRE 1");  // its send waits for the server
  document_.QueryPagingServer(core::kReceiversQuery, record);
  document_.PostPagingCommand(core::kCheckCommand);
  document_.QueryPagingServer(core::kGroupsQuery, record);
  document_.DeliverPagingResults();
  EXPECT_TRUE(answers.empty()) << "the server has not answered: nobody waited for it";
  document_.DispatchCountedLine(source, "door open");  // the window thread goes on with its lines

  gate_.reply = "Smith[1]";
  gate_.release();
  ASSERT_TRUE(document_.DrainPaging(5000));
  EXPECT_EQ((std::vector<std::string>{core::SendCommand("R", "FIRE 1"), core::kReceiversQuery, core::kCheckCommand,
                                      core::kGroupsQuery}),
            gate_.commands);
  ASSERT_EQ(2u, answers.size());
  for (const Answer& answer : answers) {
    EXPECT_EQ("Smith[1]", answer.reply);
    EXPECT_EQ(std::this_thread::get_id(), answer.thread);
    EXPECT_GE(answer.linesDone, 1u) << "the answer to the send came first";
  }
}

TEST(QueryPagingServer, AFailureReachesTheCallerWithItsResultWithAndWithoutTheThread) {
  for (const bool threaded : {false, true}) {
    TestDocument document;
    document.paging.createResult = platform::HRESULT(0x80040154);  // no paging server registered
    if (threaded) document.StartSendingThread(document.pagingServer());
    std::vector<platform::HRESULT> results;
    document.QueryPagingServer(core::kReceiversQuery, [&](platform::HRESULT hr, const std::string& reply) {
      results.push_back(hr);
      EXPECT_EQ("", reply);
    });
    document.PostPagingCommand(core::kCheckCommand);  // nobody reads this one's failure
    ASSERT_TRUE(document.DrainPaging(5000));
    EXPECT_EQ((std::vector<platform::HRESULT>{platform::HRESULT(0x80040154)}), results) << threaded;
  }
}

// The end of the program with a paging server that never answers: what it holds and what waits
// behind it is logged and counted as failed, and nothing more goes to it. The text the server
// holds is said to be unanswered, as the server may still deliver it; the others were not sent.
// The gate lives as long as the sending thread that is left waiting on it.
class SharedGateSorvane : public core::ISorvane {
 public:
  explicit SharedGateSorvane(std::shared_ptr<Gate> gate) : gate_(std::move(gate)), sorvane_(*gate_) {}
  platform::HRESULT Execute(const std::string& command, std::string& reply) override {
    return sorvane_.Execute(command, reply);
  }

 private:
  std::shared_ptr<Gate> gate_;
  GatedSorvane sorvane_;
};

TEST(SendingThreadAtTheEnd, TextsLeftByAHungServerAreLoggedAsUnansweredOrNotSent) {
  auto gate = std::make_shared<Gate>();
  {
    TestDocument document;
    document.add("FIRE", "R");
    document.StartSendingThread([gate](std::unique_ptr<core::ISorvane>& sorvane) {
      sorvane = std::make_unique<SharedGateSorvane>(gate);
      return platform::S_OK;
    });
    core::LineSource source("COM1");
    document.DispatchCountedLine(source, "FIRE 1");  // held by the server
    document.DispatchCountedLine(source, "door open");
    document.DispatchCountedLine(source, "FIRE 2");
    ASSERT_TRUE(gate->waitUntilHeld(1));
    EXPECT_FALSE(document.DrainPaging(0));
    document.GiveUpPaging();
    EXPECT_FALSE(document.DispatchCountedLine(source, "FIRE 3"));  // fails at once, goes nowhere
    const std::string unanswered = "ERROR(8001011F): Sorvane has not answered in time; the message may still be delivered !";
    const std::string failed = "ERROR(80004004): The message could not be sent to Sorvane !";
    EXPECT_EQ((std::vector<LogLine>{{core::kColorMatched, "FIRE 1"},
                                    {core::kColorSentText, "Message to R: FIRE 1"},
                                    {core::kColorSendError, unanswered},
                                    {core::kColorUnmatched, "door open"},
                                    {core::kColorMatched, "FIRE 2"},
                                    {core::kColorSentText, "Message to R: FIRE 2"},
                                    {core::kColorSendError, failed},
                                    {core::kColorMatched, "FIRE 3"},
                                    {core::kColorSentText, "Message to R: FIRE 3"},
                                    {core::kColorSendError, failed}}),
              document.logLines());
    EXPECT_EQ(4u, document.counters().totalLines);
    EXPECT_EQ(0u, document.counters().handledLines);
    EXPECT_EQ(3u, document.counters().sendErrors);
    EXPECT_TRUE(document.DispatchIdle());
  }
  gate->release();
  std::lock_guard lock(gate->mutex);
  EXPECT_TRUE(gate->commands.empty() || gate->commands == std::vector<std::string>{core::SendCommand("R", "FIRE 1")});
}

// A server that holds a command past the silence time is said once, however many commands it
// holds, and once more when it answers again, before that answer's completion. Nothing is said
// while it answers in time.
TEST(PagingSender, SaysOnceThatTheServerIsSilentAndOnceThatItAnswersAgain) {
  Gate gate;
  core::PagingSender sender(
      [&gate](std::unique_ptr<core::ISorvane>& sorvane) {
        sorvane = std::make_unique<GatedSorvane>(gate);
        return platform::S_OK;
      },
      platform::kCallTimeoutMs, 50);
  std::vector<std::string> events;
  sender.setSilenceNotice([&](bool silent) { events.push_back(silent ? "silent" : "answers"); });
  const auto post = [&](const std::string& command) {
    sender.post(command, [&events, command](platform::HRESULT, const std::string&) { events.push_back(command); });
  };
  const auto deliverWhenReady = [&] {
    pollfd ready{sender.notifyFd(), POLLIN, 0};
    if (::poll(&ready, 1, 5000) == 1) sender.deliver();
  };
  post("a");
  post("b");
  ASSERT_TRUE(gate.waitUntilHeld(1));
  deliverWhenReady();  // the silence time has passed
  EXPECT_EQ(events, std::vector<std::string>{"silent"});
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  sender.deliver();
  EXPECT_EQ(events, std::vector<std::string>{"silent"});  // once
  gate.release();
  while (events.size() < 4 && sender.waitForResult(5000)) sender.deliver();
  EXPECT_EQ(events, (std::vector<std::string>{"silent", "answers", "a", "b"}));
  post("c");  // answered in time: nothing more is said
  while (events.size() < 5 && sender.waitForResult(5000)) sender.deliver();
  std::this_thread::sleep_for(std::chrono::milliseconds(120));
  sender.deliver();
  EXPECT_EQ(events, (std::vector<std::string>{"silent", "answers", "a", "b", "c"}));
}

// Given up at the end: what has finished completes as it came, the command the server holds as
// unanswered (it may still run it), the commands never begun as not sent.
TEST(PagingSender, AbandonedCommandsEndAsUnansweredOrNotSent) {
  auto gate = std::make_shared<Gate>();
  std::vector<platform::HRESULT> results;
  {
    core::PagingSender sender([gate](std::unique_ptr<core::ISorvane>& sorvane) {
      sorvane = std::make_unique<SharedGateSorvane>(gate);
      return platform::S_OK;
    });
    for (int i = 0; i < 3; ++i) {
      sender.post("cmd", [&results](platform::HRESULT hr, const std::string&) { results.push_back(hr); });
    }
    ASSERT_TRUE(gate->waitUntilHeld(1));
    sender.abandon();
    EXPECT_TRUE(sender.idle());
  }
  EXPECT_EQ(results, (std::vector<platform::HRESULT>{platform::RPC_E_TIMEOUT, core::kPagingNotSent, core::kPagingNotSent}));
  gate->release();
}

TEST(PagingSender, DeliversResultsInOrderOnlyWhenAsked) {
  Gate gate;
  gate.release();
  core::PagingSender sender([&gate](std::unique_ptr<core::ISorvane>& sorvane) {
    sorvane = std::make_unique<GatedSorvane>(gate);
    return platform::S_OK;
  });
  std::vector<std::string> replies;
  for (const char* command : {"a", "FAIL", "c"})
    sender.post(command, [&replies](platform::HRESULT, const std::string& reply) { replies.push_back(reply); });
  size_t delivered = 0;
  while (delivered < 3 && sender.waitForResult(5000)) delivered += sender.deliver();
  EXPECT_EQ((std::vector<std::string>{"1", "0", "1"}), replies);
  EXPECT_TRUE(sender.idle());
}

}  // namespace
