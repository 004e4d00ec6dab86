// The mail queue holds back, it does not drop: a mail it cannot take is refused with a 4xx, so
// that its sender tries again, and the queue's size is known before a mail's lines are made.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <thread>

#include "core/kestrova_smtp.h"
#include "core/mail_queue.h"
#include "kestrova_doc_fixture.h"
#include "mail/mail_message.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace {

using core::MailQueue;
using core::MailSettings;

CMailMessage mailOf(const std::string& subject, const std::string& body) {
  CMailMessage mail;
  mail.from = "plant@site";
  mail.AddRecipient("duty@site");
  mail.subject = subject;
  mail.body = body;
  return mail;
}

TEST(MailQueue, AMailThatWouldNotFitIsRefusedBeforeItsLinesAreMade) {
  MailQueue queue;
  EXPECT_EQ(queue.offer(mailOf("FIRE", "x")), MailDelivery::kNotTaking);
  EXPECT_EQ(queue.room(), MailDelivery::kNotTaking);
  queue.setAccepting(true);
  EXPECT_EQ(queue.room(), MailDelivery::kTaken);
  // Each line carries the subject: 1 MiB of it on 200,000 lines would be 200 GB of lines.
  std::string manyLines;
  for (int i = 0; i < 200000; ++i) manyLines += "\r\n";
  EXPECT_EQ(queue.offer(mailOf(std::string(1024 * 1024, 's'), manyLines)), MailDelivery::kNoRoom);
  EXPECT_EQ(queue.takeRefused(), 1u);

  // Filled up to less than its last 64 KiB: full for DATA, though a small mail still fits.
  const std::string subject(1000, 'f');
  while (queue.room() == MailDelivery::kTaken) ASSERT_EQ(queue.offer(mailOf(subject, "")), MailDelivery::kTaken);
  EXPECT_EQ(queue.room(), MailDelivery::kNoRoom);
  EXPECT_EQ(queue.offer(mailOf("small", "")), MailDelivery::kTaken);
  for (int i = 0; i < 200; ++i) queue.take();
  EXPECT_EQ(queue.room(), MailDelivery::kTaken);
}

// One SMTP dialogue line by line on a loopback connection.
class SmtpClient {
 public:
  explicit SmtpClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    ::connect(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
  }
  // Sends the line (unless empty) with CR LF and returns the reply without its line end.
  std::string ask(const std::string& line) {
    if (!line.empty()) {
      const std::string text = line + "\r\n";
      ::send(fd_.get(), text.data(), text.size(), MSG_NOSIGNAL);
    }
    while (pending_.find("\r\n") == std::string::npos) {
      pollfd p{fd_.get(), POLLIN, 0};
      char buffer[512];
      if (::poll(&p, 1, 5000) <= 0) return "<timeout>";
      const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
      if (n <= 0) return "<closed>";
      pending_.append(buffer, static_cast<size_t>(n));
    }
    const std::string reply = pending_.substr(0, pending_.find("\r\n"));
    pending_.erase(0, reply.size() + 2);
    return reply;
  }

 private:
  platform::UniqueFd fd_;
  std::string pending_;
};

class MailHoldBack : public core_test::DocumentTest {};

TEST_F(MailHoldBack, AMailRefusedAtTheFullQueueIsPagedWhenItsSenderTriesAgain) {
  platform::FakeTickSource ticks(5000);
  writeConfig("[Settings]\nLanguage=1\n[Message1]\nName=Fire\nMidTrigger1=FIRE\nReceiver=R\n"
              "Text={{$INPORT}} {{$MESSAGE}}\n");
  auto document = readDocument();
  ASSERT_TRUE(document->Activate());
  // Mails the window thread has not taken yet fill the queue.
  const std::string subject(1000, 'q');
  while (document->mailQueue().room() == MailDelivery::kTaken) ASSERT_TRUE(document->mailQueue().put(mailOf(subject, "")));

  auto send = [&](SmtpClient& client) {
    EXPECT_EQ(client.ask(""), "220 Quillane SMTP message sink");
    EXPECT_EQ(client.ask("HELO plant"), "250 Quillane says hello");
    EXPECT_EQ(client.ask("MAIL From:<plant@site>"), "250 sender ok: <plant@site>");
    return client.ask("DATA");
  };
  SmtpClient first(document->smtpPort());
  EXPECT_EQ(send(first), "452 Insufficient storage, try again later");
  EXPECT_EQ(first.ask("QUIT"), "221 closing");

  // The queue is taken off, a share of lines at each poll.
  auto pollUntilEmpty = [&] {
    for (int poll = 0; poll < 100000 && !document->mailQueue().empty(); ++poll) {
      ticks.advance(200);
      document->PollSources();
    }
    return document->mailQueue().empty();
  };
  ASSERT_TRUE(pollUntilEmpty());
  SmtpClient again(document->smtpPort());
  ASSERT_EQ(send(again), "354 send data.");
  EXPECT_EQ(again.ask("Subject: FIRE hall 3\r\n\r\nsmoke\r\n."), "250 ok.");
  // The reply to the dot came only after the mail was queued.
  ASSERT_FALSE(document->mailQueue().empty());
  ASSERT_TRUE(pollUntilEmpty());
  bool paged = false;
  for (const std::string& command : paging_.commands) paged |= command == "[send(*|R|Mail FIRE hall 3|||||)]";
  EXPECT_TRUE(paged);
}

TEST_F(MailHoldBack, AMailOverTheLimitIsSaidInRedWithTheLimit) {
  writeConfig("[Settings]\nLanguage=1\n");
  auto document = readDocument();
  ASSERT_TRUE(document->Activate());
  SmtpClient client(document->smtpPort());
  EXPECT_EQ(client.ask(""), "220 Quillane SMTP message sink");
  EXPECT_EQ(client.ask("HELO plant"), "250 Quillane says hello");
  EXPECT_EQ(client.ask("DATA"), "354 send data.");
  // More than 10 MiB of lines; the server stops reading there and closes.
  std::string lines;
  while (lines.size() < 11 * 1024 * 1024) lines += std::string(1022, 'x') + "\r\n";
  client.ask(lines);
  const std::string said =
      "SMTP server: 1 mail(s) refused, over the 10485760 bytes a mail may have (500 Mail too long).";
  bool found = false;
  for (int poll = 0; poll < 500 && !found; ++poll) {
    document->PollSources();
    for (const auto& [color, text] : logLines(*document)) found |= color == 0x0000FF && text == said;
    if (!found) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(found) << "not in the log: " << said;
}

}  // namespace
