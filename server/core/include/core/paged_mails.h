// The mails of one POP3 mailbox that were paged but whose deletion the server has not confirmed:
// a server that dies in the middle of a session forgets the session's deletions, and the next
// session must not page those mails again. A mail is known by its UIDL where the server offers
// it, else by its size with its Message-ID (or, without one, a hash of its text). It is
// forgotten once the server confirmed its deletion or no longer lists it.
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
  // The keys a mail is known by.
  static std::string UidKey(const std::string& uid);
  // size: the size the server gives in LIST, -1 when unknown.
  static std::string MailKey(int64_t size, const CMailMessage& mail);
  // "<data folder>/quillane/mailboxes/<hash of host, port and user>.txt"; empty without a data
  // folder.
  static std::string FileFor(const std::string& host, int port, const std::string& user);

  // Reads the file (a missing or unreadable one is an empty store). path empty: memory only.
  explicit PagedMails(std::string path);

  bool contains(const std::string& key) const { return keys_.count(key) != 0; }
  const std::set<std::string>& keys() const { return keys_; }
  void add(const std::string& key);
  void remove(const std::string& key);
  // Keeps only the keys in listed: every mail the server lists now.
  void keepOnly(const std::set<std::string>& listed);
  // Writes the file when something changed since it was read or written (through a temporary
  // file and a rename; an empty store removes it). False when it could not be written.
  bool save();

 private:
  std::string path_;
  std::set<std::string> keys_;
  bool changed_ = false;
};

}  // namespace core
