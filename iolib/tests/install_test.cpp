// Installing and removing drivers on real files, and the services dialog as a program without a
// user interface of its own meets it.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "driver_install.h"
#include "pendra_fixture.h"

namespace {

namespace fs = std::filesystem;

class InstallTest : public PendraTest {
 protected:
  void SetUp() override {
    PendraTest::SetUp();
    start({});
    source_ = dir_ + "/source";
    fs::create_directories(source_);
    fs::copy_file(SIMIO_IOS_PATH, source_ + "/door.ios");
  }
  std::string bytes(const std::string& file) const {
    std::ostringstream text;
    text << std::ifstream(file, std::ios::binary).rdbuf();
    return text.str();
  }
  // Names in the folder of Pendra32 that a user would take for drivers (no hidden leftovers).
  std::vector<std::string> files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  // Runs install in a child process with an unprivileged user and a file-size limit of
  // fileLimit bytes (0: none); returns its result.
  int installAsChild(const std::string& source, int replace, rlim_t fileLimit, bool unprivileged) {
    const pid_t child = ::fork();
    if (child == 0) {
      std::signal(SIGXFSZ, SIG_IGN);  // a write beyond the limit fails with EFBIG instead
      if (fileLimit != 0) {
        const rlimit limit{fileLimit, fileLimit};
        ::setrlimit(RLIMIT_FSIZE, &limit);
      }
      if (unprivileged && ::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(99);
      ::_exit(PendraInstall(source.c_str(), replace));
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  std::string source_;
};

TEST_F(InstallTest, ResultCodesOnRealFiles) {
  const std::string driver = source_ + "/door.ios";
  writeFile("plain.txt", "no library");

  EXPECT_EQ(PendraInstall((source_ + "/missing.ios").c_str(), 0), 1) << "missing source";
  EXPECT_EQ(PendraInstall(path("plain.txt").c_str(), 0), 2) << "not a library";
  EXPECT_EQ(PendraInstall("", 0), 1);
  EXPECT_EQ(PendraInstall(nullptr, 0), 1);
  EXPECT_EQ(PendraInstall(driver.c_str(), 1), 5) << "replace, but nothing there to replace";
  EXPECT_EQ(PendraServiceInstalled("C:\\drivers\\door.dll"), 0);

  EXPECT_EQ(PendraInstall(driver.c_str(), 0), 0);
  EXPECT_EQ(bytes(path("door.IOS")), bytes(driver));
  EXPECT_EQ(PendraServiceInstalled("C:\\drivers\\door.dll"), 1) << "by its file name after '\\\\'";
  EXPECT_EQ(PendraServiceInstalled("a:door"), 1) << "or after ':'";
  EXPECT_EQ(PendraInstall(driver.c_str(), 0), 3) << "target exists";
  EXPECT_EQ(PendraInstall(driver.c_str(), 1), 0) << "replaced";

  // The same file under another spelling and through a hard link is no copy at all.
  EXPECT_EQ(PendraInstall((dir_ + "/./door.IOS").c_str(), 0), 0);
  fs::create_hard_link(path("door.IOS"), source_ + "/door.IOS");
  EXPECT_EQ(PendraInstall((source_ + "/door.IOS").c_str(), 0), 0) << "same file by identity";

  // A target that cannot be replaced: a folder in its place.
  fs::copy_file(SIMIO_IOS_PATH, source_ + "/busy.ios");
  fs::create_directories(path("busy.IOS/inside"));
  EXPECT_EQ(PendraInstall((source_ + "/busy.ios").c_str(), 1), 5);
  EXPECT_EQ(PendraInstall((source_ + "/busy.ios").c_str(), 0), 3);

  PendraUninstall("door.ios");
  EXPECT_FALSE(fs::exists(path("door.IOS")));
  EXPECT_EQ(PendraServiceInstalled(driver.c_str()), 0);
  PendraUninstall("door.ios");  // nothing there: no complaint
  PendraUninstall(nullptr);
  EXPECT_EQ(files(), (std::vector<std::string>{"MIRK.CFG", "busy.IOS", "plain.txt", "source"}));
}

TEST_F(InstallTest, NoRightsAndAnInterruptedCopyLeaveNoDriver) {
  const std::string driver = source_ + "/door.ios";
  // Everybody may read the source; nobody but the owner may write the folder of Pendra32.
  fs::permissions(dir_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(source_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(driver, fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read);

  EXPECT_EQ(installAsChild(driver, 0, 0, true), 4) << "no right to create the target";
  EXPECT_EQ(PendraInstall(driver.c_str(), 0), 0);
  EXPECT_EQ(installAsChild(driver, 1, 0, true), 5) << "no right to replace it";

  // The copy is cut off after 4 KiB: the installed driver stays whole and nothing half is left.
  const std::string installed = bytes(path("door.IOS"));
  std::ofstream(driver, std::ios::app) << "a newer build";
  EXPECT_EQ(installAsChild(driver, 1, 4096, false), 7);
  EXPECT_EQ(bytes(path("door.IOS")), installed);
  fs::remove(path("door.IOS"));
  EXPECT_EQ(installAsChild(driver, 0, 4096, false), 7);
  EXPECT_FALSE(fs::exists(path("door.IOS"))) << "a broken copy never counts as installed";
  EXPECT_EQ(PendraServiceInstalled(driver.c_str()), 0);
  EXPECT_EQ(files(), (std::vector<std::string>{"MIRK.CFG", "source"}));
}

TEST_F(InstallTest, ReadErrorsAndNoMemoryLeaveNoDriver) {
  const std::string driver = source_ + "/door.ios";
  const pendra::CopyIo& real = pendra::systemCopyIo();
  const pendra::CopyIo failingRead{[](int, void*, size_t) -> ssize_t {
                                     errno = EIO;
                                     return -1;
                                   },
                                   real.write, real.allocate};
  const pendra::CopyIo shortRead{[](int, void*, size_t) -> ssize_t { return 0; }, real.write, real.allocate};
  const pendra::CopyIo noMemory{real.read, real.write, [](size_t) -> void* { return nullptr; }};
  EXPECT_EQ(pendra::installDriver(dir_, driver, false, failingRead), 6);
  EXPECT_EQ(pendra::installDriver(dir_, driver, false, shortRead), 6) << "a source that shrank";
  EXPECT_EQ(pendra::installDriver(dir_, driver, false, noMemory), 8);
  EXPECT_EQ(files(), (std::vector<std::string>{"MIRK.CFG", "source"}));
}

TEST_F(InstallTest, ServicesDialogWithoutADisplayKeepsTheConfiguredList) {
  addDriver("SIMA");
  start({"SIMA"});
  ASSERT_EQ(PendraOpen(), 0);
  PendraConfig(nullptr);  // the dialog library is loaded by name; offscreen it is closed unkept
  EXPECT_EQ(PendraState(), 0) << "opened again after the dialog";
  EXPECT_EQ(read("MIRK.CFG", "Pendra", "Service1"), "SIMA");
  char name[32] = "";
  PendraServiceGetName(0, name, sizeof name);
  EXPECT_STREQ(name, "Simulated I/O");
}

}  // namespace
