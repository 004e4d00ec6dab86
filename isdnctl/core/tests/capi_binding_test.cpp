/*
 * Tests how the CAPI library is bound and what the engine reports when CAPI cannot be used. A
 * missing library, the real library with no device, and the test double with its driver switched
 * off all end in "not installed", and a connection then fails to open. The other tests check that
 * the first binding is kept and that registration needs a controller the profile lists. They also
 * check that a registration is released with its session, that profile bits follow the
 * controller's global options, and that a pair the encoder does not know is refused before the
 * driver sees it.
 */
#include "isdnctl/capi_binding.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "capi_fixture.h"
#include "isdnctl/connection_capi.h"

namespace quandel {
namespace {

using testing::CapiFixture;

// What the engine shows when CAPI cannot be used: not installed, no registration, every call
// answered "not installed", and a connection that cannot open and waits for nothing.
void expectNotInstalled(uint32_t registerError) {
  EXPECT_FALSE(CapiIsInstalled());
  uint32_t error = 0;
  // CapiRegister returns application id 0 when it fails and gives the reason through error, which
  // each caller compares with its own expected code.
  EXPECT_EQ(CapiRegister(kCapiMessageBufferSize, 2, 7, 2048, error), 0u);
  EXPECT_EQ(error, registerError);
  CapiMessage message;
  message.header(1, CAPI_LISTEN, CAPI_REQ, 0, 1);
  EXPECT_EQ(CapiPut(message), kCapiNotInstalled);
  EXPECT_EQ(CapiGet(1, message), kCapiNotInstalled);
  uint8_t profile[64];
  EXPECT_EQ(CapiGetProfile(0, profile), kCapiNotInstalled);

  // Open fails without CAPI. The following WaitForCall step ends the automaton with kEndFailure
  // and queues no event.
  CConnectionCAPI connection;
  connection.SetController(1);
  EXPECT_FALSE(connection.Open());
  EXPECT_FALSE(connection.Session().IsRegistered());
  connection.WaitForCall(true);
  connection.Step();
  EXPECT_FALSE(connection.IsActive());
  EXPECT_EQ(connection.EndCode(), kEndFailure);
  EXPECT_FALSE(connection.HasEvents());
}

class Binding : public CapiFixture {};

TEST_F(Binding, WithoutACapiLibraryTheEngineReportsNotInstalled) {
  // The fixture has bound the test double already. Unbinding makes the next CapiBind read
  // QUANDEL_CAPI_LIB again, because a bound library is otherwise kept.
  CapiUnbind();
  ::setenv("QUANDEL_CAPI_LIB", "/nonexistent/libcapi20.so.3", 1);
  EXPECT_FALSE(CapiBind());
  EXPECT_FALSE(CapiBindError().empty());
  expectNotInstalled(kCapiNotInstalled);
}

// What the process writes to stderr while it runs (this test's thread is the only writer).
class StderrCapture {
 public:
  // Buffered output is flushed before descriptor 2 is pointed at the temporary file, so earlier
  // writes are kept out of the capture; the real stderr is saved by dup.
  StderrCapture() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  ~StderrCapture() { restore(); }
  std::string restore() {
    // Only the first call swaps stderr back. Later calls, including the destructor's, return the
    // text already read.
    if (saved_ < 0) return text_;
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
    // The file is read from its start only after descriptor 2 is back, so nothing written later
    // lands in the capture.
    std::rewind(file_);
    for (int c; (c = std::fgetc(file_)) != EOF;) text_.push_back(static_cast<char>(c));
    std::fclose(file_);
    return text_;
  }

 private:
  std::FILE* file_;
  int saved_;
  std::string text_;
};

TEST_F(Binding, WithTheRealLibraryAndNoDeviceTheEngineReportsNotInstalledQuietly) {
  CapiUnbind();
  ::unsetenv("QUANDEL_CAPI_LIB");
  // With the variable unset, the library path is the default.
  EXPECT_EQ(CapiLibraryPath(), kCapiDefaultLibrary);
  // No CAPI configuration of the user's asks for the library's own trace.
  const char* home = std::getenv("HOME");
  const std::string savedHome = home ? home : "";
  ::setenv("HOME", "/nonexistent", 1);
  StderrCapture capture;
  if (!CapiBind()) {
    capture.restore();
    ::setenv("HOME", savedHome.c_str(), 1);
    // Without the library the test is skipped, with stderr and HOME put back first.
    GTEST_SKIP() << "libcapi20.so.3 is not installed: " << CapiBindError();
  }
  EXPECT_FALSE(CapiIsInstalled());
  uint32_t error = 0;
  EXPECT_EQ(CapiRegister(kCapiMessageBufferSize, 2, 7, 2048, error), 0u);
  EXPECT_NE(error, 0u);  // 0x1009, or 0x1008 once a network module has failed
  CConnectionCAPI connection;
  connection.SetController(1);
  EXPECT_FALSE(connection.Open());
  // A failing Open must write nothing to stderr.
  EXPECT_EQ(capture.restore(), "");
  ::setenv("HOME", savedHome.c_str(), 1);
}

TEST_F(Binding, WithTheDriverSwitchedOffTheEngineReportsNotInstalled) {
  // The double stays bound but reports itself as not installed, so CapiPut fails and Open fails
  // with it.
  capi_standin_set_installed(0);
  CapiMessage message;
  message.header(1, CAPI_LISTEN, CAPI_REQ, 0, 1);
  EXPECT_FALSE(CapiIsInstalled());
  EXPECT_EQ(CapiPut(message), kCapiNotInstalled);
  CConnectionCAPI connection;
  connection.SetController(1);
  EXPECT_FALSE(connection.Open());
}

TEST_F(Binding, IsMadeOnceAndBindingAgainIsHarmless) {
  ASSERT_TRUE(CapiIsInstalled());
  ::setenv("QUANDEL_CAPI_LIB", "/nonexistent/libcapi20.so.3", 1);
  EXPECT_TRUE(CapiBind());  // still the library bound first
  EXPECT_TRUE(CapiIsInstalled());
  CCapiSession session;
  ASSERT_TRUE(session.Register(1, -1));
  EXPECT_TRUE(CapiBind());
  EXPECT_TRUE(session.ListenOn());
}

TEST_F(Binding, RegistrationNeedsAControllerTheProfileKnows) {
  {
    CCapiSession session;
    // Controller 2 is refused and controller 1 accepted. Registering a session that is already
    // registered makes no second registration with the driver.
    EXPECT_FALSE(session.Register(2, -1));
    EXPECT_TRUE(session.Register(1, -1));
    EXPECT_EQ(capi_standin_registered(), 1u);
    EXPECT_TRUE(session.Register(1, -1));  // registered already: nothing to do
    EXPECT_EQ(capi_standin_registered(), 1u);
  }
  // Leaving the block destroys the session, and with it its registration.
  EXPECT_EQ(capi_standin_registered(), 0u);  // released with the session
  // With no controllers in the profile, even controller 0 cannot be registered.
  capi_standin_set_controllers(0);
  CCapiSession none;
  EXPECT_FALSE(none.Register(0, -1));
}

TEST_F(Binding, ProfileBitsComeFromTheControllersProfile) {
  CCapiSession session;
  ASSERT_TRUE(session.Register(1, -1));
  // Bit 2 follows the global option 0x8 that the fixture sets, so clearing the options clears the
  // bit.
  EXPECT_TRUE(session.ProfileBit(2));  // DTMF: global option 0x8
  capi_standin_set_global_options(0);
  EXPECT_FALSE(session.ProfileBit(2));
}

TEST_F(Binding, AMessageTheEncoderDoesNotKnowIsNotPut) {
  CCapiSession session;
  ASSERT_TRUE(session.Register(1, -1));
  CapiMessage message;
  // LISTEN_IND is no pair the encoder knows, so CapiPut returns kCapiIllegalCommand and the driver
  // receives no put.
  message.header(static_cast<uint16_t>(session.ApplicationId()), CAPI_LISTEN, CAPI_IND, 0, 1);
  EXPECT_EQ(CapiPut(message), kCapiIllegalCommand);
  EXPECT_EQ(capi_standin_put_count(), 0u);
}

}  // namespace
}  // namespace quandel
