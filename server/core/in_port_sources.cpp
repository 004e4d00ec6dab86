// Reading the sources that are not serial ports: polled files, socket blocks that connection
// threads queued, and POP3 mailboxes. Window thread, but for QueueBlock.
#include <fcntl.h>
#include <glob.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "commlib/timer.h"
#include "commlib/timer_token.h"
#include "core/in_port.h"
#include "core/out_port.h"
#include "core/socket_source.h"
#include "core/string_ids.h"
#include "core/table_text.h"
#include "expr/data_value_storage.h"
#include "foundation/socket_listener.h"
#include "foundation/text_utils.h"
#include "in_port_texts.h"
#include "mail/mail_message.h"
#include "mail/pop3.h"
#include "platform/text.h"
#include "platform/unique_fd.h"

namespace core {
namespace {

namespace texts = port_texts;

constexpr int32_t kColorCut = 0x0000FF;  // red, as other failures of a source

// The files a pattern matches, in name order; directories are no files.
std::vector<std::string> matchingFiles(const std::string& pattern) {
  std::vector<std::string> files;
  glob_t found{};
  if (::glob(pattern.c_str(), GLOB_MARK, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) {
      const std::string path = found.gl_pathv[i];
      if (!path.empty() && path.back() != '/') files.push_back(path);
    }
  }
  ::globfree(&found);
  return files;
}

// "host" or "host:port"; the POP3 port otherwise.
void splitServer(const std::string& text, std::string& host, int& port) {
  host = text;
  port = CPOP3::kDefaultPort;
  const size_t colon = text.rfind(':');
  if (colon == std::string::npos || colon + 1 == text.size() || text.find(':') != colon) return;
  int value = 0;
  for (size_t i = colon + 1; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9' || value > 65535) return;
    value = value * 10 + (text[i] - '0');
  }
  if (value < 1 || value > 65535) return;
  host = text.substr(0, colon);
  port = value;
}

// A session logged in to the source's mailbox; null when the login failed.
std::unique_ptr<CPOP3> logIn(const CInPort& source) {
  std::string host;
  int port = 0;
  splitServer(source.MailServer, host, port);
  auto pop3 = std::make_unique<CPOP3>(host, port);
  pop3->SetCredentials(source.MailUser.c_str(), source.MailPassword.c_str());
  if (!pop3->Connect()) return nullptr;
  return pop3;
}

}  // namespace

bool CSocketSource::OnReceive(const char* data, int length) {
  static_cast<CInPort*>(GetUserData())->QueueBlock(data, length);
  return true;
}

// ---- Opening ------------------------------------------------------------------------------------

bool CInPort::openSocket() {
  if (listener_ == nullptr) listener_ = std::make_unique<CSocketListener>();
  listener_->Stop();
  return listener_->Create(SocketPort, HandlerClassOf<CSocketSource>(), this);
}

bool CInPort::openMailbox() {
  const std::unique_ptr<CPOP3> session = logIn(*this);
  if (session == nullptr) return false;
  session->Disconnect();
  return true;
}

int CInPort::listeningPort() const { return listener_ != nullptr ? listener_->GetLocalPort() : 0; }

// ---- Files --------------------------------------------------------------------------------------

void CInPort::readFiles(std::vector<std::string>& lines, COutPort* output) {
  std::string name = File;
  if (variables_ != nullptr) variables_->ExpandTemplate(name, false, 1);
  // A joined message is emitted at the end of this poll.
  multiLineTimer_ = 0;
  bool missing = false;
  bool deferred = false;
  if (name.find_first_of("%*") != std::string::npos) {
    const std::vector<std::string> files = matchingFiles(name);
    // A pattern that matches nothing yet is looked at again soon, as a missing file is.
    missing = files.empty();
    for (const std::string& file : files) {
      bool later = false;
      if (takeFile(file, later)) missing = true;
      deferred |= later;
    }
  } else {
    missing = takeFile(name, deferred);
  }
  const bool drained = feedHeld(lines, output);
  if (!drained || deferred) {
    pollTimer_ = TimerStartToken(kPollMs);  // the rest waits for the next poll, not 30 s
  } else {
    pollTimer_ = TimerStartToken(missing ? kFileRetryMs : kFileIdleMs);
  }
}

bool CInPort::ReadSourceFile(const std::string& name, std::vector<std::string>& lines, COutPort* output) {
  bool deferred = false;
  const bool failed = takeFile(name, deferred);
  feedHeld(lines, output);
  return failed;
}

bool CInPort::takeFile(const std::string& name, bool& deferred) {
  deferred = false;
  if (name.empty()) return true;
  // No other program writes the file while it is read and emptied: a writer that locks waits,
  // and a locked file is tried again at the next poll.
  platform::UniqueFd fd(::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)) return true;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return true;
  const size_t room = heldBytes() < kMaxReadBytes ? kMaxReadBytes - heldBytes() : 0;
  if (status.st_size > 0 && static_cast<uint64_t>(status.st_size) > room && room < kMaxReadBytes) {
    // What is held already leaves no room: the file stays as it is for a later poll.
    deferred = true;
    return false;
  }
  if (heldAt_ > 0) {
    held_.erase(0, heldAt_);
    heldAt_ = 0;
  }
  const size_t start = held_.size();
  uint64_t total = 0;  // bytes the file held, read or not
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n > 0) {
      const size_t keep = std::min<size_t>(static_cast<size_t>(n), room - std::min(room, held_.size() - start));
      held_.append(buffer, keep);
      total += static_cast<uint64_t>(n);
      continue;
    }
    // At the end: a writer that does not lock may have appended meanwhile. Its bytes are read
    // before the file is emptied.
    struct stat now {};
    if (n == 0 && ::fstat(fd.get(), &now) == 0 && static_cast<uint64_t>(now.st_size) > total) continue;
    break;
  }
  if (total == 0) return false;
  if (::ftruncate(fd.get(), 0) != 0) {
    // A file that cannot be emptied would be read again and again: its lines are not taken.
    held_.resize(start);
    return true;
  }
  if (RemoveFile) ::unlink(name.c_str());
  fd.reset();
  const uint64_t kept = held_.size() - start;
  if (kept < total) {
    noteCut(tableText(strings::kFileCut, Name, name, std::to_string(total), std::to_string(kept), std::to_string(total - kept)));
  }
  return false;
}

bool CInPort::feedHeld(std::vector<std::string>& lines, COutPort* output) {
  // The raw copy of one poll goes to the output in one write.
  const size_t from = heldAt_;
  int completed = 0;
  while (heldAt_ < held_.size() && completed < kMaxLinesPerPoll) {
    const auto c = static_cast<uint8_t>(held_[heldAt_++]);
    texts::traceReceivedByte(c);
    if (ProcessChar(nullptr, lines, c)) ++completed;
  }
  if (output != nullptr && heldAt_ > from)
    output->WriteOutput(held_.data() + from, static_cast<int32_t>(heldAt_ - from), this);
  if (heldAt_ < held_.size()) return false;
  held_.clear();
  heldAt_ = 0;
  return true;
}

void CInPort::noteCut(std::string text) { notices_.push_back({kColorCut, std::move(text)}); }

// ---- Sockets ------------------------------------------------------------------------------------

void CInPort::QueueBlock(const char* data, int32_t length) {
  if (data == nullptr || length <= 0) return;
  std::lock_guard lock(blockMutex_);
  if (queuedBytes_ + static_cast<size_t>(length) > kMaxQueuedBytes) {
    cutBytes_ += static_cast<uint64_t>(length);
    return;
  }
  blocks_.emplace_back(data, static_cast<size_t>(length));
  queuedBytes_ += static_cast<size_t>(length);
}

size_t CInPort::queuedBlocks() const {
  std::lock_guard lock(blockMutex_);
  return blocks_.size();
}

void CInPort::readSocket(std::vector<std::string>& lines, COutPort* output) {
  uint64_t cut = 0;
  if (heldBytes() == 0) {
    std::lock_guard lock(blockMutex_);
    if (!blocks_.empty()) {
      held_ = std::move(blocks_.front());
      heldAt_ = 0;
      blocks_.pop_front();
      queuedBytes_ -= held_.size();
    }
    cut = std::exchange(cutBytes_, 0);
  }
  if (cut != 0) noteCut(tableText(strings::kSocketCut, Name, std::to_string(cut), std::to_string(kMaxQueuedBytes)));
  feedHeld(lines, output);
  pollTimer_ = TimerStartToken(kPollMs);
}

void CInPort::readDryMailbox(std::vector<std::string>& lines, COutPort* output) {
  if (mailbox_ == nullptr) return;
  joinMailboxSession();
  takeFetchedMails(lines, output);
}

void CInPort::readDryHeld(std::vector<std::string>& lines, COutPort* output) {
  if (listener_ != nullptr) listener_->Stop();
  for (;;) {
    while (!feedHeld(lines, output)) {
    }
    std::lock_guard lock(blockMutex_);
    if (blocks_.empty()) break;
    held_ = std::move(blocks_.front());
    heldAt_ = 0;
    blocks_.pop_front();
    queuedBytes_ -= held_.size();
  }
}

// ---- Mailboxes ----------------------------------------------------------------------------------

// What one mailbox session fetched, shared by the session's thread and the window thread.
struct CInPort::MailboxSession {
  std::mutex mutex;
  bool done = false;
  bool more = false;  // more than a session's worth of mails were waiting
  std::vector<CMailMessage> mails;
};

void CInPort::readMailbox(std::vector<std::string>& lines, COutPort* output) {
  if (mailbox_ != nullptr) {
    if (!takeFetchedMails(lines, output)) pollTimer_ = TimerStartToken(kPollMs);
    return;
  }
  // Every mail that arrived whole is deleted on the server, and only such a mail: one whose
  // RETR failed stays for the next session.
  auto session = std::make_shared<MailboxSession>();
  mailbox_ = session;
  std::string host;
  int port = 0;
  splitServer(MailServer, host, port);
  mailboxThread_ = std::thread([session, host, port, user = MailUser, password = MailPassword] {
    std::vector<CMailMessage> mails;
    bool more = false;
    CPOP3 pop3(host, port);
    pop3.SetCredentials(user.c_str(), password.c_str());
    if (pop3.Connect()) {
      int count = pop3.GetMessageCount();
      if (count > kMaxMailsPerPoll) {
        count = kMaxMailsPerPoll;
        more = true;
      }
      for (int number = 1; number <= count; ++number) {
        CMailMessage mail;
        if (!pop3.RetrieveMessage(number, mail)) break;
        mails.push_back(std::move(mail));
        pop3.DeleteMessage(number);
      }
      pop3.Disconnect();
    }
    std::lock_guard lock(session->mutex);
    session->mails = std::move(mails);
    session->more = more;
    session->done = true;
  });
  pollTimer_ = TimerStartToken(kPollMs);
}

bool CInPort::takeFetchedMails(std::vector<std::string>& lines, COutPort* output) {
  {
    std::lock_guard lock(mailbox_->mutex);
    if (!mailbox_->done) return false;
  }
  joinMailboxSession();
  const std::shared_ptr<MailboxSession> session = std::move(mailbox_);
  for (const CMailMessage& mail : session->mails) mailToLine(mail, lines, output);
  pollTimer_ = TimerStartToken(session->more ? kMailboxBusyMs : kMailboxIdleMs);
  return true;
}

void CInPort::joinMailboxSession() {
  if (mailboxThread_.joinable()) mailboxThread_.join();
}

void CInPort::mailToLine(const CMailMessage& mail, std::vector<std::string>& lines, COutPort* output) {
  if (MailFields & 4) lineBuffer_ += "[FROM:" + mail.from + "]";
  if (MailFields & 8) lineBuffer_ += "[TO:" + (mail.to.empty() ? std::string() : mail.to.front().address) + "]";
  if (MailFields & 1) {
    lineBuffer_ += mail.subject;
    SplitContinuationLines(lines);
  }
  if (MailFields & 2) {
    std::string body = mail.body;
    if (MailFields & 0x10) {
      platform::replaceAll(body, "\r\n", " ");
      TrimRightSpaces(body);
      body += "\r\n";
    }
    for (const char c : body) {
      texts::traceReceivedByte(static_cast<uint8_t>(c));
      ProcessChar(nullptr, lines, static_cast<uint8_t>(c));
    }
    // A mail is whole: a last line without a line end behind it (a multipart text part often
    // has none) is handed on now rather than glued to the next mail's first line.
    if (!lineBuffer_.empty()) SplitContinuationLines(lines);
    if (output != nullptr && !body.empty()) output->WriteOutput(body.data(), static_cast<int32_t>(body.size()), this);
  }
}

}  // namespace core
