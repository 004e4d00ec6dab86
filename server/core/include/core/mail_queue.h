// The document's mail queue: the lines of received mails, oldest first, each with the sender,
// first recipient and subject of its mail. SMTP connection threads append under the queue's
// lock; the window thread takes the lines off under the same lock and dispatches them.
//
// Shared (std::shared_ptr) by the document and its SMTP server, so that no SMTP thread ever
// touches the document itself: while the document reloads its configuration the server keeps
// running and the lines wait here for the new configuration.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "mail/smtp_svr_socket_server.h"

class CMailMessage;

namespace core {

// [MailServer]: which parts of a mail become lines.
struct MailSettings {
  bool UseSubject = true;
  bool UseBody = true;
  bool PackBody = false;
  bool IncMailFrom = false;
  bool IncMailTo = false;
};

// One line of a received mail with what the templates know of its mail.
struct MailLine {
  std::string line;
  std::string from;     // $MAILFROM
  std::string to;       // $MAILTO: the first To address
  std::string subject;  // $SUBJECT
};

// The lines a mail gives: "[FROM:...]" and "[TO:...]" as settings say, the subject as a line of
// its own, then the body packed into one line (CR LF become blanks, CR LF at its end) or split at
// every CR LF (double quotes protect a CR LF; empty lines are kept).
std::vector<MailLine> MailToLines(const CMailMessage& mail, const MailSettings& settings);

class MailQueue {
 public:
  // More than this many bytes of lines waiting: a further mail is not queued (the log says so).
  // Each line counts with the sender, recipient and subject it carries.
  static constexpr size_t kMaxQueuedBytes = 16 * 1024 * 1024;
  // Less room than this: the queue counts as full, and a sender is told so before it sends.
  static constexpr size_t kMinRoom = 64 * 1024;

  // The settings that new mails are turned into lines with.
  void setSettings(const MailSettings& settings);
  // Whether mails are taken at all (from activation to deactivation).
  void setAccepting(bool accepting);

  // On an SMTP connection thread: the mail's lines are queued (kTaken), or not: kNotTaking while
  // the queue takes no mails (inactive document), kNoRoom when they would pass kMaxQueuedBytes;
  // such a mail is counted for the log. The lines are sized before they are made, so that a
  // mail refused costs no more than its own size.
  MailDelivery offer(const CMailMessage& mail);
  // offer() == kTaken.
  bool put(const CMailMessage& mail) { return offer(mail) == MailDelivery::kTaken; }
  // What offer() would say now to a small mail: kNoRoom when less than kMinRoom is left.
  MailDelivery room() const;

  bool empty() const;
  // The oldest line; none when the queue is empty.
  std::optional<MailLine> take();
  // Mails refused for want of room since the last call.
  uint32_t takeRefused();
  // On an SMTP connection thread: a mail was refused for its size. The window thread takes the
  // count since its last call, for the log.
  void noteTooLong();
  uint32_t takeTooLong();

 private:
  mutable std::mutex mutex_;
  MailSettings settings_;
  bool accepting_ = false;
  std::deque<MailLine> lines_;
  size_t bytes_ = 0;
  uint32_t refused_ = 0;
  uint32_t tooLong_ = 0;
};

}  // namespace core
