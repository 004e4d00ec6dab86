// A minimal SMTP receiver (a subset of RFC 821): one mail per connection, no extensions, no
// authentication, no relaying, no checks of sender or recipient. Lines end at CR only. The
// finished mail goes to CSmtpSvrSocketHandler::DeliverMail (by default OnMailReceived), which a
// subclass overrides, as soon as its final "." has come; the reply to the "." says whether it
// was taken.
//
// Dialogue (state: 0 greeting sent, 1 after HELO/EHLO, 2 header lines after DATA, 3 body after
// the empty line, 4 after "."):
//   220 Quillane SMTP message sink
//   HELO x / EHLO x      250 Quillane says hello           (state 0)
//   VRFY x               250 x                             (states 0, 1)
//   MAIL From:<a>        250 sender ok: <a>                (state 1)
//   RCPT To:<b>          250 receiver ok: <b>              (state 1; 452 after 100 recipients)
//   DATA                 354 send data.                    (state 1; 451/452 when no mail is
//                                                           taken now)
//   .                    250 ok.                           (states 2, 3; 451/452 when the mail
//                                                           was not taken)
//   QUIT                 221 closing
//   anything else        500 Command not recognized: XXXX  (states 0, 1, 4)
//
// What one client may cost: a line over 1 MiB, a mail over 10 MiB ("500 Mail too long: over
// 10485760 bytes") or more than 11 MiB after the greeting are answered with 500 and the
// connection closes with nothing delivered; a command
// line must come within the idle time-out (60 s) and the whole connection end within 10
// minutes, else 421 and the connection closes. The server takes at most 100 connections, 10 from
// one address (421 beyond), and all its connections together keep at most 32 MiB of lines and
// mails: a mail beyond that is answered with 452 at its ".", so that the sender tries again.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/socket_listener.h"
#include "mail/mail_message.h"

// The port the alarm server listens on: 25, or KESTROVA_SMTP_PORT when it holds a port number
// (0: any free port, so that test runs side by side never compete for one).
inline constexpr int kSmtpPort = 25;
int GetSmtpPort();

// How long a connection may wait for its next line: 60 s, or for tests KESTROVA_SMTP_IDLE_MS
// when it holds a number of milliseconds from 1 to 300000 (RFC 5321's five minutes).
inline constexpr uint32_t kSmtpIdleTimeoutMs = 60000;
uint32_t GetSmtpIdleTimeout();

// What became of a finished mail, or would become of one now.
enum class MailDelivery {
  kTaken,
  kNoRoom,     // no room for it now: 452, the sender tries again later
  kNotTaking,  // mails are not taken now: 451, the sender tries again later
};

class CSmtpSvrSocketServer;

// One SMTP connection; every operation runs on the connection's own thread.
class CSmtpSvrSocketHandler : public CSocketServer {
 public:
  static constexpr size_t kMaxLineLength = 1024 * 1024;
  static constexpr size_t kMaxMailLength = 10 * 1024 * 1024;
  // Every byte after the greeting counts: a mail and the commands around it.
  static constexpr size_t kMaxConnectionBytes = kMaxMailLength + kMaxLineLength;
  // RFC 5321's least number a server must take; more get 452 (and header "To:" lines beyond it
  // are not kept).
  static constexpr size_t kMaxRecipients = 100;
  static constexpr uint32_t kMaxConnectionMs = 10 * 60 * 1000;
  // A command line up to this long is kept even when the shared room is used up.
  static constexpr size_t kShortCommand = 4096;
  // How long a finished mail waits for room to be handed on before it is refused with 452.
  static constexpr uint32_t kRoomWaitMs = 2000;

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
  void OnIdleTimeout() override;
  // Hands the finished mail on, on the connection's thread, once its final "." has come; the
  // reply to the "." follows the result. The base calls OnMailReceived and takes the mail.
  virtual MailDelivery DeliverMail(CMailMessage& mail);
  // Whether a mail would be taken now, asked at DATA so that a sender does not send it in vain.
  // The base: taken.
  virtual MailDelivery RoomForMail() const;
  // Called once with the finished mail by the base DeliverMail.
  virtual void OnMailReceived(CMailMessage& mail);
  // Called on the connection's thread when a mail is refused for going over kMaxMailLength,
  // before the refusal is sent. The base does nothing.
  virtual void OnMailTooLong() {}

 private:
  void onGreeted(const std::string& line);
  void onEnvelope(const std::string& line);
  void onHeaderLine(const std::string& line);
  void onBodyLine(const std::string& line);
  void onFinished(const std::string& line);
  void addRecipient(const std::string& argument);
  void endOfMail();
  // Replies 500 with the line's first four characters, unless the line is empty.
  void refuse(const std::string& line);
  void quit();
  // Says why with code and closes the connection; nothing is delivered.
  void closeWith(int code, const char* why);
  // The line and mail this connection holds, against the server's shared room: reserve before
  // a piece is taken in, settle after. False when the room is used up.
  bool reserveMemory(size_t more);
  void settleMemory();
  size_t heldBytes() const;
  // The memory ran out inside DATA: the rest of the mail is read and thrown away, and its "."
  // gets 452.
  void dropMail();
  // Takes bytes from the server's room, waiting at most kRoomWaitMs for it; false if none came.
  bool waitForRoom(size_t bytes);
  void restartTimer();

  bool connected_ = false;
  std::string line_;
  int state_ = 0;
  std::string heloDomain_;
  CMailMessage mail_;
  std::string* unfolding_ = nullptr;  // the field of mail_ that a continuation line goes on
  size_t received_ = 0;    // bytes received since the greeting
  size_t mailLength_ = 0;  // bytes received since DATA
  size_t recipients_ = 0;
  size_t envelopeBytes_ = 0;  // what the mail keeps besides its body
  size_t reserved_ = 0;       // taken from the server's room
  bool dropping_ = false;
  bool closing_ = false;
  uint32_t idleMs_ = kSmtpIdleTimeoutMs;
  uint32_t connectedAt_ = 0;
  CSmtpSvrSocketServer* server_ = nullptr;
};

// The SMTP listener. Owned by the alarm server, which creates it on activation and stops it on
// deactivation; a subclass names its own handler class in its constructor. The room for lines
// and mails is shared by its connections' threads (atomic).
class CSmtpSvrSocketServer : public CSocketListener {
 public:
  static constexpr int32_t kMaxConnections = 100;
  static constexpr int32_t kMaxConnectionsPerPeer = 10;
  static constexpr size_t kMaxHeldBytes = 32 * 1024 * 1024;

  CSmtpSvrSocketServer();
  ~CSmtpSvrSocketServer() override;

  // Listens on port with the stored handler class; the server is every handler's user data.
  // The second argument is not used.
  bool Create(int port, const char* unused = nullptr);
  void Stop();

  // The memory its connections keep for lines and mails: a connection takes room before it
  // keeps more (false, nothing taken, when kMaxHeldBytes would be passed; force takes it all the
  // same) and gives back what it no longer keeps.
  bool TakeRoom(size_t bytes, bool force = false);
  void GiveRoom(size_t bytes);
  size_t GetHeldBytes() const { return held_.load(); }
  uint32_t GetIdleTimeout() const { return idleMs_; }

 protected:
  void SetHandlerClass(HandlerClass handlerClass) { handlerClass_ = std::move(handlerClass); }
  std::string RefusalReply(Refusal why) const override;

 private:
  HandlerClass handlerClass_;
  std::atomic<size_t> held_{0};
  uint32_t idleMs_ = kSmtpIdleTimeoutMs;
};
