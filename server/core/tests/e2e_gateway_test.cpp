// The gateway end to end, without a window: a configuration file, serial sources on
// pseudo-terminals mapped through $QUILLANE_PORTS, the document's polls, and the paging server:
// the real stand-in program through COM where paging is the point, else a recording one.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <thread>

#include "foundation/profile.h"
#include "kestrova_doc_fixture.h"
#include "platform/clock.h"
#include "platform/pseudo_terminal.h"
#include "platform/string_table.h"
#include "platform/text.h"
#include "sorvane/testing/stand_in_process.h"

extern char** environ;

namespace {

using core::CKestrovaDoc;
using core_test::LogLine;

constexpr char kAck = 0x06;
constexpr char kNak = 0x15;

class Gateway : public core_test::DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    ::setenv("QUILLANE_PORTS", path("ports.cfg").c_str(), 1);
    ::setenv("QUILLANE_REGISTRY", path("registry.cfg").c_str(), 1);
    ::setenv("QUILLANE_NS", (folder_.filename().string() + "/").c_str(), 1);
  }
  void TearDown() override {
    if (pagingServerRegistered_) sorvane::testing::stopStandIn();
    ::unsetenv("QUILLANE_PORTS");
    ::unsetenv("QUILLANE_REGISTRY");
    ::unsetenv("QUILLANE_NS");
    DocumentTest::TearDown();
  }

  // COMn is the slave end of the pseudo-terminal.
  void mapPort(int n, const std::string& device) {
    CProfile(path("ports.cfg").c_str()).WriteString("Ports", ("COM" + std::to_string(n)).c_str(), device.c_str(), nullptr);
  }
  void registerPagingServer() {
    ASSERT_EQ(0, sorvane::testing::runProgram({SORVANE_PROGRAM, "--register", "--journal", path("journal.txt"), "--config", path("none.cfg")}));
    pagingServerRegistered_ = true;
  }
  std::vector<std::string> journal() const {
    std::ifstream in(path("journal.txt"));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  std::string fileText(const std::string& name) const {
    std::ifstream in(path(name), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Runs the source poll every 100 ms of the tick source until `done` or 5 s of real time: the
  // bytes of a pseudo-terminal arrive when the kernel passes them on.
  template <typename Done>
  bool pollSourcesUntil(CKestrovaDoc& document, Done done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      ticks_.advance(100);
      document.PollSources();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
  }
  // Runs the frame-protocol poll until the far end received a byte; that byte, or "" after 5 s.
  std::string pollProtocolUntilAnswer(CKestrovaDoc& document, platform::PseudoTerminal& far) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
      document.PollProtocolPorts();
      const std::string answer = far.receive(1, 5);
      if (!answer.empty()) return answer;
    }
    return {};
  }

  platform::FakeTickSource ticks_{1000};
  bool pagingServerRegistered_ = false;
};

TEST_F(Gateway, SerialLineBecomesPagingCommandAndRawCopy) {
  platform::PseudoTerminal alarmPanel;
  mapPort(1, alarmPanel.slavePath());
  registerPagingServer();
  writeConfig("[Settings]\nAutoActivate=1\n"
              "[Message1]\nName=Fire\nLeftTrigger=FIRE ??\nMidTrigger1=HALL\nCaseSensitive=0\nReceiver=0171234567\n"
              "Text=Fire alarm {{$MSGFIELD[2]}} from {{$INPORT}}\n"
              "[InSource1]\nSource=1\nName=Alarm\nPort=0\nOutId=7\n"
              "[OutDest1]\nId=7\nDest=2\nName=Copy\nFile=" + path("copy.txt") + "\n");
  CKestrovaDoc document(core::ConfigFiles{configFile(), configFile(), {}}, prompt_);  // pages through COM
  document.OnNewDocument();
  ASSERT_TRUE(document.settings().AutoActivate);
  ASSERT_TRUE(document.Activate()) << (prompt_.shown.empty() ? "" : prompt_.shown[0]);

  alarmPanel.send("fire 12;Hall 3;smoke\r\n");
  ASSERT_TRUE(pollSourcesUntil(document, [&] { return document.counters().totalLines >= 1; }));

  EXPECT_EQ((std::vector<std::string>{"[check(Kestrova)]", "[send(*|0171234567|Fire alarm Hall 3 from Alarm|||||)]"}),
            journal());
  EXPECT_EQ("fire 12;Hall 3;smoke\r\n", fileText("copy.txt"));
  EXPECT_EQ(1u, document.counters().handledLines);
  EXPECT_EQ(0u, document.counters().sendErrors);
  EXPECT_EQ((std::vector<LogLine>{{core::kColorMatched, "fire 12;Hall 3;smoke"},
                                  {core::kColorSentText, "Message to 0171234567: Fire alarm Hall 3 from Alarm"}}),
            logLines(document));
  EXPECT_TRUE(prompt_.shown.empty());
}

// A serial device cannot be made to wait: while the paging server holds the lines, the source is
// read beyond its share (and nothing says it is held back, as it is not), while a file source
// beside it is held back at its share. Once the server answers, every line is paged once, in order.
TEST_F(Gateway, ASerialSourceIsReadBeyondItsShareWhileThePagingServerHolds) {
  platform::PseudoTerminal printer;
  mapPort(1, printer.slavePath());
  const std::string flood = path("flood.log");
  writeConfig("[Settings]\nLanguage=1\nShowSentMessages=0\nShowInMessages=0\n"
              "[Message1]\nName=Fire\nLeftTrigger=FIRE\nReceiver=R\nText={{$INPORT}} {{$MESSAGE}}\n"
              "[InSource1]\nSource=1\nName=Line\nPort=0\nOutId=1\n"
              "[InSource2]\nSource=2\nName=File\nFile=" + flood + "\n"
              "[OutDest1]\nId=1\nDest=2\nName=Copy\nFileMode=0\nFile=" + path("copy.txt") + "\n");
  auto document = readDocument();
  ASSERT_TRUE(document->Activate()) << (prompt_.shown.empty() ? "" : prompt_.shown[0]);
  core_test::Gate gate;
  document->StartSendingThread([&gate](std::unique_ptr<core::ISorvane>& sorvane) {
    sorvane = std::make_unique<core_test::GatedSorvane>(gate);
    return platform::S_OK;
  });
  const int share = static_cast<int>(document->WaitingShare());
  {
    std::ofstream out(flood);
    for (int n = 1; n <= share + 100; ++n) out << "FIRE " << n << "\n";
  }
  const int total = share + 2000;
  std::string bytes;
  for (int n = 1; n <= total; ++n) bytes += "FIRE " + std::to_string(n) + "\r\n";
  for (size_t at = 0; at < bytes.size(); at += 4096) {
    printer.send(bytes.substr(at, 4096));
    const size_t sent = std::min(bytes.size(), at + 4096);
    ASSERT_TRUE(pollSourcesUntil(*document, [&] { return fileText("copy.txt").size() == sent; })) << "read " << at;
  }
  const core::CInPort& line = *document->sources()[0];
  const core::CInPort& file = *document->sources()[1];
  ASSERT_TRUE(pollSourcesUntil(*document, [&] {
    return document->WaitingWork(line) == static_cast<size_t>(share) && document->WaitingWork(file) == static_cast<size_t>(share);
  }));
  ticks_.advance(100);
  document->PollSources();  // the file source finds its share waiting: it is held back
  EXPECT_GT(line.keptBytes(), 0u);
  std::string red;
  for (const LogLine& logged : logLines(*document)) red += logged.first == 0x0000FF ? logged.second : "";
  EXPECT_NE(red.find("Message source \"File\" floods"), std::string::npos) << red;
  EXPECT_EQ(red.find("\"Line\""), std::string::npos) << red;

  gate.release();
  const auto paged = [&] {
    std::lock_guard lock(gate.mutex);
    return gate.commands;
  };
  for (int i = 0; i < 2000 && paged().size() < static_cast<size_t>(total + share + 100); ++i) {
    ASSERT_TRUE(document->DrainPaging(5000));
    ticks_.advance(100);
    document->PollSources();
  }
  std::vector<std::string> fromLine;
  for (const std::string& command : paged())
    if (command.rfind("[send(*|R|Line ", 0) == 0) fromLine.push_back(command);
  ASSERT_EQ(static_cast<size_t>(total), fromLine.size());
  for (int n = 1; n <= total; ++n) ASSERT_EQ("[send(*|R|Line FIRE " + std::to_string(n) + "|||||)]", fromLine[n - 1]);
  EXPECT_EQ(static_cast<size_t>(total + share + 100), paged().size());
}

// A Siedle frame: STX, A, F, B, the data, the checksum that makes the sum 0, ETX. Event 0x0402
// with P = 01 and S = 01 is a fire alarm raised.
std::string siedleFireAlarm() {
  const std::string body("\x01\x4A\x02\x12\x34\x56\x65\x43\x21\x04\x02\x00\x01\x01\x00\x00\x00", 17);
  uint8_t sum = 0;
  for (char byte : body) sum = static_cast<uint8_t>(sum + static_cast<uint8_t>(byte));
  const char checksum = static_cast<char>(0x100 - sum);
  return "\x02" + body + checksum + "\x03";
}

TEST_F(Gateway, IntercomFramesAreAnsweredAndSiedleTextIsPaged) {
  platform::PseudoTerminal siedleBus, ilperBus;
  mapPort(2, siedleBus.slavePath());
  mapPort(3, ilperBus.slavePath());
  writeConfig("[Message1]\nName=Door\nLeftTrigger=Z=\nReceiver=porter\n"
              "[InSource1]\nSource=1\nName=Siedle\nPort=1\nProtocol=1\n"
              "[InSource2]\nSource=1\nName=Ilper\nPort=2\nProtocol=2\n");
  auto document = readDocument();
  ASSERT_TRUE(document->Activate()) << (prompt_.shown.empty() ? "" : prompt_.shown[0]);
  paging_.commands.clear();

  siedleBus.send(siedleFireAlarm());
  EXPECT_EQ(std::string(1, kAck), pollProtocolUntilAnswer(*document, siedleBus));
  ASSERT_TRUE(pollSourcesUntil(*document, [&] { return !paging_.commands.empty(); }));
  EXPECT_EQ((std::vector<std::string>{"[send(*|porter|Z=123456:Q=654321:Feueralarm aktiviert|||||)]"}),
            paging_.commands);

  // Five fields whose CRC-16 does not match: refused, nothing becomes a line.
  ilperBus.send(std::string("\x02" "1\x1E" "65000000\x1E" "3\x1E" "4\x1E" "5\x03\x00\x00", 20));
  EXPECT_EQ(std::string(1, kNak), pollProtocolUntilAnswer(*document, ilperBus));
  ticks_.advance(100);
  document->PollSources();
  EXPECT_EQ(1u, document->counters().totalLines);
}

TEST_F(Gateway, MissingDeviceFailsActivationAndClearsAutoActivate) {
  platform::PseudoTerminal panel;
  mapPort(1, panel.slavePath());
  mapPort(6, path("no-such-device"));
  writeConfig("[Settings]\nAutoActivate=1\n"
              "[InSource1]\nSource=1\nName=Panel\nPort=0\n"
              "[InSource2]\nSource=1\nName=Alarm\nPort=5\n");
  auto document = readDocument();
  EXPECT_FALSE(document->Activate());
  EXPECT_FALSE(document->IsActive());

  // Both say which device COM6 is, and where that comes from.
  const std::string device =
      "COM6 is the device " + path("no-such-device") + " (set in the ports file " + path("ports.cfg") + ").";
  EXPECT_EQ((std::vector<std::string>{"The currently selected port as message source (COM6) could not be opened.\n"
                                      "The port is not available\n" + device}),
            prompt_.shown);
  std::string log;  // one line, wider than the log
  for (const auto& [colour, text] : logLines(*document)) {
    EXPECT_EQ(0x0000FF, colour);
    log += text;
  }
  EXPECT_EQ("Could not open message source \"Alarm=Port COM6: 9600 baud\": The port is not available, " + device, log);
  EXPECT_EQ(0, document->settings().AutoActivate);
  EXPECT_EQ("0", CProfile(configFile().c_str()).GetString("Settings", "AutoActivate", "<missing>"));
  EXPECT_TRUE(paging_.commands.empty());  // no check command

  // The file is read again at the next check, and the port opened first was closed again.
  EXPECT_TRUE(document->ConfigChanged());
  platform::PseudoTerminal alarm;
  mapPort(6, alarm.slavePath());
  document->ReloadIfChanged();
  EXPECT_TRUE(document->Activate());
}

// A setting the port would round fails the activation as before, but the box and the red line
// say which setting, what was asked and what the port would use, in the program's language.
TEST_F(Gateway, ARoundedSettingSaysWhatThePortWouldUse) {
  platform::PseudoTerminal alarm;
  mapPort(1, alarm.slavePath());
  writeConfig("[Settings]\nAutoActivate=1\n[InSource1]\nSource=1\nName=Alarm\nPort=0\nBaud=56000\nMode=0\n");
  const struct {
    platform::StringTable::LanguageId language;
    const char* box;
    const char* line;
  } cases[] = {
      {platform::StringTable::kEnglish,
       "The currently selected port as message source (COM1) could not be opened.\n"
       "baud 56000 is not possible; the port would use 57600",
       "Could not open message source \"Alarm=Port COM1: 56000 baud\": "
       "baud 56000 is not possible; the port would use 57600"},
      {platform::StringTable::kGerman,
       "Der gewählte Port als Meldungsquelle (COM1) konnte nicht geöffnet werden.\n"
       "Baudrate 56000 ist nicht möglich; der Port würde 57600 verwenden",
       "Die Meldungsquelle \"Alarm=Port COM1: 56000 baud\" konnte nicht geöffnet werden: "
       "Baudrate 56000 ist nicht möglich; der Port würde 57600 verwenden"},
      {platform::StringTable::kFrench,
       "Le port choisi comme source de messages (COM1) n’a pas pu être ouvert.\n"
       "le débit de 56000 bauds n’est pas possible ; le port utiliserait 57600",
       "Impossible d’ouvrir la source de messages \"Alarm=Port COM1: 56000 baud\" : "
       "le débit de 56000 bauds n’est pas possible ; le port utiliserait 57600"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    platform::strings().setLanguage(c.language);
    prompt_.shown.clear();
    auto document = readDocument();
    EXPECT_FALSE(document->Activate());
    EXPECT_EQ(std::vector<std::string>{platform::utf8ToCp1252(c.box)}, prompt_.shown);
    // One red line, wrapped where it is wider than the log.
    std::string red;
    for (const LogLine& line : logLines(*document)) {
      EXPECT_EQ(0x0000FF, line.first);
      red += line.second;
    }
    EXPECT_EQ(platform::utf8ToCp1252(c.line), red);
    // The port opened with its corrections is closed again: the next try meets no port in use.
    EXPECT_FALSE(document->Activate());
    EXPECT_EQ(2u, prompt_.shown.size());
    EXPECT_EQ(prompt_.shown[0], prompt_.shown[1]);
  }
  platform::strings().setLanguage(platform::StringTable::kEnglish);
}

TEST_F(Gateway, ChangedConfigurationIsReadAgain) {
  platform::PseudoTerminal panel;
  mapPort(1, panel.slavePath());
  writeConfig("[Message1]\nName=Fire\nLeftTrigger=FIRE\nReceiver=0171\n"
              "[InSource1]\nSource=1\nName=Panel\nPort=0\n");
  auto document = readDocument();
  ASSERT_TRUE(document->Activate());
  document->ReloadIfChanged();  // nothing changed
  EXPECT_EQ(1u, document->messages().size());

  // Another program (the activation tool) switches the message off and adds one.
  CProfile editor(configFile().c_str());
  editor.WriteString("Message1", "Active", "0", nullptr);
  editor.WriteString("Message2", "Name", "Gas", nullptr);
  editor.WriteString("Message2", "LeftTrigger", "GAS", nullptr);
  editor.WriteString("Message2", "Receiver", "0172", nullptr);
  document->ReloadIfChanged();
  ASSERT_EQ(2u, document->messages().size());
  EXPECT_FALSE(document->messages()[0].Active);
  EXPECT_TRUE(document->IsActive());

  paging_.commands.clear();
  panel.send("FIRE 1\nGAS 2\n");
  ASSERT_TRUE(pollSourcesUntil(*document, [&] { return document->counters().totalLines >= 2; }));
  EXPECT_EQ((std::vector<std::string>{"[send(*|0172|GAS 2|||||)]"}), paging_.commands);
}

// The ISDN control reports a call through the document's entry; the stand-in paging server
// gets the line of the source "ISDN".
TEST_F(Gateway, AnIsdnCallIsPagedAsALineOfTheSourceIsdn) {
  registerPagingServer();
  writeConfig("[Settings]\nLanguage=1\n[Message1]\nName=Call\nMidTrigger1=-21\nReceiver=porter\n"
              "Text=Call {{$INPORT}} {{$MESSAGE}}\n");
  CKestrovaDoc document(core::ConfigFiles{configFile(), configFile(), {}}, prompt_);  // pages through COM
  document.OnNewDocument();
  document.OnIsdnCall("0301234567-21");  // inactive: nothing
  ASSERT_TRUE(document.Activate());
  document.OnIsdnCall("0301234567-21");
  EXPECT_EQ((std::vector<std::string>{"[check(Kestrova)]", "[send(*|porter|Call ISDN 0301234567-21|||||)]"}), journal());
  EXPECT_EQ((std::vector<LogLine>{{core::kColorMatched, "0301234567-21"},
                                  {core::kColorSentText, "Message to porter: Call ISDN 0301234567-21"}}),
            logLines(document));
  EXPECT_EQ(0u, document.counters().totalLines);
}

}  // namespace
