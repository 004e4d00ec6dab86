// Reading the sources that are not serial ports: polled files, socket blocks that connection
// threads queued, and POP3 mailboxes. Window thread, but for QueueBlock.
#include <fcntl.h>
#include <glob.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include "commlib/timer.h"
#include "commlib/timer_token.h"
#include "core/in_port.h"
#include "core/out_port.h"
#include "core/socket_source.h"
#include "core/string_ids.h"
#include "core/table_text.h"
#include "core/user_prompt.h"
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
constexpr char kTakenSuffix[] = "~kestrova";
// Reading dry hands on everything.
constexpr size_t kAllLines = std::numeric_limits<size_t>::max() / 2;

bool isTakenFile(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  const size_t suffix = sizeof kTakenSuffix - 1;
  return path.size() > base + suffix && path[base] == '.' && path.compare(path.size() - suffix, suffix, kTakenSuffix) == 0;
}

// Moves the file to its taken name under its lock. With replace, an empty file with the file's
// mode, owner and group takes its place in the same step (writers that open it by name never
// miss it); without, the name is free (RemoveFile). False, with nothing changed, when the folder
// takes no new name or the replacement could not get the file's owner: the file is then
// emptied where it is.
bool giveFileAway(const std::string& name, const std::string& takenName, const struct stat& status, bool replace) {
  if (!replace) {
    if (::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, takenName.c_str(), RENAME_NOREPLACE) == 0) return true;
    return errno == EINVAL && ::access(takenName.c_str(), F_OK) != 0 && ::rename(name.c_str(), takenName.c_str()) == 0;
  }
  const mode_t mode = status.st_mode & 07777;
  platform::UniqueFd fresh(::open(takenName.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode));
  if (!fresh) return false;
  struct stat made {};
  const bool owned = (::fchown(fresh.get(), status.st_uid, status.st_gid) == 0 ||
                      (::fstat(fresh.get(), &made) == 0 && made.st_uid == status.st_uid && made.st_gid == status.st_gid)) &&
                     ::fchmod(fresh.get(), mode) == 0;
  if (owned && ::renameat2(AT_FDCWD, name.c_str(), AT_FDCWD, takenName.c_str(), RENAME_EXCHANGE) == 0) return true;
  ::unlink(takenName.c_str());
  return false;
}

// Leaves only the bytes of the taken file from offset on under its name (a copy renamed over it).
void keepUnreadPart(int fd, const std::string& takenName, uint64_t offset, const struct stat& status) {
  const std::string part = takenName + ".part";
  platform::UniqueFd out(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOCTTY, status.st_mode & 07777));
  if (!out) return;
  auto from = static_cast<off_t>(offset);
  bool ok = true;
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::pread(fd, buffer, sizeof buffer, from);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      break;
    }
    if (::write(out.get(), buffer, static_cast<size_t>(n)) != n) {
      ok = false;
      break;
    }
    from += n;
  }
  // The copy gets the file's owner where the program may give it; else it stays the program's.
  if (ok && ::fchown(out.get(), status.st_uid, status.st_gid) != 0 && errno != EPERM) ok = false;
  out.reset();
  if (!ok || ::rename(part.c_str(), takenName.c_str()) != 0) ::unlink(part.c_str());
}

// The files a pattern matches, in name order; directories are no files, and files taken by a
// source are read under their own name.
std::vector<std::string> matchingFiles(const std::string& pattern) {
  std::vector<std::string> files;
  glob_t found{};
  if (::glob(pattern.c_str(), GLOB_MARK, nullptr, &found) == 0) {
    for (size_t i = 0; i < found.gl_pathc; ++i) {
      const std::string path = found.gl_pathv[i];
      if (!path.empty() && path.back() != '/' && !isTakenFile(path)) files.push_back(path);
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

// The login that activation tries runs on the window thread: all of it, the log-out included,
// must be over within this time however the server drips its replies.
constexpr uint32_t kTestLoginMs = 10000;

MailboxAccount accountOf(const CInPort& source) {
  MailboxAccount account;
  splitServer(source.MailServer, account.host, account.port);
  account.user = source.MailUser;
  account.password = source.MailPassword;
  return account;
}

// Logs in to the source's mailbox and out again; false with why when the login failed.
bool tryLogin(const CInPort& source, std::string& why) {
  const MailboxAccount account = accountOf(source);
  CPOP3 pop3(account.host, account.port);
  pop3.SetCredentials(account.user.c_str(), account.password.c_str());
  pop3.SetSessionLimit(kTestLoginMs);
  if (!pop3.Connect()) {
    why = pop3.DescribeLastError();
    return false;
  }
  pop3.Disconnect();
  return true;
}

}  // namespace

// ---- Opening ------------------------------------------------------------------------------------

bool CInPort::openSocket() {
  if (inbox_ == nullptr) inbox_ = std::make_shared<SocketInbox>();
  if (listener_ == nullptr) listener_ = std::make_unique<SocketSourceListener>();
  listener_->Stop();
  inbox_->SetClosing(false);
  // The reason is the system's, as the red line of a failed activation gives it; where the
  // system's words alone leave the cause open, with what it is.
  if (SocketPort < 0 || SocketPort > 65535) {
    openFailure_ = tableText(strings::kNotATcpPort, std::strerror(EINVAL), SocketPort);
    return false;
  }
  errno = 0;
  if (listener_->Create(SocketPort, HandlerClassOf<CSocketSource>(), inbox_.get())) return true;
  const int error = errno;
  if (error == EACCES && SocketPort > 0 && SocketPort < 1024) {
    openFailure_ = tableText(strings::kPortNeedsPrivilege, std::strerror(error));
  } else if (error != 0) {
    openFailure_ = std::strerror(error);
  }
  return false;
}

bool CInPort::openMailbox() {
  // At a reload the login is left to the first poll's session: a slow mailbox server must not
  // hold the reload, nor a refusing one stop every other source.
  tellLogin_ = std::exchange(deferLogin_, false);
  if (tellLogin_ || tryLogin(*this, openFailure_)) return true;
  // Said as a serial port's failure is: in a box (on stderr without a display) and, by the
  // activation, in the log.
  const std::string text =
      tableText(strings::kOpenFailedBecause, tableText(strings::kSourceFailed, DescribeSource(false)), openFailure_);
  (prompt_ != nullptr ? *prompt_ : defaultUserPrompt()).showMessage(text, UserPrompt::kOk | UserPrompt::kIconError);
  return false;
}

int CInPort::listeningPort() const { return listener_ != nullptr ? listener_->GetLocalPort() : 0; }

// ---- Files --------------------------------------------------------------------------------------

std::string CInPort::TakenFileName(const std::string& name) {
  const size_t slash = name.find_last_of('/');
  const size_t base = slash == std::string::npos ? 0 : slash + 1;
  return name.substr(0, base) + "." + name.substr(base) + kTakenSuffix;
}

void CInPort::readFiles(std::vector<std::string>& lines, COutPort* output, int maxLines) {
  std::string name = File;
  if (variables_ != nullptr) variables_->ExpandTemplate(name, false, 1);
  // A joined message is emitted at the end of this poll.
  multiLineTimer_ = 0;
  std::vector<std::string> names;
  // Files taken and not read through come first, also when their name is no longer listed.
  for (const TakenFile& taken : taken_) names.push_back(taken.name);
  bool retry = false;
  if (name.find_first_of("%*") != std::string::npos) {
    const std::vector<std::string> files = matchingFiles(name);
    // A pattern that matches nothing yet is looked at again soon, as a missing file is.
    retry = files.empty();
    names.insert(names.end(), files.begin(), files.end());
  } else {
    names.push_back(name);
  }
  bool waiting = false;  // a taken file that a writer still holds
  bool more = false;     // bytes that did not fit
  for (size_t i = 0; i < names.size(); ++i) {
    if (std::find(names.begin(), names.begin() + static_cast<std::ptrdiff_t>(i), names[i]) !=
        names.begin() + static_cast<std::ptrdiff_t>(i))
      continue;
    switch (lookAtFile(names[i])) {
      case FileLook::Missing: retry = true; break;
      case FileLook::Waiting: waiting = true; break;
      case FileLook::More: more = true; break;
      case FileLook::Read: break;
    }
  }
  const bool drained = feedHeld(lines, output, static_cast<size_t>(maxLines));
  if (!drained || more) return;  // the poll timer stays ended: the next poll reads on
  if (waiting) {
    pollTimer_ = TimerStartToken(kPollMs);
  } else {
    pollTimer_ = TimerStartToken(retry ? kFileRetryMs : kFileIdleMs);
  }
}

bool CInPort::ReadSourceFile(const std::string& name, std::vector<std::string>& lines, COutPort* output) {
  const FileLook look = lookAtFile(name);
  feedHeld(lines, output);
  return look == FileLook::Missing;
}

CInPort::FileLook CInPort::lookAtFile(const std::string& name) {
  if (name.empty()) return FileLook::Missing;
  auto found = std::find_if(taken_.begin(), taken_.end(), [&](const TakenFile& taken) { return taken.name == name; });
  if (found == taken_.end()) {
    // Taken by an earlier run, or by a source of this file that went: read there first.
    const std::string takenName = TakenFileName(name);
    struct stat status {};
    if (::stat(takenName.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      platform::UniqueFd fd(::open(takenName.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
      if (fd) {
        taken_.push_back(TakenFile{name, takenName, std::move(fd)});
        found = taken_.end() - 1;
      }
    }
  }
  if (found != taken_.end()) {
    const FileLook look = readTaken(*found);
    if (look != FileLook::Read) return look;
    taken_.erase(found);
  }
  return takeFile(name);
}

bool CInPort::refuseIrregular(const std::string& name, bool irregular) {
  if (!irregular) {
    irregular_.erase(name);
    return false;
  }
  // A FIFO or a device is never opened to be read: a FIFO's writer would meet a reader that
  // goes away, a device may act on being opened. Said once while it stays so.
  if (irregular_.insert(name).second) notices_.push_back({kColorCut, tableText(strings::kNotRegularFile, Name, name)});
  return true;
}

CInPort::FileLook CInPort::takeFile(const std::string& name) {
  struct stat status {};
  if (::stat(name.c_str(), &status) != 0) {
    irregular_.erase(name);
    return FileLook::Missing;
  }
  if (refuseIrregular(name, !S_ISREG(status.st_mode))) return FileLook::Missing;
  platform::UniqueFd fd(::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  // Looked at again on what was opened, in case the name was replaced meanwhile.
  if (!fd || ::fstat(fd.get(), &status) != 0 || refuseIrregular(name, !S_ISREG(status.st_mode)))
    return FileLook::Missing;
  // A writer that locks waits while the file is taken; a locked file is looked at again later.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return FileLook::Missing;
  if (status.st_size == 0) return FileLook::Read;
  // Under its private name the file is the source's alone: a writer that opens the file by its
  // name from now on makes (or, without RemoveFile, finds) a new one, and one that had it open
  // already writes on into the taken one, which is read until no writer holds it.
  const std::string takenName = TakenFileName(name);
  if (!giveFileAway(name, takenName, status, !RemoveFile)) return takeInPlace(name);
  ::flock(fd.get(), LOCK_UN);
  taken_.push_back(TakenFile{name, takenName, std::move(fd)});
  const FileLook look = readTaken(taken_.back());
  if (look == FileLook::Read) taken_.pop_back();
  return look;
}

CInPort::FileLook CInPort::readTaken(TakenFile& taken) {
  FileLook look = readInto(taken.fd.get(), taken.read);
  if (look != FileLook::Read) return look;
  // A read lease is granted only while no writer holds the file open.
  if (::fcntl(taken.fd.get(), F_SETLEASE, F_RDLCK) == 0) {
    ::fcntl(taken.fd.get(), F_SETLEASE, F_UNLCK);
    // What a writer appended before it closed the file.
    look = readInto(taken.fd.get(), taken.read);
    if (look != FileLook::Read) return look;
    ::unlink(taken.takenName.c_str());
    return FileLook::Read;
  }
  if (errno == EAGAIN || errno == EWOULDBLOCK) return FileLook::Waiting;
  // No lease for a file of another user: it goes once it has not grown for a while.
  if (taken.graceTimer == 0 || taken.read != taken.seen) {
    taken.seen = taken.read;
    taken.graceTimer = TimerStartToken(kTakenGraceMs);
    return FileLook::Waiting;
  }
  if (TimerTimeout(taken.graceTimer) == 0) return FileLook::Waiting;
  ::unlink(taken.takenName.c_str());
  return FileLook::Read;
}

CInPort::FileLook CInPort::readInto(int fd, uint64_t& read) {
  if (heldAt_ > 0) {
    held_.erase(0, heldAt_);
    heldAt_ = 0;
  }
  char buffer[65536];
  for (;;) {
    const size_t room = kMaxReadBytes > held_.size() ? kMaxReadBytes - held_.size() : 0;
    if (room == 0) {
      struct stat status {};
      if (::fstat(fd, &status) == 0 && static_cast<uint64_t>(status.st_size) <= read) return FileLook::Read;
      HoldBack();  // the rest waits in the file
      return FileLook::More;
    }
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, room));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FileLook::Waiting;  // tried again a moment later
    if (n == 0) return FileLook::Read;
    held_.append(buffer, static_cast<size_t>(n));
    read += static_cast<uint64_t>(n);
  }
}

void CInPort::releaseTakenFiles() {
  for (TakenFile& taken : taken_) {
    // A writer that still holds the file may append to it: it stays whole for the next reader.
    if (::fcntl(taken.fd.get(), F_SETLEASE, F_RDLCK) != 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) continue;
    } else {
      ::fcntl(taken.fd.get(), F_SETLEASE, F_UNLCK);
    }
    struct stat status {};
    if (::fstat(taken.fd.get(), &status) != 0) continue;
    if (static_cast<uint64_t>(status.st_size) <= taken.read) {
      ::unlink(taken.takenName.c_str());
    } else if (taken.read > 0) {
      // Only the part not read stays, under the same name, so that nothing is paged twice.
      keepUnreadPart(taken.fd.get(), taken.takenName, taken.read, status);
    }
  }
  taken_.clear();
}

CInPort::FileLook CInPort::takeInPlace(const std::string& name) {
  platform::UniqueFd fd(::open(name.c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  struct stat status {};
  if (!fd || ::fstat(fd.get(), &status) != 0 || refuseIrregular(name, !S_ISREG(status.st_mode)))
    return FileLook::Missing;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return FileLook::Missing;
  const size_t room = heldBytes() < kMaxReadBytes ? kMaxReadBytes - heldBytes() : 0;
  if (status.st_size > 0 && static_cast<uint64_t>(status.st_size) > room && room < kMaxReadBytes) {
    // What is held already leaves no room: the file stays as it is for a later poll.
    HoldBack();
    return FileLook::More;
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
  if (total == 0) return FileLook::Read;
  if (::ftruncate(fd.get(), 0) != 0) {
    // A file that cannot be emptied would be read again and again: its lines are not taken.
    held_.resize(start);
    return FileLook::Missing;
  }
  if (RemoveFile) ::unlink(name.c_str());
  fd.reset();
  const uint64_t kept = held_.size() - start;
  if (kept < total) {
    noteCut(tableText(strings::kFileCut, Name, name, std::to_string(total), std::to_string(kept), std::to_string(total - kept)));
  }
  return FileLook::Read;
}

bool CInPort::feedHeld(std::vector<std::string>& lines, COutPort* output, size_t maxLines) {
  // The raw copy of one poll goes to the output in one write.
  const size_t from = heldAt_;
  const size_t limit = lines.size() + maxLines;
  while (heldAt_ < held_.size() && lines.size() < limit) {
    const auto c = static_cast<uint8_t>(held_[heldAt_++]);
    texts::traceReceivedByte(c);
    ProcessChar(nullptr, lines, c);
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

void CInPort::stopListening() {
  if (listener_ == nullptr) return;
  // A connection waiting for room reads on, so that the listener can end it and join it.
  if (inbox_ != nullptr) inbox_->SetClosing(true);
  const int open = inbox_ != nullptr ? inbox_->openConnections() : 0;
  listener_->Stop();
  if (open > 0) notices_.push_back({kColorCut, tableText(strings::kClientsClosed, Name, static_cast<int32_t>(open))});
}

void CInPort::readSocket(std::vector<std::string>& lines, COutPort* output, int maxLines) {
  if (inbox_ != nullptr && inbox_->TakeWaited()) HoldBack();  // a client waited for room
  if (listener_ != nullptr) {
    for (std::string& text : listener_->TakeRefusalNotices(Name)) notices_.push_back({kColorCut, std::move(text)});
  }
  // With more waiting the poll timer stays ended: the next poll reads on.
  if (feedSocket(lines, output, static_cast<size_t>(maxLines))) pollTimer_ = TimerStartToken(kPollMs);
  // Every client's line time-out and joined message.
  for (auto& [client, line] : clientLines_) {
    swapLineState(line);
    endOfPoll(lines);
    swapLineState(line);
  }
}

bool CInPort::feedSocket(std::vector<std::string>& lines, COutPort* output, size_t maxLines) {
  const size_t limit = lines.size() + maxLines;
  SocketInbox::Block block;
  for (;;) {
    if (heldBytes() > 0) {
      LineState& line = clientLines_[heldClient_];
      swapLineState(line);
      const bool ended = feedHeld(lines, output, limit > lines.size() ? limit - lines.size() : 0);
      swapLineState(line);
      if (!ended) return false;
    }
    if (inbox_ == nullptr) return true;
    if (lines.size() >= limit) return inbox_->empty();
    if (!inbox_->Take(block)) return true;
    if (block.ended) {
      endConnection(block.connection, lines);
      continue;
    }
    held_ = std::move(block.bytes);
    heldAt_ = 0;
    heldClient_ = block.connection;
  }
}

void CInPort::endConnection(uint64_t client, std::vector<std::string>& lines) {
  const auto found = clientLines_.find(client);
  if (found == clientLines_.end()) return;
  swapLineState(found->second);
  // The client has gone: the line it had begun ends with it, and so does its joined message.
  if (!lineBuffer_.empty()) SplitContinuationLines(lines);
  multiLineTimer_ = 0;
  FlushLine(lines);
  swapLineState(found->second);
  clientLines_.erase(found);
}

void CInPort::readDryMailbox(std::vector<std::string>& lines, COutPort* output) {
  if (mailbox_ == nullptr) return;
  joinMailboxSession();
  if (!takeFetchedMails(lines, output)) {
    // Given up: it sends nothing more, so the mails it fetched stay on the server for the next
    // session.
    mailbox_.reset();
  }
}

void CInPort::readDryHeld(std::vector<std::string>& lines, COutPort* output) {
  if (Type == kSocket) {
    // Every client is disconnected first, so that each line it had begun ends.
    stopListening();
    while (!feedSocket(lines, output, kAllLines)) {
    }
    return;
  }
  feedHeld(lines, output, kAllLines);
  releaseTakenFiles();
}

// ---- Mailboxes ----------------------------------------------------------------------------------

void CInPort::readMailbox(std::vector<std::string>& lines, COutPort* output) {
  if (mailbox_ != nullptr) {
    if (!takeFetchedMails(lines, output)) pollTimer_ = TimerStartToken(kPollMs);
    return;
  }
  // Every mail that arrived whole is deleted on the server, and only such a mail: one whose
  // RETR failed stays for the next session.
  const MailboxAccount account = accountOf(*this);
  if (pagedMails_ == nullptr)
    pagedMails_ = std::make_unique<PagedMails>(PagedMails::FileFor(account.host, account.port, account.user));
  mailbox_ = std::make_unique<MailboxSession>(
      account, MailboxSession::Memory{pagedMails_->keys(), pagedMails_->cutKeys()});
  pollTimer_ = TimerStartToken(kPollMs);
}

bool CInPort::takeFetchedMails(std::vector<std::string>& lines, COutPort* output) {
  if (!mailbox_->done()) return false;
  mailbox_->stop();  // joins its thread
  MailboxSession::Result result = mailbox_->take();
  mailbox_.reset();
  for (const MailboxSession::Fetched& fetched : result.mails) {
    // Deleted on the server already: a mail that gave nothing to page must not go unsaid.
    if (!mailToLine(fetched.mail, lines, output))
      noteCut(tableText(strings::kMailWithoutText, Name, fetched.mail.from, fetched.mail.subject));
  }
  rememberPaged(result);
  noteSessionFailures(result);
  pollTimer_ = TimerStartToken(result.more ? kMailboxBusyMs : kMailboxIdleMs);
  return true;
}

void CInPort::noteSessionFailures(const MailboxSession::Result& result) {
  for (const int64_t size : result.tooLong) {
    if (reportedSizes_.insert(size).second)
      noteCut(tableText(strings::kMailTooLong, Name, std::to_string(size), std::to_string(CPOP3::kMaxMailLength)));
  }
  for (const MailboxSession::Cut& cut : result.cut) {
    // A cut mail is remembered by its key and so said once; one without a key, once by its size.
    if (!cut.key.empty() || reportedSizes_.insert(cut.size).second)
      noteCut(tableText(strings::kMailCut, Name, cut.size >= 0 ? std::to_string(cut.size) : "?", cut.reason));
  }
  if (!result.loginFailure.empty() && tellLogin_) noteCut(tableText(strings::kMailboxLoginFailed, Name, result.loginFailure));
  tellLogin_ = false;
  if (result.cutAtMs != 0) noteCut(tableText(strings::kMailboxSessionCut, Name, static_cast<int32_t>(result.cutAtMs / 1000)));
}

void CInPort::rememberPaged(const MailboxSession::Result& result) {
  if (pagedMails_ == nullptr) return;
  if (result.listed) pagedMails_->keepOnly(*result.listed);
  for (const MailboxSession::Fetched& fetched : result.mails) pagedMails_->add(fetched.key);
  for (const MailboxSession::Cut& cut : result.cut) {
    if (!cut.key.empty()) pagedMails_->addCut(cut.key);
  }
  if (result.quitConfirmed) {
    for (const std::string& key : result.deleted) pagedMails_->remove(key);
  }
  pagedMails_->save();
}

void CInPort::AskMailboxToStop() {
  if (mailbox_ != nullptr) mailbox_->requestStop();
}

void CInPort::joinMailboxSession() {
  if (mailbox_ != nullptr) mailbox_->stop();
}

bool CInPort::mailToLine(const CMailMessage& mail, std::vector<std::string>& lines, COutPort* output) {
  bool text = false;
  if (MailFields & 4) lineBuffer_ += "[FROM:" + mail.from + "]";
  if (MailFields & 8) lineBuffer_ += "[TO:" + (mail.to.empty() ? std::string() : mail.to.front().address) + "]";
  if (MailFields & 1) {
    lineBuffer_ += mail.subject;
    text = !lineBuffer_.empty();
    SplitContinuationLines(lines);
  }
  if (MailFields & 2) {
    text = text || !lineBuffer_.empty() || mail.body.find_first_not_of(" \t\r\n") != std::string::npos;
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
  return text;
}

}  // namespace core
