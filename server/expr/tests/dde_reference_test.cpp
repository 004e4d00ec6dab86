// DDE references from expressions against a DDE server in a second process.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "expr/data_value_storage.h"
#include "expr/live_process_data.h"
#include "foundation/dde_server.h"
#include "platform/clock.h"
#include "platform/dde.h"

// environ is passed to posix_spawn so the server inherits this process's environment, including
// the QUILLANE_NS value set in SetUp.
extern char** environ;

using namespace expr;

namespace {

// The test server under a service name, started as a program and stopped by its pid.
class ServerProcess {
 public:
  // Starts DDE_TEST_SERVER with the service name as its argument and its standard output on a
  // pipe, then blocks reading the first line. ready() is true only if the spawn worked and that
  // line is exactly ready with a newline, so tests start only after the server has announced
  // itself.
  explicit ServerProcess(const char* service) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    // The child keeps only the write end as its stdout; closing the write end here as well lets
    // fgets see end of file if the server exits without writing.
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* const argv[] = {const_cast<char*>(DDE_TEST_SERVER), const_cast<char*>(service), nullptr};
    if (posix_spawn(&pid_, DDE_TEST_SERVER, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    // line takes at most 15 characters, enough for ready and its newline; any other first line
    // leaves ready_ false.
    char line[16] = {};
    FILE* in = ::fdopen(out[0], "r");
    ready_ = pid_ > 0 && in != nullptr && std::fgets(line, sizeof line, in) != nullptr && std::string(line) == "ready\n";
    if (in != nullptr) std::fclose(in);
  }
  // Stops the server with SIGTERM and waits for it so no zombie remains; nothing is done when the
  // spawn failed.
  ~ServerProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  bool ready() const { return ready_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A thread that runs what it is given, one call at a time, until it is destroyed.
class Worker {
 public:
  // thread_ is the last member, so the mutex, condition and flags are constructed before loop
  // starts on the new thread.
  Worker() : thread_([this] { loop(); }) {}
  ~Worker() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  // Hands one job to the worker thread and blocks until it has run there. done_ is reset before
  // the wake so the wait returns only on this job's result, not an earlier one.
  std::string run(std::function<std::string()> job) {
    std::unique_lock lock(mutex_);
    job_ = std::move(job);
    done_ = false;
    wake_.notify_all();
    wake_.wait(lock, [this] { return done_; });
    return result_;
  }

 private:
  // The mutex is held except while waiting, so each job runs under the lock while run's caller
  // stays blocked. Stopping wins over a pending job.
  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || job_; });
      if (stopping_) return;
      result_ = job_();
      job_ = nullptr;
      done_ = true;
      wake_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::function<std::string()> job_;
  std::string result_;
  bool done_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

class DdeReferences : public ::testing::Test {
 protected:
  // The per-process QUILLANE_NS value is set before the server is spawned, so the child inherits
  // it.
  void SetUp() override {
    ::setenv("QUILLANE_NS", ("exprdde" + std::to_string(::getpid()) + "/").c_str(), 1);
    server_ = std::make_unique<ServerProcess>("QTest");
    ASSERT_TRUE(server_->ready());
  }
  void TearDown() override {
    server_.reset();
    ::unsetenv("QUILLANE_NS");
  }
  std::string eval(std::string_view expression) {
    std::string result, error;
    return store_.Evaluate(expression, result, &error) ? result : "ERROR " + error;
  }

  std::unique_ptr<ServerProcess> server_;
  CDataValueStorage store_;
};

TEST_F(DdeReferences, ReadPokeAndExecute) {
  EXPECT_EQ("42", eval("DDE('QTest','Data','Value')"));
  // The poke through := must show in later reads, both through GetValue with the
  // service|topic!item name and through DDE().
  eval("DDE('QTest','Data','Value') := 'hello'");
  std::string value;
  ASSERT_TRUE(store_.GetValue("QTest|Data!Value", value));
  EXPECT_EQ("hello", value);
  store_.SetValue("QTest|Data!'Value'", "7");
  EXPECT_EQ("7", eval("DDE('QTest','Data','Value')"));
  // After a successful command, the test server's LastCommand item gives the command text.
  EXPECT_EQ("1", eval("DDEEXEC('QTest','Data','[Open(1)]')"));
  EXPECT_EQ("[Open(1)]", eval("DDE('QTest','Data','LastCommand')"));
  EXPECT_EQ("", store_.GetLastError());
}

TEST_F(DdeReferences, FailuresNameTheReferenceAndTheDdeError) {
  struct Case {
    const char* expression;
    const char* value;
    const char* error;
  };
  // Failed reads give empty text, while failed writes and commands give 0. Each message names the
  // reference and ends with one of two codes: one for an unknown service or topic, another for a
  // missing item or a refused poke or command.
  const Case cases[] = {
      {"DDE('Nobody','Data','Value')", "",
       "Der Wert DDE('Nobody','Data','Value') konnte nicht gelesen werden (0000400A)"},
      {"DDE('QTest','Nothing','Value')", "",
       "Der Wert DDE('QTest','Nothing','Value') konnte nicht gelesen werden (0000400A)"},
      {"DDE('QTest','Data','Missing')", "",
       "Der Wert DDE('QTest','Data','Missing') konnte nicht gelesen werden (00004009)"},
      {"DDE('Nobody','Data','Value') := 1", "0",
       "Der Wert DDE('Nobody','Data','Value') konnte nicht gesetzt werden (0000400A)"},
      {"DDE('QTest','Data','LastCommand') := 1", "0",
       "Der Wert DDE('QTest','Data','LastCommand') konnte nicht gesetzt werden (00004009)"},
      {"DDEEXEC('QTest','Data','refused')", "0",
       "Das DDE-Kommando \"QTest|Data(refused)\" konnte nicht ausgef\xFChrt werden (00004009)"},
      {"DDEEXEC('Nobody','Data','[x]')", "0",
       "Das DDE-Kommando \"Nobody|Data([x])\" konnte nicht ausgef\xFChrt werden (0000400A)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expression);
    EXPECT_EQ(c.value, eval(c.expression));
    EXPECT_EQ(c.error, store_.GetLastError());
  }
}

TEST_F(DdeReferences, AnotherThreadUsesAnInstanceOfItsOwn) {
  std::string fromThread;
  // ReadDdeValue must also work when called from a new thread, and the main thread's own read must
  // still work after that thread has ended.
  std::thread reader([&] { store_.ReadDdeValue("QTest", "Data", "Value", fromThread); });
  reader.join();
  EXPECT_EQ("42", fromThread);
  EXPECT_EQ("42", eval("DDE('QTest','Data','Value')"));
}

// A thread that once found every DDE instance of the process taken gets one later: more threads
// than the process has instances read a DDE item, some wait for one to end.
TEST_F(DdeReferences, AThreadThatFoundNoInstanceFreeGetsOneOnceAnotherThreadEnded) {
  // The ticks start at 5000 and move only through advance, which controls the one-second retry
  // wait below exactly.
  platform::FakeTickSource ticks(5000);
  LiveProcessData live;
  // The instances other tests left on this thread stay; the holders take all others.
  int free = 0;
  // Counts the DDE instance slots still free in this process; each holder below takes one by
  // reading on its own thread.
  for (int n = 0; n < CDDEServer::kMaxInstances; ++n) free += GetDdeServerInstance(n) == nullptr ? 1 : 0;
  ASSERT_GT(free, 0);
  const auto read = [&live](std::string& value) {
    uint32_t error = 0;
    value.clear();
    return live.ddeRequest("QTest", "Data", "Value", value, error) ? value : "error " + std::to_string(error);
  };

  std::vector<std::unique_ptr<Worker>> holders;
  for (int i = 0; i < free; ++i) {
    holders.push_back(std::make_unique<Worker>());
    std::string value;
    EXPECT_EQ("42", holders.back()->run([&] { return read(value); }));
  }
  // Two more threads than instances: this test runs more than twenty threads that use DDE.
  Worker late1, late2;
  std::string value;
  // A read that finds no instance free reports DMLERR_DLL_NOT_INITIALIZED as its error.
  const std::string none = "error " + std::to_string(platform::dde::DMLERR_DLL_NOT_INITIALIZED);
  EXPECT_EQ(none, late1.run([&] { return read(value); }));
  EXPECT_EQ(none, late2.run([&] { return read(value); }));

  holders.pop_back();  // its thread ends, and its instance with it
  EXPECT_EQ(none, late1.run([&] { return read(value); }));  // not tried again within a second
  ticks.advance(1000);
  // After 1000 ticks late1 tries again, gets the instance the ended holder freed, and keeps it for
  // its next read.
  EXPECT_EQ("42", late1.run([&] { return read(value); }));
  EXPECT_EQ("42", late1.run([&] { return read(value); }));
  ticks.advance(1000);
  EXPECT_EQ(none, late2.run([&] { return read(value); }));  // tried, but all are taken again
  holders.pop_back();
  // 999 ticks are short of a second since late2's last try, so it still fails; one more tick lets
  // it take the instance freed by the second ended holder.
  ticks.advance(999);
  EXPECT_EQ(none, late2.run([&] { return read(value); }));
  ticks.advance(1);
  EXPECT_EQ("42", late2.run([&] { return read(value); }));
}

}  // namespace
