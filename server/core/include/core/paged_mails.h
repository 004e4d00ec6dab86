// What a POP3 mailbox source remembers of the mails on its server across sessions:
// - the mails paged whose deletion the server has not confirmed: a server that dies in the
//   middle of a session forgets the session's deletions, and the next session must not page
//   those mails again. Each key is counted, as two mails may look alike (a device that repeats
//   its alarm): one remembered mail excuses one copy;
// - the mails whose retrieval was cut (too long, or never ending): they stay on the server and
//   are not retrieved again, so that they do not hold up every mail behind them.
// A mail is known by its UIDL where the server offers it, else by its size with its Message-ID
// (or, without one, a hash of its text); a cut mail without UIDL by its size and a hash of its
// header. A key is forgotten once the server confirmed the deletion or no longer lists the mail.
//
// Kept in a small text file of the user's data folder, one per mailbox (server, port and user),
// so that a reload or a restart of the program in between changes nothing; without a data
// folder only in memory. Owned by its mailbox source on the window thread.
#pragma once

#include <cstdint>
#include <set>
#include <string>

class CMailMessage;

namespace core {

class PagedMails {
 public:
  using Keys = std::multiset<std::string>;

  // The keys a mail is known by.
  static std::string UidKey(const std::string& uid);
  // size: the size the server gives in LIST, -1 when unknown.
  static std::string MailKey(int64_t size, const CMailMessage& mail);
  // A mail without UIDL by its header alone, as RETR and TOP give it (the body need not come).
  static std::string HeaderKey(int64_t size, const std::string& header);
  // What every HeaderKey of a mail of this size begins with.
  static std::string HeaderKeyPrefix(int64_t size);
  // "<data folder>/quillane/mailboxes/<hash of host, port and user>.txt"; empty without a data
  // folder.
  static std::string FileFor(const std::string& host, int port, const std::string& user);

  // Reads the file (a missing or unreadable one is an empty store). path empty: memory only.
  explicit PagedMails(std::string path);

  // The mails paged and not confirmed deleted, each key as often as such mails were paged.
  const Keys& keys() const { return keys_; }
  size_t count(const std::string& key) const { return keys_.count(key); }
  void add(const std::string& key);
  // Forgets one mail of the key.
  void remove(const std::string& key);
  // The mails whose retrieval was cut.
  const std::set<std::string>& cutKeys() const { return cut_; }
  void addCut(const std::string& key);
  // Keeps of each key only as many as listed holds: every mail the server lists now.
  void keepOnly(const Keys& listed);
  // Writes the file when something changed since it was read or written (through a temporary
  // file and a rename; an empty store removes it). False when it could not be written.
  bool save();

 private:
  std::string path_;
  Keys keys_;
  std::set<std::string> cut_;
  bool changed_ = false;
};

}  // namespace core
