// A blocking POP3 client (RFC 1939, USER/PASS login): logs in, asks the number of mails with
// STAT, retrieves one with RETR into a CMailMessage, deletes it with DELE and logs out with QUIT.
// Every operation returns success or failure and leaves a last-error text: "Unable to create the
// socket", "Unable to connect to server", "Socket Error" or the text of the failed step.
//
// Each reply is waited for at most 10 s (by the tick source); a server that does not answer, or
// closes instead, fails the waiting step with that step's text.
#pragma once

#include <cstdint>
#include <string>

#include "mail/mail_message.h"
#include "platform/unique_fd.h"

// Owned by the thread that made it (the alarm server's window thread); not shared.
class CPOP3 {
 public:
  static constexpr int kDefaultPort = 110;
  static constexpr uint32_t kReplyTimeoutMs = 10000;

  // Steps of a session, for CheckResponse and the step texts.
  enum Step { kGreeting = 0, kUser, kPass, kStat, kRetr, kDele, kQuit };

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
  // connection ends before the mail is complete: the caller must then not delete the mail.
  bool RetrieveMessage(int number, CMailMessage& mail);
  // DELE: the result of the reply.
  bool DeleteMessage(int number);
  // QUIT and close; true at once when not connected.
  bool Disconnect();

  bool IsConnected() const { return connected_; }
  const std::string& GetLastError() const { return lastError_; }
  const std::string& GetLastResponse() const { return lastResponse_; }

  // The longest wait for one reply (tests shorten it); 10000 ms by default.
  void SetReplyTimeout(uint32_t ms) { replyTimeoutMs_ = ms; }

 protected:
  // Called while a closed or failed connection is waited out, once every 10 ms: the owner's
  // chance to handle its other work. The base does nothing.
  virtual void PumpWaitingMessage() {}

  // One piece of at most 1024 bytes into the receive buffer: its length, or after the time-out
  // 0 (nothing came, or the connection closed) or -1 (the socket failed).
  int ReceiveWithTimeout();
  // Receives a reply (until its line end, the connection's end or the time-out). False with
  // "Socket Error", or with the step's text when the reply is empty or begins with "-ERR".
  bool CheckResponse(int step);

 private:
  void sendCommand(const std::string& command);
  bool connectSocket();
  void closeSocket();
  void trace(const char* prefix, const char* text, int length);

  std::string lastError_ = "OK";
  std::string lastResponse_;
  bool connected_ = false;
  std::string server_;
  int port_;
  std::string user_;
  std::string password_;
  platform::UniqueFd socket_;
  char buffer_[1024 + 1] = {};
  uint32_t replyTimeoutMs_ = kReplyTimeoutMs;
};
