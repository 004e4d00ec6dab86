// Kestrova's SMTP server: the mail receiver of the mail library whose connections hand every
// finished mail to the document's mail queue as lines of the source "Mail".
//
// The server is owned by the document and runs from activation to deactivation (it stays up
// while a reload reads the configuration again); Create and Stop run on the window thread, and
// Stop closes every connection and joins its thread. Each CKestrovaSmtpHandler runs on its
// connection's thread and touches nothing but the shared MailQueue.
#pragma once

#include <memory>
#include <string>

#include "core/mail_queue.h"
#include "mail/smtp_svr_socket_server.h"

namespace core {

// A mail the queue cannot take is not acknowledged: its sender is told to try again later.
class CKestrovaSmtpHandler : public CSmtpSvrSocketHandler {
 protected:
  MailDelivery DeliverMail(CMailMessage& mail) override;
  MailDelivery RoomForMail() const override;
  void OnMailTooLong() override;
};

class CKestrovaSmtpServer : public CSmtpSvrSocketServer {
 public:
  explicit CKestrovaSmtpServer(std::shared_ptr<MailQueue> queue);
  ~CKestrovaSmtpServer() override;

  // Listens on port (0: a free one). False with the reason (the system's error text) when it
  // cannot.
  bool Start(int port, std::string& reason);

  MailQueue& queue() { return *queue_; }

 private:
  std::shared_ptr<MailQueue> queue_;
};

}  // namespace core
