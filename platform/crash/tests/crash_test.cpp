/*
 * Death tests run each crash in a child process and check both how it ended and what the callbacks
 * printed to stderr. The callbacks print the signal number and the fault address in hex without a
 * prefix, so a fault at 0x10 shows as "fault 11 at 10". Tests outside the death tests check that
 * threads get signal stacks and that a dump written on request has its expected sections.
 */
#include "platform/crash.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "platform/testing/crash_triggers.h"

namespace {

using platform::testing::overflowStack;
using platform::testing::touch;

void crashAt0x10(void*) { touch(0x10); }

void report(const platform::CrashInfo& info) {
  std::fprintf(stderr, "fault %d at %lx\n", info.signal, static_cast<unsigned long>(info.faultAddress));
}

// Faults a second time from inside the handler; runGuarded must return false instead of ending the
// process, so both lines reach stderr before SIGSEGV's default action ends the child.
void reportAndCrashAgain(const platform::CrashInfo& info) {
  report(info);
  if (!platform::runGuarded(crashAt0x10, nullptr)) std::fprintf(stderr, "survived a crash inside the handler\n");
}

void reportAbort(const platform::CrashInfo& info) { std::fprintf(stderr, "abort %d\n", info.signal); }

TEST(CrashHandlersDeathTest, FaultReachesCallbackThenEndsBySignal) {
  EXPECT_EXIT(
      {
        platform::installCrashHandlers(report, nullptr);
        touch(0x10);
      },
      ::testing::KilledBySignal(SIGSEGV), "fault 11 at 10");
}

TEST(CrashHandlersDeathTest, CrashInsideHandlerIsSurvived) {
  EXPECT_EXIT(
      {
        platform::installCrashHandlers(reportAndCrashAgain, nullptr);
        touch(0x20);
      },
      ::testing::KilledBySignal(SIGSEGV), "fault 11 at 20\nsurvived a crash inside the handler");
}

TEST(CrashHandlersDeathTest, AbortReachesItsOwnCallback) {
  EXPECT_EXIT(
      {
        platform::installCrashHandlers(report, reportAbort);
        abort();
      },
      ::testing::KilledBySignal(SIGABRT), "abort 6");
}

// Exit code 7 only when the well-behaved call succeeded and wrote 5 and the faulting call returned
// false; any other outcome exits with 1 or by a signal.
TEST(CrashHandlersDeathTest, GuardedWorkThatFaultsReturnsFalse) {
  EXPECT_EXIT(
      {
        platform::installCrashHandlers(report, nullptr);
        int value = 0;
        const bool fine = platform::runGuarded([](void* p) { *static_cast<int*>(p) = 5; }, &value);
        const bool faulted = !platform::runGuarded(crashAt0x10, nullptr);
        _exit(fine && faulted && value == 5 ? 7 : 1);
      },
      ::testing::ExitedWithCode(7), "");
}

// The fault address depends on where the stack ran out, so the expected text stops after "at ".
TEST(CrashHandlersDeathTest, StackOverflowOnAnotherThreadReachesCallback) {
  EXPECT_EXIT(
      {
        platform::installCrashHandlers(report, nullptr);
        std::thread([] { overflowStack(0); }).join();
      },
      ::testing::KilledBySignal(SIGSEGV), "fault 11 at ");
}

// No handlers are installed here, so the stacks seen come from the pthread_create wrapper alone,
// reached both through std::async and directly.
TEST(SignalStack, EveryThreadHasOne) {
  EXPECT_TRUE(std::async(std::launch::async, platform::hasSignalStack).get());
  pthread_t thread;
  bool had = false;
  ASSERT_EQ(::pthread_create(
                &thread, nullptr,
                [](void* result) -> void* {
                  *static_cast<bool*>(result) = platform::hasSignalStack();
                  return nullptr;
                },
                &had),
            0);
  ::pthread_join(thread, nullptr);
  EXPECT_TRUE(had);
}

TEST(WriteCrashDump, WritesSignalAddressesAndMemoryMap) {
  char path[] = "/tmp/crashdumpXXXXXX";
  const int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  platform::CrashInfo info;
  info.signal = SIGSEGV;
  info.faultAddress = 0x401000;
  ASSERT_TRUE(platform::writeCrashDump(fd, info, "Kestrova"));
  ::close(fd);
  std::ifstream in(path);
  std::stringstream dump;
  dump << in.rdbuf();
  ::unlink(path);
  for (const char* expected : {"Program: Kestrova\n", "Signal: 11\n", "Fault address: 0x401000\n", "Backtrace:\n",
                               "Memory map:\n"})
    EXPECT_NE(dump.str().find(expected), std::string::npos) << expected;
  // An invalid descriptor makes the write fail, so the call must return false.
  EXPECT_FALSE(platform::writeCrashDump(-1, info, "Kestrova"));
}

}  // namespace
