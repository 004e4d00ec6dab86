#include "core/mailbox_session.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "core/paged_mails.h"
#include "mail/pop3.h"

namespace core {

struct MailboxSession::Shared {
  std::atomic<bool> stopRequested{false};  // retrieve no further mail, log out
  std::atomic<bool> cancelled{false};      // every wait ends, nothing more is sent
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  Result result;
};

MailboxSession::MailboxSession(MailboxAccount account, std::set<std::string> remembered)
    : shared_(std::make_shared<Shared>()) {
  // The thread keeps what it uses: it may outlive this object when stop() gave up on it.
  thread_ = std::thread([shared = shared_, account = std::move(account), remembered = std::move(remembered)] {
    run(shared, account, remembered);
  });
}

MailboxSession::~MailboxSession() {
  stop();
  if (thread_.joinable()) thread_.detach();
}

bool MailboxSession::done() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->done;
}

void MailboxSession::requestStop() {
  if (stopAskedAt_) return;
  stopAskedAt_ = std::chrono::steady_clock::now();
  shared_->stopRequested = true;
}

bool MailboxSession::stop(uint32_t graceMs, uint32_t waitMs) {
  // Given up once, a session is not waited for again: its thread ends on its own.
  if (gaveUp_) return done();
  requestStop();
  const auto start = std::chrono::steady_clock::now();
  const auto graceEnd = *stopAskedAt_ + std::chrono::milliseconds(graceMs);
  std::unique_lock lock(shared_->mutex);
  if (!shared_->finished.wait_until(lock, graceEnd, [this] { return shared_->done; })) {
    shared_->cancelled = true;
    shared_->finished.wait_until(lock, start + std::chrono::milliseconds(waitMs), [this] { return shared_->done; });
  }
  if (!shared_->done) {
    gaveUp_ = true;
    return false;
  }
  lock.unlock();
  if (thread_.joinable()) thread_.join();
  return true;
}

MailboxSession::Result MailboxSession::take() {
  std::lock_guard lock(shared_->mutex);
  return std::move(shared_->result);
}

void MailboxSession::run(const std::shared_ptr<Shared>& shared, const MailboxAccount& account,
                         const std::set<std::string>& remembered) {
  Result result;
  CPOP3 pop3(account.host, account.port);
  pop3.SetCredentials(account.user.c_str(), account.password.c_str());
  pop3.SetCancelFlag(&shared->cancelled);
  pop3.SetSessionLimit(kBaseLimitMs);
  if (pop3.Connect()) {
    const int count = pop3.GetMessageCount();
    std::set<std::string> listed;
    bool sawAll = count >= 0;
    bool uidl = true;  // until the server says it does not offer it
    int retrieved = 0;
    for (int number = 1; number <= count; ++number) {
      if (shared->stopRequested || retrieved >= kMaxMails) {
        result.more = retrieved >= kMaxMails;
        sawAll = false;
        break;
      }
      std::string uid;
      uidl = uidl && pop3.GetMessageUid(number, uid);
      std::string key = uidl ? PagedMails::UidKey(uid) : std::string();
      if (!key.empty()) listed.insert(key);
      if (!key.empty() && remembered.count(key) != 0) {
        if (pop3.DeleteMessage(number)) result.deleted.insert(key);
        continue;
      }
      const int64_t size = pop3.GetMessageSize(number);
      if (size > CPOP3::kMaxMailLength) {
        result.tooLong.push_back(size);
        continue;
      }
      if (size > 0) pop3.ExtendSessionLimit(static_cast<uint32_t>(size * 1000 / kBytesPerSecond));
      CMailMessage mail;
      if (!pop3.RetrieveMessage(number, mail)) {
        sawAll = false;
        break;
      }
      if (key.empty()) {
        key = PagedMails::MailKey(size, mail);
        listed.insert(key);
        if (remembered.count(key) != 0) {
          if (pop3.DeleteMessage(number)) result.deleted.insert(key);
          continue;
        }
      }
      ++retrieved;
      // Deleted on the server only once it arrived whole; a mail whose deletion is not
      // confirmed at the end is remembered, so that it is not paged again.
      if (pop3.DeleteMessage(number)) result.deleted.insert(key);
      result.mails.push_back({std::move(mail), std::move(key)});
    }
    result.quitConfirmed = pop3.Disconnect();
    if (sawAll) result.listed = std::move(listed);
  }
  std::lock_guard lock(shared->mutex);
  shared->result = std::move(result);
  shared->done = true;
  shared->finished.notify_all();
}

}  // namespace core
