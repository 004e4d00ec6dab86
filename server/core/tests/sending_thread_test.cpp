// Dispatch with the sending thread: a paging server that does not answer holds the texts behind
// it, never the caller; the log, the colours and the counters come in the order they would
// without the thread.
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "core/dispatch.h"
#include "core/paging_sender.h"
#include "test_document.h"

namespace {

using core_test::LogLine;
using core_test::TestDocument;

// A paging server whose every answer waits until the test opens the gate.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened;
  bool open = false;
  std::vector<std::string> commands;
  std::string reply = "1";

  void release() {
    std::lock_guard lock(mutex);
    open = true;
    opened.notify_all();
  }
};

class GatedSorvane : public core::ISorvane {
 public:
  explicit GatedSorvane(Gate& gate) : gate_(gate) {}
  platform::HRESULT Execute(const std::string& command, std::string& reply) override {
    std::unique_lock lock(gate_.mutex);
    gate_.opened.wait(lock, [this] { return gate_.open; });
    gate_.commands.push_back(command);
    reply = command.find("FAIL") != std::string::npos ? "0" : gate_.reply;
    return platform::S_OK;
  }

 private:
  Gate& gate_;
};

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
