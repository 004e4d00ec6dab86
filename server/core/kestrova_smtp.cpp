/*
 * Each handler call treats its user data as the owning CKestrovaSmtpServer and forwards mail, room
 * checks and too-long notes to that server's shared MailQueue, which decides what is taken.
 */
#include "core/kestrova_smtp.h"

#include <cerrno>
#include <cstring>

namespace core {

MailDelivery CKestrovaSmtpHandler::DeliverMail(CMailMessage& mail) {
  return static_cast<CKestrovaSmtpServer*>(GetUserData())->queue().offer(mail);
}

MailDelivery CKestrovaSmtpHandler::RoomForMail() const {
  return static_cast<CKestrovaSmtpServer*>(GetUserData())->queue().room();
}

void CKestrovaSmtpHandler::OnMailTooLong() { static_cast<CKestrovaSmtpServer*>(GetUserData())->queue().noteTooLong(); }

CKestrovaSmtpServer::CKestrovaSmtpServer(std::shared_ptr<MailQueue> queue) : queue_(std::move(queue)) {
  SetHandlerClass(HandlerClassOf<CKestrovaSmtpHandler>());
}

// Before the handler class and the queue go: no connection thread may outlive them.
CKestrovaSmtpServer::~CKestrovaSmtpServer() { Stop(); }

bool CKestrovaSmtpServer::Start(int port, std::string& reason) {
  // Cleared first, so that an errno left by an earlier call is not reported when Create fails
  // without setting one.
  errno = 0;
  if (Create(port)) return true;
  reason = errno != 0 ? std::strerror(errno) : "the listener could not start";
  return false;
}

}  // namespace core
