// A program that dies tells the viewer so: the crash handler's last words reach a real trace
// server from the dying process.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "foundation/crash_handler.h"
#include "foundation/testing/trace_mask.h"
#include "foundation/trace_client.h"
#include "platform/eventlog.h"
#include "platform/testing/temp_dir.h"
#include "trace_recorder.h"

namespace {

// The child builds the crash handler, waits until its trace client has seen mask 42 from the
// server in this process, and then aborts. The parent's recorder keeps what the dying child sent.
TEST(CrashHandlerTraceDeathTest, AbortReachesTheViewerInRed) {
  const platform::TempDir temp("crashtrace");
  const std::string folder = temp.path().string();
  ::setenv("QUILLANE_NS", ("crashtrace" + std::to_string(::getpid()) + "/").c_str(), 1);
  platform::EventLogCapture events(folder + "/events.log");
  TraceRecorder window;
  TracePipeServer server(window);
  server.setTraceMask(42);
  server.start();

  const std::string dump = folder + "/Kestrova.dmp";
  EXPECT_EXIT(
      {
        CCrashHandler handler("Kestrova");
        handler.SetDumpFileName(dump.c_str());
        if (foundation::testing::awaitTraceMask(TraceGetMask, 42) != 42) _exit(9);
        abort();
      },
      ::testing::KilledBySignal(SIGABRT), "");
  // Exactly two records are expected: a C5 command, then a D4 text naming the program and abort().
  EXPECT_EQ(window.waitFor(2), (std::vector<std::string>{"C5:2147483903", R"(D4[Kestrova:abort()\0A\00])"}));
  EXPECT_TRUE(std::filesystem::exists(dump));
  server.stop();
  ::unsetenv("QUILLANE_NS");
}

TEST(CrashHandlerTrace, DumpMemoryBlockSendsAHeadThenOneLinePerSixteenBytes) {
  ::setenv("QUILLANE_NS", ("memoryblock" + std::to_string(::getpid()) + "/").c_str(), 1);
  TraceRecorder window;
  TracePipeServer server(window);
  server.setTraceMask(1);
  server.start();
  // Waiting here makes sure the client has polled the server before the block is sent.
  ASSERT_EQ(foundation::testing::awaitTraceMask(TraceGetMask, 1), 1u);  // the process-wide client's first poll

  static const uint8_t block[] = {0x41, 0x00, 0x7E};
  char head[80];
  // The head holds the block's address as eight hex digits, so it can only be built at run time.
  std::snprintf(head, sizeof head, R"(D4[\0D\0ABlock[%08lX] 3 bytes\0D\0A\00])",
                static_cast<unsigned long>(reinterpret_cast<uintptr_t>(block)));
  // Resetting first makes the count line read "1 Blocks" whatever earlier tests dumped.
  CCrashHandler::ResetBlockCount();
  CCrashHandler::DumpMemoryBlock(block, sizeof block);
  CCrashHandler::TraceBlockCount();
  EXPECT_EQ(window.waitFor(5), (std::vector<std::string>{"C5:0", head, R"(D4[41 00 7E   A..\0D\0A\00])", "C5:0",
                                                         R"(D4[\0D\0A1 Blocks\0D\0A\00])"}));
  server.stop();
  ::unsetenv("QUILLANE_NS");
}

}  // namespace
