// The sources that are not serial ports, through the document: files, socket blocks, the mail
// queue, DDE and ISDN events, and a mailbox whose mail does not arrive whole.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iomanip>
#include <thread>

#include "core/kestrova_smtp.h"
#include "core/mail_queue.h"
#include "core/socket_source.h"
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
  // Polls (waiting a little between polls, for threads that deliver) until done gives true;
  // false when it does not within tries polls.
  template <class Done>
  bool pollUntil(core::CKestrovaDoc& document, Done done, int tries = 500) {
    for (int i = 0; i < tries; ++i) {
      poll(document);
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  template <class Done>
  static bool waitFor(Done done) {
    for (int i = 0; i < 500; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  static core::SocketInbox& inbox(core::CKestrovaDoc& document) { return *document.sources()[0]->socketInbox(); }
  // The red notices of the log (not the texts sent), each joined again where the log wrapped it.
  static std::vector<std::string> notices(const core::CKestrovaDoc& document) {
    std::vector<std::string> found;
    bool wrapped = false;
    for (const LogLine& line : logLines(document)) {
      if (line.first != 0x0000FF || line.second.rfind("Message to ", 0) == 0) {
        wrapped = false;
        continue;
      }
      if (wrapped) {
        found.back() += line.second;
      } else {
        found.push_back(line.second);
      }
      wrapped = line.second.size() == core::CKestrovaDoc::kLogColumns;
    }
    return found;
  }
  static std::string floods(const std::string& source) {
    return "Message source \"" + source + "\" floods: what it sends further waits where it is (nothing is lost) "
           "until the lines before it are handled.";
  }
  static platform::UniqueFd connectTo(int port) {
    platform::UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    EXPECT_EQ(0, ::connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address));
    const int on = 1;
    ::setsockopt(client.get(), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return client;
  }
  static void say(platform::UniqueFd& client, const std::string& text) {
    for (size_t sent = 0; sent < text.size();) {
      const ssize_t n = ::send(client.get(), text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      ASSERT_GT(n, 0);
      sent += static_cast<size_t>(n);
    }
  }
  // A port that another program listens on while taken lives; its number.
  static int takePort(platform::UniqueFd& taken) {
    taken.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    EXPECT_EQ(0, ::bind(taken.get(), reinterpret_cast<sockaddr*>(&address), sizeof address));
    EXPECT_EQ(0, ::listen(taken.get(), 1));
    ::getsockname(taken.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }
  static int freePort() {
    platform::UniqueFd probe(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    socklen_t length = sizeof address;
    ::bind(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::getsockname(probe.get(), reinterpret_cast<sockaddr*>(&address), &length);
    return ntohs(address.sin_port);
  }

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

TEST_F(Sources, LinesBeyondOnePollsShareWaitAndABigFileIsReadOnWithNothingCut) {
  const std::string file = path("many.txt");
  auto document = activeDocument("[InSource1]\nName=F\nSource=2\nFile=" + file + "\n", "ShowInMessages=0\n");
  {
    std::ofstream out(file);
    for (int n = 1; n <= 250; ++n) out << "FIRE " << n << "\n";
  }
  poll(*document);
  EXPECT_EQ(100u, sends().size());
  EXPECT_EQ(0, std::filesystem::file_size(file));  // taken, the rest is held
  poll(*document);
  poll(*document);
  ASSERT_EQ(250u, sends().size());
  EXPECT_EQ(send("F FIRE 250"), sends().back());

  // More than a source holds: the rest waits in the taken file and is read on, and the log
  // says once that the source is held back.
  size_t count = 0;
  {
    std::ofstream out(file);
    for (size_t size = 0; size < CInPort::kMaxReadBytes + 4096; size += 64) out << std::setw(63) << ++count << "\n";
    out << "FIRE end\n";
  }
  poll(*document, 31000);
  EXPECT_TRUE(std::filesystem::exists(CInPort::TakenFileName(file)));
  for (int i = 0; i < 1000 && sends().size() < 251; ++i) poll(*document);
  ASSERT_EQ(251u, sends().size());
  EXPECT_EQ(send("F FIRE end"), sends().back());
  EXPECT_EQ(250 + count + 1, document->counters().totalLines);
  EXPECT_FALSE(std::filesystem::exists(CInPort::TakenFileName(file)));
  EXPECT_EQ(std::vector<std::string>{floods("F")}, notices(*document));
}

// A writer that opened the file before it was taken writes on into the taken file, which is
// read until the writer closes it; a writer that opens the file by name afterwards finds a new
// file.
TEST_F(Sources, AWriterThatHadTheFileOpenWritesIntoTheTakenFileUntilItClosesIt) {
  const std::string file = path("alarms.log");
  auto document = activeDocument("[InSource1]\nName=F\nSource=2\nFile=" + file + "\n");
  platform::UniqueFd writer(::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640));
  ASSERT_EQ(7, ::write(writer.get(), "FIRE 1\n", 7));
  poll(*document);
  EXPECT_EQ((std::vector<std::string>{send("F FIRE 1")}), sends());
  struct stat status {};
  ASSERT_EQ(0, ::stat(file.c_str(), &status));
  EXPECT_EQ(0, status.st_size);
  EXPECT_EQ(0640u, status.st_mode & 07777) << "the new file has the old one's mode";
  ASSERT_TRUE(std::filesystem::exists(CInPort::TakenFileName(file)));

  ASSERT_EQ(7, ::write(writer.get(), "FIRE 2\n", 7));
  poll(*document);
  EXPECT_EQ(send("F FIRE 2"), sends().back());
  writer.reset();
  poll(*document);
  EXPECT_FALSE(std::filesystem::exists(CInPort::TakenFileName(file)));
  std::ofstream(file, std::ios::app) << "FIRE 3\n";
  poll(*document, 30100);
  EXPECT_EQ((std::vector<std::string>{send("F FIRE 1"), send("F FIRE 2"), send("F FIRE 3")}), sends());
}

// What a source had taken and not read through when the program ended is read first.
TEST_F(Sources, AFileLeftTakenIsReadBeforeTheFileItself) {
  const std::string file = path("alarms.log");
  std::ofstream(CInPort::TakenFileName(file)) << "FIRE old\n";
  std::ofstream(file) << "FIRE new\n";
  auto document = activeDocument("[InSource1]\nName=F\nSource=2\nFile=" + file + "\n");
  poll(*document);
  EXPECT_EQ((std::vector<std::string>{send("F FIRE old"), send("F FIRE new")}), sends());
  EXPECT_FALSE(std::filesystem::exists(CInPort::TakenFileName(file)));
}

// A FIFO is never opened: its writer would meet a reader that goes away at once.
TEST_F(Sources, WhatIsNoRegularFileIsRefusedOnceAndItsWriterLeftAlone) {
  const std::string fifo = path("alarms.fifo");
  ASSERT_EQ(0, ::mkfifo(fifo.c_str(), 0600));
  std::atomic<bool> opened = false;
  std::thread writer([&] {
    platform::UniqueFd fd(::open(fifo.c_str(), O_WRONLY | O_CLOEXEC));  // waits for a reader
    opened = true;
  });
  auto document = activeDocument("[InSource1]\nName=F\nSource=2\nFile=" + fifo + "\n");
  poll(*document);
  poll(*document, 1200);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(opened) << "the FIFO was opened";
  EXPECT_EQ((std::vector<std::string>{"File source \"F\": " + fifo + " is not a regular file and is not read."}),
            notices(*document));
  platform::UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  writer.join();
}

TEST_F(Sources, SocketClientsHaveLinesOfTheirOwn) {
  auto document = activeDocument("[InSource1]\nName=Net\nSource=5\nSocketPort=0\n");
  const int port = document->sources()[0]->listeningPort();
  platform::UniqueFd first = connectTo(port), second = connectTo(port);
  say(first, "zz");
  ASSERT_TRUE(waitFor([&] { return inbox(*document).queuedBytes() == 2; }));  // it came first
  say(second, "FIRE 1\r\n");
  ASSERT_TRUE(pollUntil(*document, [&] { return sends().size() == 1; }));
  say(first, "FIRE 2\r\n");
  ASSERT_TRUE(pollUntil(*document, [&] { return sends().size() == 2; }));
  // A client that goes in the middle of a line ends the line.
  say(second, "FIRE 3 cut");
  second.reset();
  ASSERT_TRUE(pollUntil(*document, [&] { return sends().size() == 3; }));
  EXPECT_EQ((std::vector<std::string>{send("Net FIRE 1"), send("Net zzFIRE 2"), send("Net FIRE 3 cut")}), sends());
  document->Deactivate();
  EXPECT_EQ(0, document->sources()[0]->listeningPort());
}

// A socket source that cannot listen fails the activation, and the red line says why in the
// system's words: a port another program holds, a number that is no TCP port.
TEST_F(Sources, ASocketSourceThatCannotListenSaysWhy) {
  platform::UniqueFd taken;
  const std::string inUse = std::to_string(takePort(taken));
  const std::pair<std::string, std::string> cases[] = {
      {inUse, "Address already in use"},
      {"99999", "Invalid argument: 99999 is not a TCP port (1 to 65535)"},
  };
  for (const auto& [port, reason] : cases) {
    writeConfig("[Settings]\nLanguage=1\n[InSource1]\nName=Net\nSource=5\nSocketPort=" + port + "\n");
    auto document = readDocument();
    EXPECT_FALSE(document->Activate());
    EXPECT_EQ((std::vector<std::string>{"Could not open message source \"Net=Socket Port " + port + "\": " + reason}),
              notices(*document));
  }
}

// A port below 1024 needs a privilege the service user may not have: said with the remedy.
TEST_F(Sources, APrivilegedSocketPortWithoutThePrivilegeSaysWhatItNeeds) {
  std::ifstream start("/proc/sys/net/ipv4/ip_unprivileged_port_start");
  int unprivileged = 0;
  start >> unprivileged;
  if (::geteuid() != 0 || unprivileged <= 80) GTEST_SKIP() << "needs root, and port 80 privileged";
  const pid_t child = ::fork();
  ASSERT_NE(-1, child);
  if (child == 0) {
    if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0) ::_exit(2);
    CInPort source;
    source.Name = "Web";
    source.Type = CInPort::kSocket;
    source.SocketPort = 80;
    const bool said = !source.OpenSource() &&
                      source.openFailure() ==
                          "Permission denied (ports below 1024 need root or the capability CAP_NET_BIND_SERVICE)";
    ::_exit(said ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST_F(Sources, APollTakesSocketBlocksUntilItsLinesPerPoll) {
  auto document = activeDocument("[InSource1]\nName=Net\nSource=5\nSocketPort=0\n", "ShowSentMessages=0\n");
  core::SocketInbox& blocks = inbox(*document);
  const uint64_t client = blocks.Connect();
  for (const char c : std::string("FIRE x\n")) blocks.Put(client, &c, 1);  // one byte a segment
  std::string block;
  for (int n = 1; n <= 150; ++n) block += "FIRE " + std::to_string(n) + "\n";
  blocks.Put(client, block.data(), block.size());
  poll(*document);
  ASSERT_EQ(100u, sends().size());
  EXPECT_EQ(send("Net FIRE x"), sends().front());
  poll(*document);
  EXPECT_EQ(151u, sends().size());
  blocks.Disconnect(client);
}

// The inbox turns a client away while it is full instead of dropping what it sends: the client
// waits, and every line arrives. The log says once that the source is held back.
TEST_F(Sources, AClientThatFloodsASocketSourceWaitsAndLosesNothing) {
  auto document = activeDocument("[InSource1]\nName=Net\nSource=5\nSocketPort=0\n", "ShowInMessages=0\n");
  const int port = document->sources()[0]->listeningPort();
  const int total = 12000;
  std::string data;
  for (int n = 1; n <= total; ++n) data += "line " + std::to_string(n) + " " + std::string(88, '.') + "\n";
  data += "FIRE end\n";
  ASSERT_GT(data.size(), core::SocketInbox::kMaxQueuedBytes);
  platform::UniqueFd client = connectTo(port);
  std::thread sender([&] { say(client, data); });
  const bool arrived = pollUntil(*document, [&] { return !sends().empty(); }, 5000);
  sender.join();
  ASSERT_TRUE(arrived);
  EXPECT_EQ(static_cast<uint32_t>(total + 1), document->counters().totalLines);
  EXPECT_EQ((std::vector<std::string>{send("Net FIRE end")}), sends());
  EXPECT_EQ(std::vector<std::string>{floods("Net")}, notices(*document));
}

// A socket source takes at most so many connections from one address: one more is closed at
// once, and the log says once which source turns connections away and why, again only after a
// quiet spell. The connections it holds are kept, however long they say nothing.
TEST_F(Sources, ASocketSourceTurnsAwayBeyondItsLimitsAndSaysSoOnce) {
  auto document = activeDocument("[InSource1]\nName=Net\nSource=5\nSocketPort=0\n");
  const int port = document->sources()[0]->listeningPort();
  std::vector<platform::UniqueFd> held;
  for (int i = 0; i < core::SocketSourceListener::kMaxConnectionsPerPeer; ++i) held.push_back(connectTo(port));
  ASSERT_TRUE(waitFor([&] {
    return inbox(*document).openConnections() == core::SocketSourceListener::kMaxConnectionsPerPeer;
  }));
  const auto turnedAway = [&] {
    platform::UniqueFd extra = connectTo(port);
    char byte;
    return ::recv(extra.get(), &byte, 1, 0) == 0;  // closed at once, without a word
  };
  const std::string said = "Socket source \"Net\" turns connections from 127.0.0.1 away: it takes at most " +
                           std::to_string(core::SocketSourceListener::kMaxConnectionsPerPeer) +
                           " from one address (those it has stay open).";
  ASSERT_TRUE(turnedAway());
  ASSERT_TRUE(pollUntil(*document, [&] { return !notices(*document).empty(); }));
  ASSERT_TRUE(turnedAway());
  poll(*document);
  EXPECT_EQ(std::vector<std::string>{said}, notices(*document));
  // A minute without refusals, then another: said again.
  ticks_.advance(core::SocketSourceListener::kQuietMs);
  poll(*document);
  ASSERT_TRUE(turnedAway());
  ASSERT_TRUE(pollUntil(*document, [&] { return notices(*document).size() == 2; }));
  EXPECT_EQ((std::vector<std::string>{said, said}), notices(*document));
  say(held.front(), "FIRE kept\r\n");
  ASSERT_TRUE(pollUntil(*document, [&] { return sends().size() == 1; }));
  EXPECT_EQ(send("Net FIRE kept"), sends().front());
}

// A reload keeps the clients of a socket source whose port stays, with their partial lines;
// one whose port changes disconnects them and says so, each partial line ending as a line.
TEST_F(Sources, AReloadKeepsSocketClientsUnlessThePortChanges) {
  const std::string source = "[InSource1]\nName=Net\nSource=5\nSocketPort=";
  auto document = activeDocument(source + "0\n");
  const int port = document->sources()[0]->listeningPort();
  platform::UniqueFd client = connectTo(port);
  say(client, "FIRE 1 fir");
  ASSERT_TRUE(waitFor([&] { return inbox(*document).queuedBytes() == 10; }));
  poll(*document);
  const std::string message = "[Message1]\nName=Fire\nMidTrigger1=FIRE\nReceiver=R\nText=new {{$MESSAGE}}\n";
  writeConfig("[Settings]\nLanguage=1\n" + message + source + "0\n");
  document->ReloadIfChanged(true);
  EXPECT_EQ(port, document->sources()[0]->listeningPort());
  say(client, "st\r\nFIRE 2 ha");
  ASSERT_TRUE(pollUntil(*document, [&] { return sends().size() == 1; }));
  EXPECT_EQ(send("new FIRE 1 first"), sends().back());
  ASSERT_TRUE(pollUntil(*document, [&] { return inbox(*document).queuedBytes() == 0; }));

  writeConfig("[Settings]\nLanguage=1\n" + message + source + std::to_string(freePort()) + "\n");
  document->ReloadIfChanged(true);
  EXPECT_EQ((std::vector<std::string>{send("new FIRE 1 first"), send("new FIRE 2 ha")}), sends());
  EXPECT_EQ(std::vector<std::string>{"Socket source \"Net\": 1 client connection(s) closed."}, notices(*document));
  char byte;
  EXPECT_EQ(0, ::recv(client.get(), &byte, 1, 0)) << "the client was not disconnected";
}

// While the paging server is slow, a flooding source has at most its share of lines waiting
// and the rest stays in the source; the lines of a quiet source and of the mail queue go in
// their turn, right after the line under way.
TEST_F(Sources, AFloodingSourceIsHeldBackAtItsShareAndTheOthersGoInTurn) {
  const std::string flood = path("flood.log"), quiet = path("quiet.log");
  auto document = activeDocument("[InSource1]\nName=Flood\nSource=2\nFile=" + flood +
                                     "\n[InSource2]\nName=Quiet\nSource=2\nFile=" + quiet + "\n",
                                 "ShowSentMessages=0\n");
  core_test::Gate gate;
  document->StartSendingThread([&gate](std::unique_ptr<core::ISorvane>& sorvane) {
    sorvane = std::make_unique<core_test::GatedSorvane>(gate);
    return platform::S_OK;
  });
  const int total = 20000;
  {
    std::ofstream out(flood);
    for (int n = 1; n <= total; ++n) out << "FIRE " << n << "\n";
  }
  const size_t share = document->WaitingShare();
  EXPECT_EQ(core::CKestrovaDoc::kMaxWaitingLines / 3, share);
  for (int i = 0; i < 60; ++i) poll(*document);
  const CInPort& source = *document->sources()[0];
  EXPECT_EQ(share, document->WaitingWork(source));
  EXPECT_GT(source.heldBytes(), 0u) << "the rest waits in the source";
  EXPECT_EQ(std::vector<std::string>{floods("Flood")}, notices(*document));
  std::ofstream(quiet) << "FIRE quiet\n";
  ASSERT_TRUE(document->mailQueue().put(mail("FIRE mail", "")));
  poll(*document, 1200);

  gate.release();
  size_t paged = 0;
  for (int i = 0; i < 2000 && paged < total + 2; ++i) {
    ASSERT_TRUE(document->DrainPaging(5000));
    poll(*document);
    std::lock_guard lock(gate.mutex);
    paged = gate.commands.size();
  }
  std::lock_guard lock(gate.mutex);
  ASSERT_EQ(total + 3u, gate.commands.size() + 1) << "every line paged once";
  EXPECT_EQ((std::vector<std::string>{send("Flood FIRE 1"), send("Mail FIRE mail"), send("Quiet FIRE quiet"),
                                      send("Flood FIRE 2")}),
            std::vector<std::string>(gate.commands.begin(), gate.commands.begin() + 4));
  EXPECT_EQ(send("Flood FIRE " + std::to_string(total)), gate.commands.back());
}

// Clients take turns, one block each; a full inbox holds back a client that has blocks waiting,
// never one that has none, and lets everybody through while it closes.
TEST(SocketInbox, ClientsTakeTurnsAndOnlyAClientWithBlocksWaitsForRoom) {
  core::SocketInbox inbox;
  const uint64_t flood = inbox.Connect(), quiet = inbox.Connect();
  const std::string big(core::SocketInbox::kMaxQueuedBytes, 'x');
  inbox.Put(flood, big.data(), big.size());
  std::atomic<int> put = 0;
  std::thread more([&] {
    inbox.Put(flood, "a", 1);
    ++put;
    inbox.Put(flood, "b", 1);
    ++put;
  });
  inbox.Put(quiet, "q", 1);  // never waits behind the flood
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(0, put) << "a full inbox took more of the client that fills it";
  EXPECT_TRUE(inbox.TakeWaited());
  inbox.Disconnect(quiet);
  core::SocketInbox::Block block;
  std::vector<std::string> taken;
  ASSERT_TRUE(inbox.Take(block));
  EXPECT_EQ(big.size(), block.bytes.size());
  more.join();
  while (inbox.Take(block)) taken.push_back(std::to_string(block.connection) + (block.ended ? " ended" : " " + block.bytes));
  const std::string f = std::to_string(flood), q = std::to_string(quiet);
  EXPECT_EQ((std::vector<std::string>{q + " q", f + " a", q + " ended", f + " b"}), taken);
  EXPECT_EQ(1, inbox.openConnections());

  inbox.Put(flood, big.data(), big.size());
  std::thread closing([&] { inbox.Put(flood, "c", 1); });
  inbox.SetClosing(true);  // the listener is about to end the connection and join its thread
  closing.join();
  EXPECT_EQ(big.size() + 1, inbox.queuedBytes());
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
  platform::UniqueFd taken;
  const int port = takePort(taken);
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
