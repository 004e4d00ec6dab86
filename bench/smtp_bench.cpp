// Mails per second through the SMTP receiver on loopback: 8 client threads, one connection per
// mail, each client waiting for every reply as a mailer does. Target: at least 5,000 mails/s,
// counted when the receiver has handed the mail over.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <string>

#include "mail/smtp_svr_socket_server.h"
#include "platform/unique_fd.h"

namespace {

std::atomic<uint64_t> delivered{0};

class CountingHandler : public CSmtpSvrSocketHandler {
 protected:
  void OnMailReceived(CMailMessage&) override { delivered.fetch_add(1, std::memory_order_relaxed); }
};

class CountingServer : public CSmtpSvrSocketServer {
 public:
  CountingServer() { SetHandlerClass(HandlerClassOf<CountingHandler>()); }
  ~CountingServer() override { Stop(); }
};

std::unique_ptr<CountingServer> server;

// Reads one reply line; false when the connection ends first.
bool readReply(int fd, std::string& pending) {
  char buffer[512];
  while (pending.find("\r\n") == std::string::npos) {
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return false;
    pending.append(buffer, static_cast<size_t>(n));
  }
  pending.erase(0, pending.find("\r\n") + 2);
  return true;
}

bool sendMail(int port) {
  platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return false;
  static const char* const kDialogue[] = {
      "HELO bench\r\n",
      "MAIL From:<alarm@example.com>\r\n",
      "RCPT To:<ops@example.com>\r\n",
      "DATA\r\n",
      "From: alarm@example.com\r\nTo: ops@example.com\r\nSubject: Pumpe 4 =?iso-8859-1?Q?St=F6rung?=\r\n"
      "Content-Transfer-Encoding: quoted-printable\r\n\r\nPumpe 4 meldet St=F6rung.\r\nDruck =3D 3 bar\r\n.\r\n",
      "QUIT\r\n",
  };
  std::string pending;
  if (!readReply(fd.get(), pending)) return false;
  for (const char* line : kDialogue) {
    const std::string text = line;
    if (::send(fd.get(), text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) return false;
    if (!readReply(fd.get(), pending)) return false;
  }
  char rest;
  return ::recv(fd.get(), &rest, 1, 0) == 0;  // the receiver closes after 221
}

void BM_MailsThroughSmtpReceiver(benchmark::State& state) {
  if (state.thread_index() == 0) {
    server = std::make_unique<CountingServer>();
    if (!server->Create(0)) state.SkipWithError("cannot listen");
    delivered = 0;
  }
  int64_t failed = 0;
  for (auto _ : state) {
    // Asked here: the loop's start is where every thread sees thread 0's server.
    if (!sendMail(server->GetLocalPort())) ++failed;
  }
  if (failed > 0) state.SkipWithError("a mail was not accepted");
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) {
    server.reset();  // joins every connection: all mails are counted
    state.counters["delivered"] = static_cast<double>(delivered.load());
  }
}
BENCHMARK(BM_MailsThroughSmtpReceiver)->Threads(8)->UseRealTime()->MinTime(3.0);

}  // namespace
