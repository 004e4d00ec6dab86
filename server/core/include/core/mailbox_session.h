// One poll of a mailbox source: a POP3 session (login, STAT, then for each mail UIDL, LIST, RETR
// and DELE, at last QUIT) on a thread of its own, so that the window thread never waits for the
// mailbox server. Mails remembered as paged (PagedMails) are deleted without being paged again,
// one remembered mail for one listed; mails whose retrieval was cut before are left alone; a mail
// over 10 MiB is left on the server; at most 100 mails are retrieved.
//
// The whole session must end within 60 s plus the time its mails take at 10 MB/s; every reply
// within 10 s. It stops fetching once less than a third of that is left and logs out, so that
// the deletions it asked count and the next session goes on behind them however slowly the
// server answers. stop() asks it to end early: no further mail is retrieved and it logs out, and
// once the grace has passed every wait is cut and nothing more is sent (so a session given up
// never confirms deletions of mails nobody took).
//
// Made, stopped and taken by the window thread; the session's thread owns its POP3 client and
// shares only the result and the two flags with it (Shared, under its mutex and atomics).
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mail/mail_message.h"

namespace core {

struct MailboxAccount {
  std::string host;
  int port = 110;
  std::string user;
  std::string password;
};

class MailboxSession {
 public:
  static constexpr uint32_t kBaseLimitMs = 60000;
  // Each mail's retrieval adds its size at this rate to the session's time: a big mail from a
  // server on a slow line (1 Mbit/s) comes whole, where at a LAN's rate it would outlast the
  // session, be cut, and stay on the server unpaged.
  static constexpr int64_t kBytesPerSecond = 100'000;
  static constexpr int kMaxMails = 100;
  // Fetching stops once less than this part of the session's limit is left: time to log out.
  static constexpr uint32_t kQuitShare = 3;
  // stop(): how long a session may take to finish its mail and log out, and the longest wait
  // for its thread in all.
  static constexpr uint32_t kStopGraceMs = 2000;
  static constexpr uint32_t kStopWaitMs = 10000;

  // What the source remembers of the mailbox (PagedMails).
  struct Memory {
    std::multiset<std::string> paged;  // paged, deletion not confirmed: counted per key
    std::set<std::string> cut;         // retrieval cut: never retrieved again
  };
  struct Fetched {
    CMailMessage mail;
    std::string key;  // as PagedMails knows it
  };
  // A mail whose retrieval was cut inside it: it stays on the server.
  struct Cut {
    std::string key;  // empty when it cannot be told again (no UIDL, and its header was cut)
    int64_t size = -1;  // as LIST gave it; -1 unknown
    std::string reason;
  };
  struct Result {
    std::vector<Fetched> mails;  // retrieved whole, in the server's order
    // Mails wait that this session did not reach (it had retrieved its most, ran short of time
    // or broke off): the next poll comes soon.
    bool more = false;
    // The server confirmed QUIT: every mail in deleted is gone from it.
    bool quitConfirmed = false;
    std::multiset<std::string> deleted;  // keys of the mails whose DELE was confirmed
    // Keys of every mail the server listed, when the session went through all of them.
    std::optional<std::multiset<std::string>> listed;
    std::vector<int64_t> tooLong;  // sizes of the mails left on the server for their size
    std::vector<Cut> cut;          // mails cut in this session
    std::string loginFailure;      // why the login failed; empty when it did not
    // The session's limit ran out before it could log out (its deletions do not count); the
    // limit in ms, 0 when it did not.
    uint32_t cutAtMs = 0;
  };

  // Starts the session with what the source remembers of the mailbox.
  MailboxSession(MailboxAccount account, Memory memory);
  // stop(); a thread that still runs then is left to end on its own.
  ~MailboxSession();
  MailboxSession(const MailboxSession&) = delete;
  MailboxSession& operator=(const MailboxSession&) = delete;

  bool done() const;
  // Asks the session to end without waiting for it: several sessions asked at once use their
  // grace at the same time, so that a reload waits for the slowest, not for their sum.
  void requestStop();
  // Asks the session to end (unless asked before) and waits for it, at most waitMs (real time)
  // from now; once graceMs have passed since it was asked, every wait of the session is cut.
  // True when it has ended (take() then gives its result). Once it gave up, a further call
  // waits no more.
  bool stop(uint32_t graceMs = kStopGraceMs, uint32_t waitMs = kStopWaitMs);
  // What the session fetched; only once done().
  Result take();

 private:
  struct Shared;
  static void run(const std::shared_ptr<Shared>& shared, const MailboxAccount& account, Memory memory);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  bool gaveUp_ = false;
  std::optional<std::chrono::steady_clock::time_point> stopAskedAt_;  // window thread only
};

}  // namespace core
