// The POP3 client's side of a session: a server that answers with any bytes (greeting, USER,
// PASS, STAT, RETR with a mail, DELE, QUIT) and then closes. The client logs in, counts, fetches
// and parses one mail, deletes it and logs out, failing each step cleanly when the answer is not
// what it waits for. Waiting out a closed connection costs one tick of a fake tick source.
// Input: the bytes the server sends.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "fuzz_input.h"
#include "mail/pop3.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace {

platform::UniqueFd listener;
int port = 0;
platform::FakeTickSource* ticks = nullptr;

class Client : public CPOP3 {
 public:
  using CPOP3::CPOP3;

 protected:
  // Every wait for a reply of a closed connection ends at its next look at the clock.
  void PumpWaitingMessage() override { ticks->advance(CPOP3::kReplyTimeoutMs + 1); }
};

// Accepts the client, sends the answers, closes its sending side and reads until the client goes.
void serve(std::string answers) {
  platform::UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection) return;
  size_t sent = 0;
  while (sent < answers.size()) {
    const ssize_t n = ::send(connection.get(), answers.data() + sent, answers.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::shutdown(connection.get(), SHUT_WR);
  char sink[1024];
  while (::recv(connection.get(), sink, sizeof sink, 0) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  ticks = new platform::FakeTickSource(1000);
  listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener.get(), 4) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0)
    std::abort();
  port = ntohs(address.sin_port);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FUZZ_MAX_LEN) return 0;
  std::thread server(serve, std::string(fuzz::asText(data, size)));
  {
    Client client("127.0.0.1", port, "user", "secret");
    if (client.Connect()) {
      client.GetMessageCount();
      CMailMessage mail;
      if (client.RetrieveMessage(1, mail)) client.DeleteMessage(1);
    }
    client.Disconnect();
    client.GetLastError();
  }
  server.join();
  return 0;
}
