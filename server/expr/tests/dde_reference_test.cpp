// DDE references from expressions against a DDE server in a second process.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <thread>

#include "expr/data_value_storage.h"

extern char** environ;

using namespace expr;

namespace {

// The test server under a service name, started as a program and stopped by its pid.
class ServerProcess {
 public:
  explicit ServerProcess(const char* service) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    char* const argv[] = {const_cast<char*>(DDE_TEST_SERVER), const_cast<char*>(service), nullptr};
    if (posix_spawn(&pid_, DDE_TEST_SERVER, &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char line[16] = {};
    FILE* in = ::fdopen(out[0], "r");
    ready_ = pid_ > 0 && in != nullptr && std::fgets(line, sizeof line, in) != nullptr && std::string(line) == "ready\n";
    if (in != nullptr) std::fclose(in);
  }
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

class DdeReferences : public ::testing::Test {
 protected:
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
  eval("DDE('QTest','Data','Value') := 'hello'");
  std::string value;
  ASSERT_TRUE(store_.GetValue("QTest|Data!Value", value));
  EXPECT_EQ("hello", value);
  store_.SetValue("QTest|Data!'Value'", "7");
  EXPECT_EQ("7", eval("DDE('QTest','Data','Value')"));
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
  std::thread reader([&] { store_.ReadDdeValue("QTest", "Data", "Value", fromThread); });
  reader.join();
  EXPECT_EQ("42", fromThread);
  EXPECT_EQ("42", eval("DDE('QTest','Data','Value')"));
}

}  // namespace
