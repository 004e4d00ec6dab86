// Debian's dovecot as a real POP3 peer, for the mail library's tests and, through the small
// program dovecot_run, for the end-to-end scenarios of the alarm server's mailbox sources.
#pragma once

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "mail_test_support.h"

namespace mail_test {

// Debian's dovecot, started for one test in a folder of its own: POP3 only, on a free loopback
// port, one passwd-file user "alarm" with password "secret" and a maildir the test fills.
class Dovecot {
 public:
  static std::string program() {
    for (const char* path : {"/usr/sbin/dovecot", "/usr/local/sbin/dovecot"}) {
      if (::access(path, X_OK) == 0) return path;
    }
    return {};
  }

  Dovecot() {
    char pattern[] = "/tmp/pop3-dovecot-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    maildir_ = folder_ / "home" / "alarm" / "Maildir";
    for (const char* sub : {"new", "cur", "tmp"}) std::filesystem::create_directories(maildir_ / sub);
    std::filesystem::create_directories(folder_ / "run");
    port_ = freePort();
  }
  ~Dovecot() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    std::filesystem::remove_all(folder_);
  }

  // A mail file in new/, written with LF line ends as a local delivery agent writes it.
  void deliver(const std::string& name, const std::string& text) {
    std::ofstream(maildir_ / "new" / name, std::ios::binary) << text;
  }

  // Starts dovecot and waits until it listens (at most 20 s); false with the reason in log().
  bool start() {
    // Dovecot refuses to run its login process or to open mail as root; a root test run lends
    // both to the users the package made.
    uid_t mailUid = ::getuid();
    gid_t mailGid = ::getgid();
    std::string loginUser = userName(::getuid());
    std::string internalUser = loginUser;
    std::string internalGroup = groupName(::getgid());
    if (::geteuid() == 0) {
      const passwd* dovenull = ::getpwnam("dovenull");
      if (dovenull == nullptr) return false;
      mailUid = dovenull->pw_uid;
      mailGid = dovenull->pw_gid;
      loginUser = "dovenull";
      internalUser = ::getpwnam("dovecot") ? "dovecot" : "dovenull";
      internalGroup = internalUser;
      for (const auto& entry : std::filesystem::recursive_directory_iterator(folder_ / "home")) {
        ::chown(entry.path().c_str(), mailUid, mailGid);
      }
      ::chown((folder_ / "home").c_str(), mailUid, mailGid);
      ::chmod(folder_.c_str(), 0755);  // the auth process reads the passwd file as "dovecot"
    }
    const std::string dir = folder_.string();
    std::ofstream(folder_ / "passwd") << "alarm:{PLAIN}secret::::::\n";
    std::ofstream(folder_ / "dovecot.conf")
        << "base_dir = " << dir << "/run\n"
        << "state_dir = " << dir << "/state\n"
        << "log_path = " << dir << "/dovecot.log\n"
        << "protocols = pop3\nlisten = 127.0.0.1\nssl = no\ndisable_plaintext_auth = no\n"
        << "auth_failure_delay = 0\nfirst_valid_uid = 1\n"
        << "default_login_user = " << loginUser << "\n"
        << "default_internal_user = " << internalUser << "\n"
        << "default_internal_group = " << internalGroup << "\n"
        << "passdb {\n  driver = passwd-file\n  args = scheme=PLAIN username_format=%u " << dir << "/passwd\n}\n"
        << "userdb {\n  driver = passwd-file\n  args = username_format=%u " << dir << "/passwd\n"
        << "  default_fields = uid=" << mailUid << " gid=" << mailGid << " home=" << dir << "/home/%u mail=maildir:"
        << dir << "/home/%u/Maildir\n}\n"
        << "service pop3-login {\n  chroot =\n  inet_listener pop3 {\n    address = 127.0.0.1\n    port = " << port_
        << "\n  }\n}\n"
        << "service imap-login {\n  chroot =\n}\nservice anvil {\n  chroot =\n}\n";
    pid_ = ::fork();
    if (pid_ == 0) {
      const int log = ::open((dir + "/stdout.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      ::dup2(log, 1);
      ::dup2(log, 2);
      const std::string config = dir + "/dovecot.conf";
      const std::string path = program();
      ::execl(path.c_str(), path.c_str(), "-F", "-c", config.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      if (listening()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }

  int port() const { return port_; }
  // The folder whose new/ takes mails while dovecot runs.
  std::filesystem::path maildir() const { return maildir_; }
  size_t mailsLeft() const {
    size_t count = 0;
    for (const char* sub : {"new", "cur"}) {
      for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(maildir_ / sub)) ++count;
    }
    return count;
  }
  std::string log() const {
    std::string all;
    for (const char* name : {"stdout.log", "dovecot.log"}) {
      std::ifstream file(folder_ / name);
      all += std::string(std::istreambuf_iterator<char>(file), {});
    }
    return all;
  }

 private:
  static int freePort() {
    int port = 0;
    mail_test::bindLoopback(port, false);  // closed again at once: dovecot binds it next
    return port;
  }
  static std::string groupName(gid_t gid) {
    const group* entry = ::getgrgid(gid);
    return entry ? entry->gr_name : std::to_string(gid);
  }
  static std::string userName(uid_t uid) {
    const passwd* entry = ::getpwuid(uid);
    return entry ? entry->pw_name : std::to_string(uid);
  }
  bool listening() const {
    return mail_test::LineClient(port_).connected();
  }

  std::filesystem::path folder_;
  std::filesystem::path maildir_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace mail_test
