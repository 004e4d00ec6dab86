// dovecot_run: runs Debian's dovecot as a POP3 server for one user "alarm" (password "secret")
// on a free loopback port, in a temporary folder, until it gets SIGTERM or SIGINT; then dovecot
// stops and the folder goes. For end-to-end tests of mailbox sources.
//
//   dovecot_run
//
// Prints "port <n>" and "maildir <path>" on stdout once dovecot listens; mails put into
// <path>/new are the mailbox's. Exit status 0, 1 when dovecot did not start (its log on stderr),
// 77 when dovecot is not installed.
#include <poll.h>

#include <atomic>
#include <csignal>
#include <cstdio>

#include "dovecot_fixture.h"

namespace {

std::atomic<bool> stop{false};

void onSignal(int) { stop = true; }

}  // namespace

int main() {
  if (mail_test::Dovecot::program().empty()) {
    std::fputs("dovecot is not installed (scripts/setup installs dovecot-pop3d)\n", stderr);
    return 77;
  }
  struct sigaction action {};
  action.sa_handler = onSignal;
  ::sigaction(SIGTERM, &action, nullptr);
  ::sigaction(SIGINT, &action, nullptr);
  mail_test::Dovecot dovecot;
  if (!dovecot.start()) {
    std::fputs(dovecot.log().c_str(), stderr);
    return 1;
  }
  std::printf("port %d\nmaildir %s\n", dovecot.port(), dovecot.maildir().c_str());
  std::fflush(stdout);
  while (!stop) ::poll(nullptr, 0, 200);
  return 0;
}
