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

MailboxSession::MailboxSession(MailboxAccount account, Memory memory) : shared_(std::make_shared<Shared>()) {
  // The thread keeps what it uses: it may outlive this object when stop() gave up on it.
  thread_ = std::thread([shared = shared_, account = std::move(account), memory = std::move(memory)]() mutable {
    run(shared, account, std::move(memory));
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

namespace {

// The mails of one logged-in session, one after another, on the session's thread.
class MailRun {
 public:
  MailRun(CPOP3& pop3, MailboxSession::Memory memory, MailboxSession::Result& result)
      : pop3_(pop3), memory_(std::move(memory)), result_(result) {}

  enum class Step { kDone, kLater, kUnknown, kEnd };
  // One mail: deleted when it was paged before, left alone when its retrieval was cut before or
  // it is too long, else retrieved, deleted and handed on. kLater: a mail that may be a cut one
  // and cannot be told without retrieving it, which comes after the others. kUnknown: the server
  // refused the mail, which stays for the next session (and may be one remembered, so the
  // listing is not whole). kEnd: the session cannot go on.
  Step take(int number, bool last);
  int retrieved() const { return retrieved_; }
  std::multiset<std::string>& listed() { return listed_; }

 private:
  // A mail of key that was paged before: deleted (its copy in memory used up), not paged.
  bool pagedBefore(int number, const std::string& key);
  // Without UIDL, a mail of a cut one's size is told by its header.
  enum class Told { kOther, kCutOne, kLater, kBroken };
  Told tellCut(int number, int64_t size, bool last);
  Step cutShort(const std::string& uidKey, int64_t size, const CMailMessage& partial);

  CPOP3& pop3_;
  MailboxSession::Memory memory_;
  MailboxSession::Result& result_;
  std::multiset<std::string> listed_;
  bool uidl_ = true;  // until the server says it does not offer it
  int retrieved_ = 0;
};

bool MailRun::pagedBefore(int number, const std::string& key) {
  const auto found = memory_.paged.find(key);
  if (found == memory_.paged.end()) return false;
  memory_.paged.erase(found);
  if (pop3_.DeleteMessage(number)) result_.deleted.insert(key);
  return true;
}

MailRun::Told MailRun::tellCut(int number, int64_t size, bool last) {
  const std::string sameSize = PagedMails::HeaderKeyPrefix(size);
  const auto candidate = memory_.cut.lower_bound(sameSize);
  if (size < 0 || candidate == memory_.cut.end() || candidate->rfind(sameSize, 0) != 0) return Told::kOther;
  CMailMessage head;
  if (pop3_.RetrieveHeader(number, head)) {
    const std::string key = PagedMails::HeaderKey(size, head.header);
    if (memory_.cut.count(key) == 0) return Told::kOther;
    listed_.insert(key);
    return Told::kCutOne;
  }
  if (!pop3_.WasRefused()) return Told::kBroken;
  // No TOP: it may be the cut one. Retrieved after the others, it holds up none of them.
  return last ? Told::kOther : Told::kLater;
}

MailRun::Step MailRun::cutShort(const std::string& uidKey, int64_t size, const CMailMessage& partial) {
  std::string key = uidKey;
  if (key.empty() && !partial.header.empty()) key = PagedMails::HeaderKey(size, partial.header);
  // A mail cut before is retrieved again only when it could not be told (a server without TOP
  // has it retrieved last); one whose header did not come whole has no key and is said by its
  // size.
  if (key.empty() || memory_.cut.insert(key).second) {
    result_.cut.push_back({key, size, pop3_.GetLastReason()});
    result_.more = true;  // the mails behind it
  }
  return Step::kEnd;
}

MailRun::Step MailRun::take(int number, bool last) {
  std::string uid;
  uidl_ = uidl_ && pop3_.GetMessageUid(number, uid);
  std::string key = uidl_ ? PagedMails::UidKey(uid) : std::string();
  if (!key.empty()) {
    listed_.insert(key);
    if (memory_.cut.count(key) != 0 || pagedBefore(number, key)) return Step::kDone;
  }
  const int64_t size = pop3_.GetMessageSize(number);
  if (size > CPOP3::kMaxMailLength) {
    result_.tooLong.push_back(size);
    return Step::kDone;
  }
  if (key.empty() && !memory_.cut.empty()) {
    switch (tellCut(number, size, last)) {
      case Told::kOther: break;
      case Told::kCutOne: return Step::kDone;  // left alone
      case Told::kLater: return Step::kLater;
      case Told::kBroken: return Step::kEnd;
    }
  }
  if (size > 0) pop3_.ExtendSessionLimit(static_cast<uint32_t>(size * 1000 / MailboxSession::kBytesPerSecond));
  CMailMessage mail;
  if (!pop3_.RetrieveMessage(number, mail)) {
    if (pop3_.RetrievalCut()) return cutShort(key, size, mail);
    if (pop3_.WasRefused()) return Step::kUnknown;  // the mails behind it are taken
    // The server broke off: the next session tries again soon.
    result_.more = true;
    return Step::kEnd;
  }
  if (key.empty()) {
    key = PagedMails::MailKey(size, mail);
    listed_.insert(key);
    if (pagedBefore(number, key)) return Step::kDone;
  }
  ++retrieved_;
  // Deleted on the server only once it arrived whole; a mail whose deletion is not confirmed at
  // the end is remembered, so that it is not paged again.
  if (pop3_.DeleteMessage(number)) result_.deleted.insert(key);
  result_.mails.push_back({std::move(mail), std::move(key)});
  return Step::kDone;
}

}  // namespace

void MailboxSession::run(const std::shared_ptr<Shared>& shared, const MailboxAccount& account, Memory memory) {
  Result result;
  CPOP3 pop3(account.host, account.port);
  pop3.SetCredentials(account.user.c_str(), account.password.c_str());
  pop3.SetCancelFlag(&shared->cancelled);
  pop3.SetSessionLimit(kBaseLimitMs);
  if (pop3.Connect()) {
    const int count = pop3.GetMessageCount();
    MailRun mails(pop3, std::move(memory), result);
    bool sawAll = count >= 0;
    bool listedAll = sawAll;
    std::vector<int> later;
    auto goOn = [&] {
      if (shared->stopRequested) return false;
      // An honest but slow server gets its QUIT in time, so that the deletions count and the
      // next session goes on behind them.
      if (mails.retrieved() >= kMaxMails || pop3.GetSessionTimeLeft() < pop3.GetSessionLimit() / kQuitShare) {
        result.more = true;
        return false;
      }
      return true;
    };
    for (int number = 1; number <= count + static_cast<int>(later.size()) && sawAll; ++number) {
      const bool last = number > count;
      const int mail = last ? later[static_cast<size_t>(number - count - 1)] : number;
      if (!goOn()) {
        sawAll = false;
        break;
      }
      switch (mails.take(mail, last)) {
        case MailRun::Step::kDone: break;
        case MailRun::Step::kLater: later.push_back(mail); break;
        case MailRun::Step::kUnknown: listedAll = false; break;
        case MailRun::Step::kEnd: sawAll = false; break;
      }
    }
    result.quitConfirmed = pop3.Disconnect();
    if (pop3.SessionLimitReached() && !result.quitConfirmed && result.cut.empty()) result.cutAtMs = pop3.GetSessionLimit();
    if (sawAll && listedAll) result.listed = std::move(mails.listed());
  } else if (!shared->cancelled) {
    result.loginFailure = pop3.DescribeLastError();  // a login stopped by a reload failed at nothing
  }
  std::lock_guard lock(shared->mutex);
  shared->result = std::move(result);
  shared->done = true;
  shared->finished.notify_all();
}

}  // namespace core
