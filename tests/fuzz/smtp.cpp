// The SMTP receiver's command stream: any bytes from a client, in pieces of any size, drive the
// dialogue (greeting, envelope, header lines, body, end of data, QUIT), and a mail it delivers
// goes through the received-mail parser. The handler runs without a socket: its replies go
// nowhere, which changes nothing in its states.
// Input: a byte for the size of the pieces (1 to 256), then the bytes of the connection.
#include <string>

#include "fuzz_input.h"
#include "mail/smtp_svr_socket_server.h"

namespace {

class Receiver : public CSmtpSvrSocketHandler {
 public:
  using CSmtpSvrSocketHandler::OnConnect;
  using CSmtpSvrSocketHandler::OnDisconnect;
  using CSmtpSvrSocketHandler::OnReceive;
  int delivered = 0;

 protected:
  void OnMailReceived(CMailMessage& mail) override {
    ++delivered;
    mail.ParseHeader();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > FUZZ_MAX_LEN || size == 0) return 0;
  const size_t piece = size_t{data[0]} + 1;
  Receiver receiver;
  receiver.OnConnect();
  for (size_t at = 1; at < size; at += piece) {
    // The socket layer hands every piece on with a NUL behind it.
    std::string chunk(fuzz::asText(data + at, std::min(piece, size - at)));
    receiver.OnReceive(chunk.c_str(), static_cast<int>(chunk.size()));
    fuzz::check(receiver.GetState() >= 0 && receiver.GetState() <= 4, "the receiver stays in its states");
  }
  receiver.OnDisconnect();
  fuzz::check(receiver.delivered <= 1, "one mail per connection");
  return 0;
}
