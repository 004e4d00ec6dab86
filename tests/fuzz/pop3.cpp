// The POP3 client's side of a session: a server that answers with any bytes (greeting, USER,
// PASS, STAT, RETR with a mail, DELE, QUIT) and then closes. The client logs in, counts, fetches
// and parses one mail, deletes it and logs out, failing each step cleanly when the answer is not
// what it waits for. Its waits end by a fake tick source: a closed connection's at once, a
// silent server's after 20 ms.
// Input: the server's answers, separated by NUL bytes.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_input.h"
#include "mail/pop3.h"
#include "platform/clock.h"
#include "platform/unique_fd.h"

namespace {

platform::UniqueFd listener;
int port = 0;
platform::FakeTickSource* ticks = nullptr;

bool sendAll(int fd, const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

// Accepts the client and answers as a POP3 server does, one answer per command: the first
// answer is the greeting, each further one follows a command line. After the last answer it
// closes its sending side and reads until the client goes.
void serve(std::vector<std::string> answers) {
  platform::UniqueFd connection(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  if (!connection) return;
  bool open = true;
  for (size_t i = 0; open && i < answers.size(); ++i) {
    if (i > 0) {
      // Waits for the client's next command line. While none comes the client is still waiting
      // for more of the last answer: its wait is ended by the clock, as a silent server's is.
      char c = 0;
      while (open && c != '\n') {
        pollfd ready{connection.get(), POLLIN, 0};
        if (::poll(&ready, 1, 20) == 0) {
          ticks->advance(CPOP3::kReplyTimeoutMs + 1);
          continue;
        }
        open = ::recv(connection.get(), &c, 1, 0) == 1;
      }
    }
    open = open && sendAll(connection.get(), answers[i]);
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
  std::thread server(serve, fuzz::split(fuzz::asText(data, size), '\0'));
  {
    CPOP3 client("127.0.0.1", port, "user", "secret");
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
