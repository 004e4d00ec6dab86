// The sources that are not serial ports, through the document: files, socket blocks, the mail
// queue, DDE and ISDN events, and a mailbox whose mail does not arrive whole.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "core/kestrova_smtp.h"
#include "core/mail_queue.h"
#include "kestrova_doc_fixture.h"
#include "mail/mail_message.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace {

using core::CInPort;
using core::MailLine;
using core::MailSettings;
using core_test::LogLine;

class Sources : public core_test::DocumentTest {
 protected:
  // Active, with one message that pages every line holding FIRE as "<source> <line>".
  std::unique_ptr<core::CKestrovaDoc> activeDocument(const std::string& sources, const std::string& extra = "") {
    writeConfig("[Settings]\nLanguage=1\n" + extra +
                "[Message1]\nName=Fire\nMidTrigger1=FIRE\nReceiver=R\nText={{$INPORT}} {{$MESSAGE}}\n" + sources);
    auto document = readDocument();
    EXPECT_TRUE(document->Activate()) << (prompt_.shown.empty() ? "" : prompt_.shown[0]);
    return document;
  }
  std::vector<std::string> sends() const {
    std::vector<std::string> found;
    for (const std::string& command : paging_.commands)
      if (command.rfind("[send(", 0) == 0) found.push_back(command);
    return found;
  }
  // Timers end 55 ms after their time (the resolution of the timer family): 160 ms is one poll.
  void poll(core::CKestrovaDoc& document, uint32_t ms = 160) {
    ticks_.advance(ms);
    document.PollSources();
  }
  static std::string send(const std::string& text) { return "[send(*|R|" + text + "|||||)]"; }

  platform::FakeTickSource ticks_{5000};
};

CMailMessage mail(const std::string& subject, const std::string& body) {
  CMailMessage m;
  m.from = "plant@site";
  m.AddRecipient("duty@site");
  m.AddRecipient("boss@site");
  m.subject = subject;
  m.body = body;
  return m;
}

TEST(MailToLines, FollowsTheMailSettings) {
  const CMailMessage m = mail("FIRE 1", "a\r\n\r\n\"b\r\nc\"\r\nd  ");
  const struct {
    MailSettings settings;
    std::vector<std::string> lines;
  } cases[] = {
      // Subject, then every body line; empty lines kept, a quoted CR LF does not split.
      {{true, true, false, false, false}, {"FIRE 1", "a", "", "b\r\nc", "d  "}},
      // Packed: CR LF become blanks, the end is trimmed and gets a CR LF.
      {{false, true, true, false, false}, {"a  \"b c\" d\r\n"}},
      // Sender and recipient in front of the subject; without the subject, of the first body line.
      {{true, false, false, true, true}, {"[FROM:plant@site][TO:duty@site]FIRE 1"}},
      {{false, true, false, true, false}, {"[FROM:plant@site]a", "", "b\r\nc", "d  "}},
      {{false, false, false, false, false}, {}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> lines;
    for (const MailLine& line : core::MailToLines(m, c.settings)) {
      lines.push_back(line.line);
      EXPECT_EQ("plant@site", line.from);
      EXPECT_EQ("duty@site", line.to);
      EXPECT_EQ("FIRE 1", line.subject);
    }
    EXPECT_EQ(c.lines, lines);
  }
}

TEST_F(Sources, FileIsReadEmptiedOrRemovedAndMissingOneIsLookedAtEverySecond) {
  const std::string kept = path("kept.txt");
  const std::string removed = path("removed.txt");
  auto document = activeDocument("[InSource1]\nName=Kept\nSource=2\nFile=" + kept +
                                 "\n[InSource2]\nName=Gone\nSource=2\nRemoveFile=1\nFile=" + removed + "\n");
  poll(*document);  // both missing
  std::ofstream(kept) << "FIRE 1\nFIRE 2 no end";
  std::ofstream(removed) << "FIRE 3\n";
  poll(*document, 900);
  EXPECT_TRUE(sends().empty()) << "looked again before a second had passed";
  poll(*document, 200);
  EXPECT_EQ((std::vector<std::string>{send("Kept FIRE 1"), send("Gone FIRE 3")}), sends());
  EXPECT_EQ(0, std::filesystem::file_size(kept));
  EXPECT_FALSE(std::filesystem::exists(removed));
  // The rest of the line comes later; the next look is 30 s after a file was read.
  std::ofstream(kept, std::ios::app) << "\n";
  poll(*document, 29000);
  EXPECT_EQ(2u, sends().size());
  poll(*document, 1200);
  EXPECT_EQ(send("Kept FIRE 2 no end"), sends().back());
}

TEST_F(Sources, AReloadKeepsTheStartOfALineThatTheFileHadNotEnded) {
  const std::string file = path("alarms.txt");
  const std::string sources = "[InSource1]\nName=F\nSource=2\nFile=" + file + "\n";
  auto document = activeDocument(sources);
  std::ofstream(file) << "FIRE 1 fir";
  poll(*document);
  writeConfig("[Settings]\nLanguage=1\n[Message1]\nName=Fire\nMidTrigger1=FIRE\nReceiver=R\nText=new {{$MESSAGE}}\n" +
              sources);
  document->ReloadIfChanged(true);
  std::ofstream(file) << "st\n";
  poll(*document);
  EXPECT_EQ((std::vector<std::string>{send("new FIRE 1 first")}), sends());
}

TEST_F(Sources, PatternReadsEveryMatchingFileAndLockedFileWaits) {
  std::filesystem::create_directories(path("drop"));
  auto document = activeDocument("[InSource1]\nName=Drop\nSource=2\nFile=" + path("drop/*.txt") + "\n");
  std::ofstream(path("drop/a.txt")) << "FIRE a\n";
  std::ofstream(path("drop/b.dat")) << "FIRE b\n";
  std::ofstream(path("drop/c.txt")) << "FIRE c\n";
  // A writer holds its lock on c.txt: it waits, and is looked at again a second later.
  platform::UniqueFd writer(::open(path("drop/c.txt").c_str(), O_RDWR));
  ASSERT_EQ(0, ::flock(writer.get(), LOCK_EX));
  poll(*document);
  EXPECT_EQ((std::vector<std::string>{send("Drop FIRE a")}), sends());
  ::flock(writer.get(), LOCK_UN);
  poll(*document, 1200);
  EXPECT_EQ((std::vector<std::string>{send("Drop FIRE a"), send("Drop FIRE c")}), sends());
  EXPECT_EQ(7, std::filesystem::file_size(path("drop/b.dat")));
}

TEST_F(Sources, LinesBeyondOnePollsShareWaitAndABigFileIsCutWithANotice) {
  const std::string file = path("many.txt");
  auto document = activeDocument("[InSource1]\nName=F\nSource=2\nFile=" + file + "\n", "ShowSentMessages=0\n");
  {
    std::ofstream out(file);
    for (int n = 1; n <= 250; ++n) out << "FIRE " << n << "\n";
  }
  poll(*document);
  EXPECT_EQ(100u, sends().size());
  EXPECT_EQ(0, std::filesystem::file_size(file));  // emptied, the rest is held
  poll(*document);
  poll(*document);
  ASSERT_EQ(250u, sends().size());
  EXPECT_EQ(send("F FIRE 250"), sends().back());

  // More than a read takes: the first MiB is read, the rest cut, and the log says so.
  const size_t size = CInPort::kMaxReadBytes + 4096;
  std::ofstream(file) << std::string(size, 'x');
  poll(*document, 31000);
  const auto lines = logLines(*document);
  // The log wraps the notice at its width.
  std::string notice;
  for (const LogLine& line : lines)
    if (line.first == 0x0000FF) notice += line.second;
  EXPECT_EQ("File source \"F\": " + file + " had " + std::to_string(size) + " bytes; " +
                std::to_string(CInPort::kMaxReadBytes) + " read, 4096 cut.",
            notice);
  EXPECT_EQ(0, std::filesystem::file_size(file));
}

TEST_F(Sources, SocketBlocksAreReadInTurnAndAFullQueueCutsWithANotice) {
  auto document = activeDocument("[InSource1]\nName=Net\nSource=5\nSocketPort=0\n", "ShowSentMessages=0\n");
  CInPort& source = *document->sources()[0];
  ASSERT_NE(0, source.listeningPort());
  std::string block;
  for (int n = 1; n <= 150; ++n) block += "FIRE " + std::to_string(n) + "\n";
  source.QueueBlock(block.data(), static_cast<int32_t>(block.size()));
  source.QueueBlock("FIRE x", 6);
  poll(*document);
  EXPECT_EQ(100u, sends().size());  // the rest of the block waits, the next block behind it
  poll(*document);
  EXPECT_EQ(150u, sends().size());
  source.QueueBlock("\n", 1);
  poll(*document);
  poll(*document);
  EXPECT_EQ(send("Net FIRE x"), sends().back());

  const std::string big(CInPort::kMaxQueuedBytes, 'y');
  source.QueueBlock(big.data(), static_cast<int32_t>(big.size()));
  source.QueueBlock("FIRE lost\n", 10);
  poll(*document);
  const auto lines = logLines(*document);
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      LogLine{0x0000FF, "Socket source \"Net\": 10 bytes cut (it holds at most 1048576 bytes unread)."}),
            lines.end());
}

TEST_F(Sources, SocketSourceReceivesFromAClientAndClosesItsListener) {
  auto document = activeDocument("[InSource1]\nName=Net\nSource=5\nSocketPort=0\n");
  const int port = document->sources()[0]->listeningPort();
  ASSERT_NE(0, port);
  platform::UniqueFd client(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  ASSERT_EQ(0, ::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(8, ::send(client.get(), "FIRE 1\r\n", 8, MSG_NOSIGNAL));
  for (int i = 0; i < 500 && document->sources()[0]->queuedBlocks() == 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  poll(*document);
  EXPECT_EQ((std::vector<std::string>{send("Net FIRE 1")}), sends());
  document->Deactivate();
  EXPECT_EQ(0, document->sources()[0]->listeningPort());
}

TEST_F(Sources, DdeAndIsdnLinesAreDispatchedOnlyWhileActiveAndNotCounted) {
  auto document = readDocument();
  writeConfig("[Settings]\nLanguage=1\n[Message1]\nName=Fire\nMidTrigger1=FIRE\nReceiver=R\nPackMessages=1\n"
              "Text={{$INPORT}} {{$MESSAGE}}\n");
  document->OnNewDocument();
  document->OnDdeSignal("FIRE 0");
  document->OnIsdnCall("0301234-21");
  EXPECT_TRUE(logLines(*document).empty());
  ASSERT_TRUE(document->Activate());
  document->OnDdeSignal("FIRE 12");
  document->OnIsdnCall("FIRE 0301234-21");
  // Each temporary source sends its packet before it goes.
  EXPECT_EQ((std::vector<std::string>{send("DDE FIRE 12"), send("ISDN FIRE 0301234-21")}), sends());
  EXPECT_EQ(0u, document->counters().totalLines);
  EXPECT_EQ(core::kColorMatched, logLines(*document)[0].first);
}

TEST_F(Sources, QueuedMailsAreDispatchedWithTheirOwnVariablesAndSurviveAReload) {
  auto document = activeDocument("", "RemoveLeadingSpaces=1\n");
  ASSERT_NE(0, document->smtpPort());
  writeConfig("[Settings]\nLanguage=1\nRemoveLeadingSpaces=1\n"
              "[Message1]\nName=Fire\nMidTrigger1=FIRE\nReceiver=R\nText={{$INPORT}} {{$MESSAGE}} {{$MAILFROM}} "
              "{{$MAILTO}} {{$SUBJECT}}\n");
  CMailMessage first = mail("  FIRE 1", "body");
  CMailMessage second = mail("FIRE 2", "body");
  second.from = "other@site";
  ASSERT_TRUE(document->mailQueue().put(first));
  ASSERT_TRUE(document->mailQueue().put(second));
  const int port = document->smtpPort();
  document->ReloadIfChanged(true);  // the server runs on; the queued lines wait for the new document
  EXPECT_EQ(port, document->smtpPort());
  poll(*document);
  // Each line with the variables of its own mail; the body lines hold no FIRE.
  EXPECT_EQ((std::vector<std::string>{send("Mail FIRE 1 plant@site duty@site   FIRE 1"),
                                      send("Mail FIRE 2 other@site duty@site FIRE 2")}),
            sends());
  EXPECT_EQ(4u, document->counters().totalLines);
  document->Deactivate();
  EXPECT_EQ(0, document->smtpPort());
  EXPECT_FALSE(document->mailQueue().put(first)) << "an inactive document takes no mail";
}

TEST_F(Sources, SmtpPortInUseIsSaidOnceAndTheDocumentRunsOn) {
  platform::UniqueFd taken(::socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof address;
  ASSERT_EQ(0, ::bind(taken.get(), reinterpret_cast<sockaddr*>(&address), sizeof address));
  ASSERT_EQ(0, ::listen(taken.get(), 1));
  ::getsockname(taken.get(), reinterpret_cast<sockaddr*>(&address), &length);
  const int port = ntohs(address.sin_port);
  ::setenv("KESTROVA_SMTP_PORT", std::to_string(port).c_str(), 1);
  auto document = activeDocument("");
  EXPECT_TRUE(document->IsActive());
  EXPECT_EQ((std::vector<LogLine>{{0x0000FF, "No mail: SMTP port " + std::to_string(port) +
                                                 " not open (Address already in use). Set KESTROVA_SMTP_PORT or "
                                                 "setcap cap_net_bind_service=+ep Kestrova"}}),
            logLines(*document));
}

// A POP3 server that answers the login and STAT with one mail, but refuses to hand it out: the
// commands it got are kept.
class BrokenMailbox {
 public:
  BrokenMailbox() : listener_(::socket(AF_INET, SOCK_STREAM, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_.get(), 4);
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~BrokenMailbox() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }
  int port() const { return port_; }
  std::string commands() {
    std::lock_guard lock(mutex_);
    return commands_;
  }

 private:
  void serve() {
    for (;;) {
      platform::UniqueFd peer(::accept(listener_.get(), nullptr, nullptr));
      if (!peer) return;
      say(peer, "+OK ready\r\n");
      std::string pending;
      char buffer[512];
      for (ssize_t n; (n = ::recv(peer.get(), buffer, sizeof buffer, 0)) > 0;) {
        pending.append(buffer, static_cast<size_t>(n));
        for (size_t end; (end = pending.find("\r\n")) != std::string::npos; pending.erase(0, end + 2)) {
          const std::string command = pending.substr(0, end);
          {
            std::lock_guard lock(mutex_);
            commands_ += command.substr(0, 4) + " ";
          }
          if (command.rfind("STAT", 0) == 0) say(peer, "+OK 1 300\r\n");
          else if (command.rfind("RETR", 0) == 0) say(peer, "-ERR message is locked\r\n");
          else say(peer, "+OK\r\n");
        }
      }
    }
  }
  static void say(platform::UniqueFd& peer, const std::string& text) { ::send(peer.get(), text.data(), text.size(), MSG_NOSIGNAL); }

  platform::UniqueFd listener_;
  int port_ = 0;
  std::mutex mutex_;
  std::string commands_;
  std::thread thread_;
};

TEST_F(Sources, AMailboxMailWhoseRetrieveFailedIsNotDeleted) {
  BrokenMailbox server;
  auto document = activeDocument("[InSource1]\nName=Box\nSource=6\nMailUser=u\nMailPassword=p\nMailServer=127.0.0.1:" +
                                 std::to_string(server.port()) + "\n");
  // The session runs on a thread of its own; the polls look for its end, after which the next
  // session is 10 s away.
  const CInPort& source = *document->sources()[0];
  for (int i = 0; i < 500 && source.pollTimer() - platform::tickCount() < 5000; ++i) {
    poll(*document);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_GT(source.pollTimer() - platform::tickCount(), 9000u);
  EXPECT_EQ("USER PASS QUIT USER PASS STAT UIDL LIST RETR QUIT ", server.commands());
  EXPECT_TRUE(sends().empty());
}

}  // namespace
