// Mailbox sources against a POP3 server that fails them: one that dies in the middle of a
// session (no mail paged twice, across a reload too), one that never finishes a mail (the session
// is given up within its grace), a mail too long to take.
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/mailbox_session.h"
#include "core/paged_mails.h"
#include "fake_pop3_server.h"
#include "kestrova_doc_fixture.h"
#include "mail/mail_message.h"
#include "platform/clock.h"

namespace {

using core::CInPort;
using core::MailboxSession;
using core::PagedMails;
using core_test::FakePop3Server;
using namespace std::chrono_literals;

std::string mailText(const std::string& subject, const std::string& messageId) {
  std::string text = "From: plant@site\r\nTo: duty@site\r\nDate: Sat, 12 Dec 2026 10:00:00 +0000\r\nSubject: " + subject + "\r\n";
  if (!messageId.empty()) text += "Message-ID: " + messageId + "\r\n";
  return text + "\r\nbody\r\n";
}

class MailboxSources : public core_test::DocumentTest {
 protected:
  void SetUp() override {
    DocumentTest::SetUp();
    // The mails paged and not yet deleted are kept in the user's data folder: this test's own.
    ::setenv("XDG_DATA_HOME", folder_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_DATA_HOME");
    DocumentTest::TearDown();
  }
  std::unique_ptr<core::CKestrovaDoc> activeDocument(int port) {
    writeConfig("[Settings]\nLanguage=1\n[Message1]\nName=Fire\nMidTrigger1=FIRE\nReceiver=R\n"
                "Text={{$INPORT}} {{$MESSAGE}}\n[InSource1]\nName=Box\nSource=6\nMailUser=u\nMailPassword=p\n"
                "MailServer=127.0.0.1:" + std::to_string(port) + "\n");
    auto document = readDocument();
    EXPECT_TRUE(document->Activate());
    return document;
  }
  // Lets the mailbox's poll come and its sessions run until the next poll is the idle one (or,
  // with one, until one session has been taken: the next poll then comes in a second or ten).
  void runSession(core::CKestrovaDoc& document, bool one = false) {
    ticks_.advance(11000);
    document.PollSources();
    const CInPort& source = *document.sources()[0];
    const uint32_t taken = one ? 500 : 5000;
    for (int i = 0; i < 1000 && source.pollTimer() - platform::tickCount() < taken; ++i) {
      ticks_.advance(one ? 20 : 160);
      document.PollSources();
      std::this_thread::sleep_for(10ms);
    }
    ASSERT_GT(source.pollTimer() - platform::tickCount(), taken) << "the session did not end";
  }
  std::vector<std::string> sends() const {
    std::vector<std::string> found;
    for (const std::string& command : paging_.commands)
      if (command.rfind("[send(", 0) == 0) found.push_back(command);
    return found;
  }
  size_t storedFiles() const {
    const auto folder = folder_ / "quillane" / "mailboxes";
    if (!std::filesystem::exists(folder)) return 0;
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator(folder), {}));
  }

  platform::FakeTickSource ticks_{5000};
};

TEST_F(MailboxSources, AServerThatDiesMidSessionHasNoMailPagedTwice) {
  // With UIDL the mails are known by it; without, by Message-ID and size, or their text.
  for (const bool offerUidl : {true, false}) {
    paging_.commands.clear();
    FakePop3Server server({{"u1", mailText("FIRE one", "<1@site>")}, {"u2", mailText("FIRE two", "")}}, offerUidl);
    server.dieAtRetr = 2;  // after the first mail was retrieved and its deletion asked
    auto document = activeDocument(server.port());
    runSession(*document, true);
    EXPECT_EQ(sends(), (std::vector<std::string>{"[send(*|R|Box FIRE one|||||)]"}));
    EXPECT_EQ(server.mailsLeft(), 2u) << "no QUIT, nothing deleted";
    EXPECT_EQ(storedFiles(), 1u);

    // The memory is no part of the source: a reload in between changes nothing.
    document->ReloadIfChanged(true);
    runSession(*document);
    EXPECT_EQ(sends(), (std::vector<std::string>{"[send(*|R|Box FIRE one|||||)]", "[send(*|R|Box FIRE two|||||)]"}))
        << "UIDL offered: " << offerUidl;
    EXPECT_EQ(server.mailsLeft(), 0u);
    EXPECT_EQ(storedFiles(), 0u) << "forgotten once the server confirmed the deletions";

    // A new mail with the same text as a mail paged before is a new alarm.
    server.add({"u3", mailText("FIRE two", "")});
    runSession(*document);
    EXPECT_EQ(sends().size(), 3u);
    document->Deactivate();
  }
}

TEST_F(MailboxSources, ARefusingMailboxFailsAnActivationWithItsReasonAndAReloadGoesOn) {
  auto server = std::make_unique<FakePop3Server>(std::vector<FakePop3Server::Mail>{});
  const std::string where = "127.0.0.1:" + std::to_string(server->port());
  auto document = activeDocument(server->port());
  server.reset();  // the mailbox server has gone: its port refuses
  auto redLines = [&] {
    std::vector<std::string> red;
    for (const auto& [color, text] : logLines(*document))
      if (color == 0x0000FF) red.push_back(text);
    return red;
  };
  // A reload of the running gateway does not wait for the login, and goes on without it; the
  // first poll's session says why it could not log in.
  document->ReloadIfChanged(true);
  EXPECT_TRUE(document->IsActive());
  runSession(*document);
  EXPECT_EQ(redLines(), (std::vector<std::string>{
                            "Mailbox source \"Box\": the login failed: Unable to connect to server (Connection "
                            "refused). It is tried again at every poll."}));
  runSession(*document);
  EXPECT_EQ(redLines().size(), 1u) << "said once";
  // The operator's own activation fails on it, and says why.
  document->Deactivate();
  EXPECT_FALSE(document->Activate());
  const std::string failed = "Could not open message source \"Box=E-Mail (POP3) " + where +
                             "\": Unable to connect to server (Connection refused)";
  EXPECT_EQ(redLines(), (std::vector<std::string>{failed}));
  EXPECT_EQ(prompt_.shown, (std::vector<std::string>{failed})) << "in a box too, as a serial port's failure";
}

TEST(MailboxSession, AStalledMailIsGivenUpWithinTheGraceAndNothingMoreIsSent) {
  FakePop3Server server({{"u1", mailText("FIRE one", "<1@site>")}});
  server.stallMail = 1;
  MailboxSession session({"127.0.0.1", server.port(), "u", "p"}, {});
  for (int i = 0; i < 500 && server.commands().size() < 6; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.commands().back(), "RETR 1");
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(session.stop(300, 10000));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
  EXPECT_TRUE(session.take().mails.empty());
  EXPECT_EQ(server.commands().back(), "RETR 1") << "a session given up confirms no deletion";
}

TEST(MailboxSession, AskedToStopItRetrievesNoFurtherMailAndLogsOut) {
  FakePop3Server server({{"u1", mailText("FIRE one", "")}, {"u2", mailText("FIRE two", "")}});
  server.holdAtRetr = 1;
  MailboxSession session({"127.0.0.1", server.port(), "u", "p"}, {});
  for (int i = 0; i < 1000 && (server.commands().empty() || server.commands().back() != "RETR 1"); ++i)
    std::this_thread::sleep_for(10ms);
  ASSERT_EQ(server.commands().back(), "RETR 1");
  // Asked while the first mail comes: that one is taken, the second is not asked for.
  session.requestStop();
  server.releaseRetr();
  EXPECT_TRUE(session.stop());
  const MailboxSession::Result result = session.take();
  EXPECT_EQ(result.mails.size(), 1u);
  EXPECT_EQ(server.commands().back(), "QUIT");
  EXPECT_EQ(server.mailsLeft(), 1u);
}

TEST(MailboxSession, SessionsAskedTogetherShareTheirGrace) {
  FakePop3Server first({{"u1", mailText("FIRE one", "<1@site>")}});
  FakePop3Server second({{"u2", mailText("FIRE two", "<2@site>")}});
  first.stallMail = 1;
  second.stallMail = 1;
  MailboxSession a({"127.0.0.1", first.port(), "u", "p"}, {});
  MailboxSession b({"127.0.0.1", second.port(), "u", "p"}, {});
  for (int i = 0; i < 1000 && (first.commands().size() < 6 || second.commands().size() < 6); ++i)
    std::this_thread::sleep_for(10ms);
  const auto start = std::chrono::steady_clock::now();
  a.requestStop();
  b.requestStop();
  EXPECT_TRUE(a.stop(3000, 10000));
  EXPECT_TRUE(b.stop(3000, 10000));
  // Each stalled session is cut at the end of the one grace they share, not one after the other
  // (which would take 6 s).
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5000ms);
}

TEST(MailboxSession, AMailTooLongIsLeftOnTheServerAndTheOthersAreTaken) {
  const std::string huge = mailText("big", "") + std::string(11 * 1024 * 1024, 'x') + "\r\n";
  FakePop3Server server({{"u1", huge}, {"u2", mailText("FIRE two", "")}});
  MailboxSession session({"127.0.0.1", server.port(), "u", "p"}, {});
  for (int i = 0; i < 500 && !session.done(); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(session.stop());
  const MailboxSession::Result result = session.take();
  ASSERT_EQ(result.mails.size(), 1u);
  EXPECT_EQ(result.mails[0].mail.subject, "FIRE two");
  EXPECT_EQ(result.tooLong, (std::vector<int64_t>{static_cast<int64_t>(huge.size())}));
  const auto commands = server.commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "RETR 1"), 0);
  EXPECT_EQ(server.mailsLeft(), 1u);
}

// Runs a session to its end while the clock runs on, 200 ms for each real millisecond, so that
// a silent server is waited out at once.
MailboxSession::Result runToEnd(MailboxSession& session, platform::FakeTickSource& ticks) {
  for (int i = 0; i < 20000 && !session.done(); ++i) {
    ticks.advance(200);
    std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(session.stop());
  return session.take();
}

int retrievalsOf(FakePop3Server& server, const std::string& retr) {
  const auto commands = server.commands();
  return static_cast<int>(std::count(commands.begin(), commands.end(), retr));
}

TEST(MailboxSession, ASlowServerIsLoggedOutWhileAThirdOfTheLimitIsLeftSoItsDeletionsCount) {
  // Replies of 1.5 s: the login and STAT take 6 s, each mail (UIDL, LIST, RETR, DELE) 6 s; the
  // sixth mail ends at 42 s, less than 20 s before the limit, and the session logs out there.
  // Replies of 9 s (each inside the 10 s a reply may take): the first RETR runs into the limit,
  // and the session is said to be cut.
  const struct {
    uint32_t replyMs;
    size_t paged;
    bool quitConfirmed;
    uint32_t cutAtMs;
  } cases[] = {{1500, 6, true, 0}, {9000, 0, false, MailboxSession::kBaseLimitMs}};
  for (const auto& c : cases) {
    platform::FakeTickSource ticks(5000);
    std::vector<FakePop3Server::Mail> mails;
    for (int n = 1; n <= 15; ++n) mails.push_back({"u" + std::to_string(n), mailText("FIRE " + std::to_string(n), "")});
    FakePop3Server server(mails);
    server.clock = &ticks;
    server.replyMs = c.replyMs;
    MailboxSession session({"127.0.0.1", server.port(), "u", "p"}, {});
    for (int i = 0; i < 2000 && !session.done(); ++i) std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(session.stop());
    const MailboxSession::Result result = session.take();
    EXPECT_EQ(result.mails.size(), c.paged) << c.replyMs;
    EXPECT_EQ(result.quitConfirmed, c.quitConfirmed) << c.replyMs;
    EXPECT_EQ(result.cutAtMs, c.cutAtMs) << c.replyMs;
    EXPECT_TRUE(result.more) << "the next session comes soon";
    if (c.quitConfirmed) {
      EXPECT_EQ(server.mailsLeft(), 15u - c.paged);
    }
  }
}

TEST(MailboxSession, ABigMailOnASlowLineComesWholeBehindOthers) {
  // Replies of 1.5 s and a line of 1 Mbit/s: three mails take the first 24 s, the 5 MB one
  // behind them 40 s more. The time its size adds to the session lets it finish; had the
  // session's 60 s cut it, it would have stayed on the server unpaged for good.
  platform::FakeTickSource ticks(5000);
  std::vector<FakePop3Server::Mail> mails;
  for (int n = 1; n <= 3; ++n) mails.push_back({"u" + std::to_string(n), mailText("FIRE " + std::to_string(n), "")});
  mails.push_back({"big", mailText("FIRE big", "") + std::string(5'000'000, 'x') + "\r\n"});
  FakePop3Server server(mails);
  server.clock = &ticks;
  server.replyMs = 1500;
  server.retrBytesPerSecond = 125'000;
  MailboxSession session({"127.0.0.1", server.port(), "u", "p"}, {});
  for (int i = 0; i < 4000 && !session.done(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(session.stop());
  const MailboxSession::Result result = session.take();
  EXPECT_TRUE(result.cut.empty());
  ASSERT_EQ(result.mails.size(), 4u);
  EXPECT_EQ(result.mails[3].mail.subject, "FIRE big");
  EXPECT_TRUE(result.quitConfirmed);
  EXPECT_EQ(server.mailsLeft(), 0u);
}

TEST(MailboxSession, RememberedMailsAreCountedSoThatATwinIsPagedOnce) {
  // A server without UIDL with two mails alike (no Message-ID) dies in the second RETR: the
  // first is remembered; the next session takes the first for it and pages the second.
  platform::FakeTickSource ticks(5000);
  FakePop3Server server({{"", mailText("FIRE again", "")}, {"", mailText("FIRE again", "")}}, false);
  server.dieAtRetr = 2;
  MailboxSession first({"127.0.0.1", server.port(), "u", "p"}, {});
  const MailboxSession::Result broken = runToEnd(first, ticks);
  ASSERT_EQ(broken.mails.size(), 1u);
  EXPECT_FALSE(broken.quitConfirmed);
  EXPECT_EQ(server.mailsLeft(), 2u);

  MailboxSession second({"127.0.0.1", server.port(), "u", "p"}, {{broken.mails[0].key}, {}});
  const MailboxSession::Result result = runToEnd(second, ticks);
  ASSERT_EQ(result.mails.size(), 1u);
  EXPECT_EQ(result.deleted.count(broken.mails[0].key), 2u);
  EXPECT_TRUE(result.quitConfirmed);
  EXPECT_EQ(server.mailsLeft(), 0u);
}

TEST(MailboxSession, AMailWhoseRetrievalWasCutIsLeftAloneFromThenOn) {
  // Known by its UIDL, or without one by its size and header (TOP); the mail behind it is taken.
  for (const bool offerUidl : {true, false}) {
    platform::FakeTickSource ticks(5000);
    const std::string endless = mailText("FIRE endless", "") + std::string(2000, 'x') + "\r\n";
    FakePop3Server server({{"u1", endless}, {"u2", mailText("FIRE behind", "")}}, offerUidl);
    server.stallMail = 1;
    MailboxSession first({"127.0.0.1", server.port(), "u", "p"}, {});
    const MailboxSession::Result cut = runToEnd(first, ticks);
    ASSERT_EQ(cut.cut.size(), 1u) << "UIDL offered: " << offerUidl;
    EXPECT_EQ(cut.cut[0].reason, "nothing more of it came within 10 s");
    EXPECT_EQ(cut.cut[0].size, static_cast<int64_t>(endless.size()));
    EXPECT_TRUE(cut.mails.empty());
    EXPECT_TRUE(cut.more);

    MailboxSession second({"127.0.0.1", server.port(), "u", "p"}, {{}, {cut.cut[0].key}});
    const MailboxSession::Result result = runToEnd(second, ticks);
    ASSERT_EQ(result.mails.size(), 1u);
    EXPECT_EQ(result.mails[0].mail.subject, "FIRE behind");
    EXPECT_TRUE(result.cut.empty()) << "said once";
    EXPECT_EQ(retrievalsOf(server, "RETR 1"), 1) << "UIDL offered: " << offerUidl;
    EXPECT_EQ(server.mailsLeft(), 1u);
    ASSERT_TRUE(result.listed.has_value());
    EXPECT_EQ(result.listed->count(cut.cut[0].key), 1u) << "kept while it is listed";
  }
}

TEST(PagedMails, KeysAreCountedAndSurviveInTheirFileUntilNoneIsLeft) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("paged-" + std::to_string(::getpid())) / "box.txt").string();
  CMailMessage withId;
  withId.messageId = "<7@site>";
  CMailMessage inHeader;
  inHeader.header = "From: a\r\nmessage-id:  <7@site> \r\nSubject: s";
  EXPECT_EQ(PagedMails::MailKey(120, inHeader), PagedMails::MailKey(120, withId));
  CMailMessage without;
  without.subject = "FIRE";
  const std::string twin = PagedMails::MailKey(-1, without);
  const std::string cut = PagedMails::HeaderKey(900, "From: a\r\nSubject: endless");
  EXPECT_EQ(cut.rfind(PagedMails::HeaderKeyPrefix(900), 0), 0u);
  {
    PagedMails paged(path);
    paged.add(PagedMails::UidKey("u1"));
    paged.add(PagedMails::MailKey(120, withId));
    paged.add(twin);
    paged.add(twin);  // a device that repeated its alarm: two mails alike, both paged
    paged.addCut(cut);
    ASSERT_TRUE(paged.save());
  }
  PagedMails again(path);
  EXPECT_EQ(again.keys().size(), 4u);
  EXPECT_EQ(again.count(twin), 2u);
  EXPECT_EQ(again.count(PagedMails::MailKey(120, withId)), 1u);
  EXPECT_EQ(again.count(PagedMails::MailKey(121, withId)), 0u);
  EXPECT_EQ(again.cutKeys(), (std::set<std::string>{cut}));
  // One of the twins is still listed: one copy is kept. The cut mail is listed too.
  again.keepOnly({PagedMails::UidKey("u1"), twin, cut});
  ASSERT_TRUE(again.save());
  EXPECT_EQ(PagedMails(path).keys(), (PagedMails::Keys{"U u1", twin}));
  EXPECT_EQ(PagedMails(path).cutKeys().size(), 1u);
  again.remove("U u1");
  again.remove(twin);
  again.keepOnly({});
  ASSERT_TRUE(again.save());
  EXPECT_FALSE(std::filesystem::exists(path));
  std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

}  // namespace
