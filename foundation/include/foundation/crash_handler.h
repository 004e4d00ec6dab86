// The crash handler: once per process it catches the ways a program can die unexpectedly (a
// fault signal, abort, terminate) and leaves a dump file in the temporary folder and one entry
// in the event log, so that a crash at a customer's site can be examined afterwards. With the
// exit dump requested, an end of the process that bypasses the program's orderly shut-down
// leaves a dump too.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/crash.h"

// All state is process-wide; the object only installs and configures it. Built once during
// static initialisation by the main thread; the handlers run on whichever thread crashes.
class CCrashHandler {
 public:
  // programName null: the program's full path. With exitDump, a dump is also written at
  // process exit unless CancelExitDump() was called first.
  explicit CCrashHandler(const char* programName = nullptr, bool exitDump = false);
  ~CCrashHandler();
  CCrashHandler(const CCrashHandler&) = delete;
  CCrashHandler& operator=(const CCrashHandler&) = delete;

  void CancelExitDump();
  // A path to use instead of the generated name (null: ignored; "" generates a name again).
  void SetDumpFileName(const char* path);
  void SetTraceOnCrash(bool flag);
  // Writes a dump now, as for a crash without exception information.
  void WriteDumpNow();

  // Writes the dump and reports it to the event log: 1 when a dump was saved, else 0. info
  // null: no exception information. Runs inside signal handlers, on any thread. The file is
  // created exclusively with mode 0600: a file or link already at the name is left alone and
  // the dump fails ("Failed to create dump file"), except this process's own earlier dump,
  // which a later one replaces.
  static int32_t TopLevelExceptionFilter(const platform::CrashInfo* info);

  // Hex dump of a memory block into the trace: a "Block[...]" head, then one line per 16 bytes.
  static void DumpMemoryBlock(const void* address, uint32_t size);
  static void ResetBlockCount();
  static void TraceBlockCount();

  // The path of the last dump (empty before the first).
  static std::string dumpFilePath();
};

// One line of DumpMemoryBlock for up to 16 bytes: each byte as "%02X ", two blanks, each byte
// as its character when 32..125 or else ".", then CR LF.
std::string FormatMemoryLine(std::span<const uint8_t> bytes);
