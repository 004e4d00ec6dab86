#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/dispatch.h"
#include "expr/data_value_storage.h"
#include "foundation/stream_doc.h"
#include "res/server_strings.h"
#include "setup/message_editor.h"
#include "sorvane/stand_in.h"
#include "sorvane/testing/stand_in_process.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

TEST(JournalLine, EscapesControlBytesAndWritesUtf8) {
  struct Case {
    std::string command;
    std::string line;
  };
  // The last case shows cp1252 turned into UTF-8: 0xFC, 0xDF and 0x80 become ü, ß and the three
  // bytes of the euro sign.
  const Case cases[] = {
      {"[send(*|R|text|||||)]", "[send(*|R|text|||||)]"},
      {"a\\b\r\n\tc", "a\\\\b\\r\\n\\tc"},
      {std::string("\x01\x1B\x7F\0", 4), "\\x01\\x1B\\x7F\\x00"},
      {"Gr\xFC\xDF\x80", "Gr\xC3\xBC\xC3\x9F\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.line, sorvane::JournalLine(c.command));
}

class StandInTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep the folders of parallel runs and of separate tests
    // apart.
    folder_ = fs::temp_directory_path() / ("sorvane-" + std::to_string(::getpid()) + "-" +
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::create_directories(folder_);
    // The spaces around '=' for Schulz make the expected reply Schulz[0172] depend on the profile
    // read trimming them.
    std::ofstream(folder_ / "sorvane.cfg") << "[Receivers]\nMeier=0171 2345678\nSchulz = 0172\n"
                                              "[Groups]\nService=Meier,Schulz\n";
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::vector<std::string> journal() const {
    std::ifstream in(folder_ / "journal.txt");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path folder_;
};

TEST_F(StandInTest, AnswersEveryCommandAndJournalsIt) {
  sorvane::StandIn server({(folder_ / "journal.txt").string(), "1", (folder_ / "sorvane.cfg").string()});
  struct Case {
    const char* command;
    const char* reply;
  };
  const Case cases[] = {
      {"[send(*|0171|Fire|||||)]", "1"},
      {"[check(Kestrova)]", "1"},
      {"[setup(E)]", "1"},
      {"[GetValue(Setup.Receivers)]", "Meier[0171 2345678]|Schulz[0172]"},
      {"[GetValue(Setup.Groups)]", "Service[Meier,Schulz]"},
      {"[unknown]", "0"},
  };
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    std::string reply;
    EXPECT_EQ(platform::S_OK, server.Execute(c.command, reply));
    EXPECT_EQ(c.reply, reply) << c.command;
    expected.push_back(c.command);
  }
  // The journal holds each command once, in call order, unchanged since none has control bytes.
  EXPECT_EQ(expected, journal());
}

// ---- The real program, started on demand through COM ----

using sorvane::testing::runProgram;

void stopServer() { EXPECT_TRUE(sorvane::testing::stopStandIn()); }

class Gateway : public core::DispatchDocument {
 public:
  Gateway() : log_(100, foundation::CStreamDoc::kMaxColumns) { res::loadServerStrings(strings_); }
  const core::CMessageArray& messages() const override { return messages_; }
  expr::CDataValueStorage& variables() override { return variables_; }
  foundation::CStreamDoc& logDocument() override { return log_; }
  const core::DispatchSettings& dispatchSettings() const override { return settings_; }
  std::string LoadString(uint32_t id) const override { return strings_.load(id); }

  core::CMessageArray messages_;
  std::string lastLogLine() const { return log_.GetDisplayLineText(log_.GetLastLine() - 1); }

 private:
  platform::StringTable strings_;
  expr::CDataValueStorage variables_;
  foundation::CStreamDoc log_;
  core::DispatchSettings settings_;
};

class SorvaneProgram : public StandInTest {
 protected:
  // The variables are set before any registration, so the registry file and the namespace prefix
  // belong to this test alone.
  void SetUp() override {
    StandInTest::SetUp();
    ::setenv("QUILLANE_REGISTRY", (folder_ / "registry.cfg").c_str(), 1);
    ::setenv("QUILLANE_NS", (folder_.filename().string() + "/").c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("QUILLANE_REGISTRY");
    ::unsetenv("QUILLANE_NS");
    StandInTest::TearDown();
  }
  // Returns the exit code of the program run with --register; the reply passed here is what the
  // server answers to sends.
  int registerServer(const std::string& reply) {
    return runProgram({SORVANE_PROGRAM, "--register", "--journal", (folder_ / "journal.txt").string(), "--config",
                (folder_ / "sorvane.cfg").string(), "--reply", reply});
  }
};

TEST_F(SorvaneProgram, ReceivesDispatchedLinesThroughCom) {
  ASSERT_EQ(0, registerServer("1"));
  Gateway gateway;
  core::CMessage fire;
  fire.LeftTrigger = "FIRE ??";
  fire.MidTrigger[0] = "HALL";
  fire.CaseSensitive = false;
  fire.Receiver = "0171234567";
  fire.Text = "Fire alarm {{$MSGFIELD[2]}} from {{$INPORT}}";
  fire.CompileTriggers();
  gateway.messages_.push_back(fire);
  core::LineSource source("Alarm");

  EXPECT_TRUE(gateway.DispatchLine(source, "fire 12;Hall 3;smoke"));
  // The text goes out as cp1252, so the journal shows UTF-8; the tab is escaped as \t while '|'
  // stays as written.
  EXPECT_TRUE(gateway.SendToPagingServer("sms:0171", "Gr\xFC\xDF|\tx"));
  setup::ReceiverChoices choices;  // the message editor's list, filled from the real replies
  setup::ReceiverListQuery query(gateway.pagingQuery(), [&choices](const std::string& reply) { choices.AddFromReply(reply); });
  query.Start();
  // The receivers query and then the groups query fill the list, so the group follows both
  // receivers.
  EXPECT_EQ((std::vector<std::string>{"Meier", "Schulz", "Service"}), choices.items());
  EXPECT_EQ(0u, gateway.counters().sendErrors);
  EXPECT_EQ((std::vector<std::string>{"[send(*|0171234567|Fire alarm Hall 3 from Alarm|||||)]",
                                      "[send(S|sms:0171|Gr\xC3\xBC\xC3\x9F|\\tx|||||)]", "[GetValue(Setup.Receivers)]",
                                      "[GetValue(Setup.Groups)]"}),
            journal());
  stopServer();

  // A server that refuses sends: the send fails with result 0 and is counted.
  ASSERT_EQ(0, registerServer("0"));
  EXPECT_FALSE(gateway.SendToPagingServer("R", "text"));
  // The logged code is 00000000 because the call itself succeeded; the failure comes only from the
  // "0" reply.
  EXPECT_EQ("ERROR(00000000): The message could not be sent to Sorvane !", gateway.lastLogLine());
  EXPECT_EQ(1u, gateway.counters().sendErrors);
  stopServer();

  // Once unregistered, the class cannot be created, and the logged code is 80040154, COM's
  // class-not-registered result.
  ASSERT_EQ(0, runProgram({SORVANE_PROGRAM, "--unregister"}));
  EXPECT_FALSE(gateway.SendToPagingServer("R", "text"));
  EXPECT_EQ("ERROR(80040154): The message could not be sent to Sorvane !", gateway.lastLogLine());
}

}  // namespace
