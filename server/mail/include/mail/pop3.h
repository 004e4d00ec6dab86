// A blocking POP3 client (RFC 1939, USER/PASS login): logs in, asks the number of mails with
// STAT, retrieves one with RETR into a CMailMessage, deletes it with DELE and logs out with QUIT.
// Every operation returns success or failure and leaves a last-error text: "Unable to connect to
// server", "Unable to create the socket", "Socket Error" or the text of the failed step; and a
// reason beside it (the system's error text, the server's "-ERR" answer, a wait that ran out).
//
// Each reply's status line must come whole within 10 s (by the tick source), however it is
// dripped; a server that does not answer fails the waiting step with that step's text, and one
// that closes the connection fails it at once, as every step after it. A session may be given a
// limit for all of it, and a flag that another thread sets to end every wait at once. A retrieved
// mail may hold at most 10 MiB. The password never reaches the protocol trace: its command is
// traced as "PASS ****".
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "mail/mail_message.h"
#include "platform/unique_fd.h"

// Owned by the thread that made it (the alarm server's window thread); not shared.
class CPOP3 {
 public:
  static constexpr int kDefaultPort = 110;
  static constexpr uint32_t kReplyTimeoutMs = 10000;
  // The SMTP receiver's limit: a mail the alarm server would refuse by SMTP is not retrieved.
  static constexpr int64_t kMaxMailLength = 10 * 1024 * 1024;

  // Steps of a session, for CheckResponse and the step texts.
  enum Step { kGreeting = 0, kUser, kPass, kStat, kRetr, kDele, kQuit, kList, kUidl, kTop };

  CPOP3(std::string server = "", int port = kDefaultPort, std::string user = "", std::string password = "");
  virtual ~CPOP3();
  CPOP3(const CPOP3&) = delete;
  CPOP3& operator=(const CPOP3&) = delete;

  // Stores both only when both are given.
  void SetCredentials(const char* user, const char* password);

  // Connects, checks the greeting and logs in with USER and PASS; true at once when connected.
  bool Connect();
  // STAT: the number of mails, -1 on a failed reply or one without digits.
  int GetMessageCount();
  // RETR: collects the mail until its terminating line and parses it into mail (Header, Body,
  // then the header fields and the received-mail parser). False when the reply fails or the
  // connection ends before the mail is complete: the caller must then not delete the mail. A
  // retrieval cut inside the mail leaves its Header in mail when that had come whole.
  bool RetrieveMessage(int number, CMailMessage& mail);
  // Whether the last failed RetrieveMessage was cut inside the mail by a bound of this client: the
  // mail grew over the most a mail may have, the session's limit ran out, or the server sent
  // nothing more of it for the reply time-out. Such a mail would be cut again.
  bool RetrievalCut() const { return retrievalCut_; }
  // TOP number 0: the mail's header alone, as RETR gives it, into mail's Header (nothing parsed).
  // False when the server does not offer TOP or the reply fails.
  bool RetrieveHeader(int number, CMailMessage& mail);
  // DELE: the result of the reply.
  bool DeleteMessage(int number);
  // LIST number: the mail's size in octets as the server counts it; -1 when the reply fails or
  // holds no size.
  int64_t GetMessageSize(int number);
  // UIDL number: the mail's unique id, which the server keeps for it across sessions; false
  // (uid empty) when the server does not offer it or the reply fails.
  bool GetMessageUid(int number, std::string& uid);
  // QUIT and close; true at once when not connected. True means the server confirmed the QUIT,
  // and with it the deletions of the session. After a retrieval that ended inside the mail, or a
  // reply not awaited to its end, the connection is closed without QUIT (its replies would be out
  // of step) and the result is false.
  bool Disconnect();

  bool IsConnected() const { return connected_; }
  const std::string& GetLastError() const { return lastError_; }
  // Why the last operation failed, in more words than its last-error text: the system's error
  // text ("Connection refused"), the server's answer ("-ERR [AUTH] Authentication failed."), or
  // which wait ran out. Empty when nothing more is known.
  const std::string& GetLastReason() const { return lastReason_; }
  // The last-error text with its reason in parentheses, for the log.
  std::string DescribeLastError() const;
  // The last step failed because the server answered "-ERR": the session can go on.
  bool WasRefused() const { return refused_; }
  const std::string& GetLastResponse() const { return lastResponse_; }

  // The longest wait for one reply (tests shorten it); 10000 ms by default.
  void SetReplyTimeout(uint32_t ms) { replyTimeoutMs_ = ms; }
  // The whole session, from the start of Connect, ends within ms: every wait is cut there and
  // fails its step. 0 (the default): no limit. Extend adds to it (a mail of known size).
  void SetSessionLimit(uint32_t ms) { sessionLimitMs_ = ms; }
  void ExtendSessionLimit(uint32_t ms) { sessionLimitMs_ += ms; }
  uint32_t GetSessionLimit() const { return sessionLimitMs_; }
  // What is left of the session's limit (0 once it has run out); the limit without one.
  uint32_t GetSessionTimeLeft() const;
  // A wait of this session ended at its limit.
  bool SessionLimitReached() const { return limitReached_; }
  // The longest mail RetrieveMessage takes; kMaxMailLength by default (benchmarks go beyond).
  void SetMaxMailLength(int64_t bytes) { maxMailLength_ = bytes; }
  // Once *cancel is true (another thread may set it), every wait ends at once and fails. The
  // flag must outlive the object's use.
  void SetCancelFlag(const std::atomic<bool>* cancel) { cancel_ = cancel; }

 protected:
  // One piece of at most 1024 bytes into the receive buffer: its length; 0 when nothing came
  // before the time-out or the connection closed (at once), -1 when the socket failed (at once).
  int ReceiveWithTimeout();
  // The same with the time-out ending at the tick deadline (and never after the session's).
  int ReceiveBefore(uint32_t deadline);
  // Receives a reply (until its line end, the connection's end or the time-out, which counts
  // from the start of the reply). False with "Socket Error", or with the step's text when the
  // reply is empty or begins with "-ERR".
  bool CheckResponse(int step);

 private:
  // How the last receive ended, when it brought nothing.
  enum class WaitEnd { kData, kSilent, kClosed, kFailed, kSessionLimit, kCancelled };

  // Collects a multi-line reply whose status line CheckResponse took, up to its terminator,
  // into text (status line first); false with the step's text when it is cut short. announced:
  // the size its status line gave, which refuses a mail too long before it is read.
  bool collectLines(std::string& text, int step, int64_t announced = 0);
  // The reason a wait that brought nothing gives; silence: the text of a silent server, with
  // the seconds waited for its %u.
  std::string waitReason(const char* silence) const;
  void fail(int step, std::string reason);
  // Sends command; the trace shows traced in its place when given.
  void sendCommand(const std::string& command, const std::string& traced = "");
  bool connectSocket();
  void closeSocket();
  void trace(const char* prefix, const char* text, int length);
  bool cancelled() const { return cancel_ != nullptr && cancel_->load(); }
  // The tick at which the session's limit ends, and whether there is one.
  bool sessionDeadline(uint32_t& deadline) const;

  std::string lastError_ = "OK";
  std::string lastReason_;
  std::string lastResponse_;
  bool connected_ = false;
  std::string server_;
  int port_;
  std::string user_;
  std::string password_;
  platform::UniqueFd socket_;
  char buffer_[1024 + 1] = {};
  uint32_t replyTimeoutMs_ = kReplyTimeoutMs;
  uint32_t sessionStart_ = 0;
  uint32_t sessionLimitMs_ = 0;
  const std::atomic<bool>* cancel_ = nullptr;
  bool outOfStep_ = false;  // a reply was left unread, or may still come
  int64_t maxMailLength_ = kMaxMailLength;
  WaitEnd waitEnd_ = WaitEnd::kData;
  int waitErrno_ = 0;
  bool limitReached_ = false;
  bool retrievalCut_ = false;
  bool refused_ = false;
};
