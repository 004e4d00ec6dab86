// A minimal SMTP receiver (a subset of RFC 821): one mail per connection, no extensions, no
// authentication, no relaying, no checks of sender or recipient. Lines end at CR only. The
// finished mail goes to CSmtpSvrSocketHandler::OnMailReceived, which a subclass overrides.
//
// Dialogue (state: 0 greeting sent, 1 after HELO/EHLO, 2 header lines after DATA, 3 body after
// the empty line, 4 after "."):
//   220 Quillane SMTP message sink
//   HELO x / EHLO x      250 Quillane says hello           (state 0)
//   VRFY x               250 x                             (states 0, 1)
//   MAIL From:<a>        250 sender ok: <a>                (state 1)
//   RCPT To:<b>          250 receiver ok: <b>              (state 1)
//   DATA                 354 send data.                    (state 1)
//   .                    250 ok.                           (states 2, 3)
//   QUIT                 221 closing                       (delivers in state 4)
//   anything else        500 Command not recognized: XXXX  (states 0, 1, 4)
// A line over 1 MiB or a mail over 10 MiB is answered with 500 and the connection closes with
// nothing delivered.
#pragma once

#include <cstddef>
#include <string>

#include "foundation/socket_listener.h"
#include "mail/mail_message.h"

// The port the alarm server listens on: 25, or KESTROVA_SMTP_PORT when it holds a port number
// (0: any free port, so that test runs side by side never compete for one).
inline constexpr int kSmtpPort = 25;
int GetSmtpPort();

// One SMTP connection; every operation runs on the connection's own thread.
class CSmtpSvrSocketHandler : public CSocketServer {
 public:
  static constexpr size_t kMaxLineLength = 1024 * 1024;
  static constexpr size_t kMaxMailLength = 10 * 1024 * 1024;

  // Sends "<code> <text>" CR LF (traced at level 0x80000 first).
  void SendReply(int code, const std::string& text);
  // One received line without its line end.
  void OnCommandLine(const std::string& line);

  int GetState() const { return state_; }
  const std::string& GetHeloDomain() const { return heloDomain_; }
  const CMailMessage& GetMail() const { return mail_; }

 protected:
  void OnConnect() override;
  void OnDisconnect() override;
  bool OnReceive(const char* data, int length) override;
  // Called once with the finished mail, on the connection's thread, after the 221 reply.
  virtual void OnMailReceived(CMailMessage& mail);

 private:
  void onGreeted(const std::string& line);
  void onEnvelope(const std::string& line);
  void onHeaderLine(const std::string& line);
  void onBodyLine(const std::string& line);
  void onFinished(const std::string& line);
  // Replies 500 with the line's first four characters, unless the line is empty.
  void refuse(const std::string& line);
  void quit(bool deliver);
  // Refuses an oversized line or mail: 500, and the connection closes.
  void refuseOversized(const char* what);

  bool connected_ = false;
  std::string line_;
  int state_ = 0;
  std::string heloDomain_;
  CMailMessage mail_;
  std::string* unfolding_ = nullptr;  // the field of mail_ that a continuation line goes on
  size_t mailLength_ = 0;  // bytes received since DATA
  bool closing_ = false;
};

// The SMTP listener. Owned by the alarm server, which creates it on activation and stops it on
// deactivation; a subclass names its own handler class in its constructor.
class CSmtpSvrSocketServer : public CSocketListener {
 public:
  CSmtpSvrSocketServer();
  ~CSmtpSvrSocketServer() override;

  // Listens on port with the stored handler class; the server is every handler's user data.
  // The second argument is not used.
  bool Create(int port, const char* unused = nullptr);
  void Stop();

 protected:
  void SetHandlerClass(HandlerClass handlerClass) { handlerClass_ = std::move(handlerClass); }

 private:
  HandlerClass handlerClass_;
};
