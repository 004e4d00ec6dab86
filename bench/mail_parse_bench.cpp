// Time for one big mail through the mail classes, by mail size: the received-mail parser (plain
// quoted-printable text with dot lines; multipart with a base64 text part and an attachment),
// the POP3 client collecting a mail from a loopback server, and the MIME writer wrapping a
// base64 part. Every row must grow linearly with the size: a 20 MB mail within a second, where
// it cost 17 s of processor time when the dot lines were searched from the start each time.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>
#include <thread>

#include "mail/mail_message.h"
#include "mail/mime_message.h"
#include "mail/pop3.h"
#include "platform/unique_fd.h"

namespace {

constexpr const char* kHeader =
    "From: Alarm Panel <panel@plant.example>\r\nTo: duty@plant.example\r\n"
    "Date: Sat, 12 Dec 2026 16:00:00 +0000\r\nSubject: =?utf-8?q?Gro=C3=9Fe_Mail?=\r\n";

// Quoted-printable text of about bytes, with a line of one dot (as the transfers carry it:
// doubled) every tenth line.
std::string quotedPrintableBody(size_t bytes) {
  std::string body;
  body.reserve(bytes + 100);
  for (size_t line = 0; body.size() < bytes; ++line) {
    body += line % 10 == 9 ? std::string("..\r\n")
                           : std::string("Pumpe 4 meldet St=C3=B6rung, Druck =3D 3 bar, Temperatur 12 =C2=B0C, Zone ") +
                                 std::to_string(line) + "=\r\n weiter\r\n";
  }
  return body;
}

std::string multipartBody(size_t bytes) {
  std::string body = "--b\r\nContent-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  while (body.size() < bytes / 2) body += "VMO8ciAzIG9mZmVuIOKGkiBBbGFybS4gVMO8ciAzIG9mZmVuIOKGkiBBbGFybS4gVMO8cgoK\r\n";
  body += "\r\n--b\r\nContent-Type: application/pdf\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  while (body.size() < bytes) body += "JVBERi0xLjQgAAECIHJlcG9ydCBKVkJFUmkweExqUWdBQUVDSUhKbGNHOXlkQT09IGFiY2Rl\r\n";
  return body + "--b--\r\n";
}

void parse(benchmark::State& state, const std::string& header, const std::string& body) {
  for (auto _ : state) {
    state.PauseTiming();
    CMailMessage mail;
    mail.header = header;
    mail.body = body;
    state.ResumeTiming();
    mail.ParseHeader();
    mail.ParseReceivedMessage();
    benchmark::DoNotOptimize(mail.body.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (header.size() + body.size())));
}

void BM_ParsePlainQuotedPrintable(benchmark::State& state) {
  std::string body = quotedPrintableBody(static_cast<size_t>(state.range(0)));
  RemoveDotStuffing(body);
  parse(state, std::string(kHeader) + "Content-Type: text/plain; charset=utf-8\r\n"
                                      "Content-Transfer-Encoding: quoted-printable\r\n",
        body);
}
BENCHMARK(BM_ParsePlainQuotedPrintable)->RangeMultiplier(4)->Range(1 << 20, 20 << 20)->Unit(benchmark::kMillisecond);

void BM_ParseMultipartBase64(benchmark::State& state) {
  parse(state, std::string(kHeader) + "Content-Type: multipart/mixed; boundary=\"b\"\r\n",
        multipartBody(static_cast<size_t>(state.range(0))));
}
BENCHMARK(BM_ParseMultipartBase64)->RangeMultiplier(4)->Range(1 << 20, 20 << 20)->Unit(benchmark::kMillisecond);

// A POP3 server on loopback that answers the login and sends the mail on every RETR.
class Pop3Server {
 public:
  explicit Pop3Server(std::string mail) : mail_(std::move(mail)) {
    listener_ = platform::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_.get(), 1);
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~Pop3Server() {
    ::shutdown(listener_.get(), SHUT_RDWR);
    thread_.join();
  }
  int port() const { return port_; }

 private:
  void serve() {
    platform::UniqueFd peer(::accept(listener_.get(), nullptr, nullptr));
    if (!peer) return;
    say(peer.get(), "+OK ready\r\n");
    std::string pending;
    char buffer[512];
    for (ssize_t n; (n = ::recv(peer.get(), buffer, sizeof buffer, 0)) > 0;) {
      pending.append(buffer, static_cast<size_t>(n));
      for (size_t end; (end = pending.find("\r\n")) != std::string::npos; pending.erase(0, end + 2)) {
        if (pending.compare(0, 4, "RETR") == 0) {
          say(peer.get(), "+OK " + std::to_string(mail_.size()) + " octets\r\n" + mail_ + ".\r\n");
        } else {
          say(peer.get(), "+OK\r\n");
        }
      }
    }
  }
  static void say(int fd, const std::string& text) {
    for (size_t sent = 0; sent < text.size();) {
      const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
  }

  std::string mail_;
  platform::UniqueFd listener_;
  int port_ = 0;
  std::thread thread_;
};

void BM_RetrieveThroughPop3(benchmark::State& state) {
  const std::string mail = std::string(kHeader) + "Content-Transfer-Encoding: quoted-printable\r\n\r\n" +
                           quotedPrintableBody(static_cast<size_t>(state.range(0)));
  Pop3Server server(mail);
  CPOP3 pop3("127.0.0.1", server.port(), "u", "p");
  pop3.SetMaxMailLength(64 << 20);  // the rows go beyond the 10 MiB the alarm server takes
  if (!pop3.Connect()) state.SkipWithError("no login");
  for (auto _ : state) {
    CMailMessage received;
    if (!pop3.RetrieveMessage(1, received)) state.SkipWithError(pop3.GetLastError().c_str());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * mail.size()));
}
BENCHMARK(BM_RetrieveThroughPop3)->RangeMultiplier(4)->Range(1 << 20, 20 << 20)->Unit(benchmark::kMillisecond);

void BM_WriteBase64Part(benchmark::State& state) {
  const std::string content(static_cast<size_t>(state.range(0)) / 4 * 3, 'x');
  CMIMEMessage message;
  CMIMEContentAgent* agent = CMIMEMessage::TypeManager().GetAgent(CMIMEMessage::kTextPlain);
  for (auto _ : state) {
    std::string out;
    agent->AppendPart(content, "", kBase64, false, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * state.range(0)));
}
BENCHMARK(BM_WriteBase64Part)->RangeMultiplier(4)->Range(1 << 20, 20 << 20)->Unit(benchmark::kMillisecond);

}  // namespace
