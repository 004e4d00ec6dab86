// The crash dump writer: catches the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, and
// SIGABRT separately) on an alternate stack, which every thread of the process has, so that
// even a stack overflow on any thread reaches the handler, and writes a text dump of the process (signal, addresses, backtrace, memory map).
// After the handler returns, the signal's default action ends the process, so the exit status
// still tells how it died.
#pragma once

#include <cstdint>

namespace platform {

struct CrashInfo {
  int signal = 0;                    // 0: a dump on request, no crash
  int code = 0;                      // si_code
  uintptr_t faultAddress = 0;        // the address that could not be accessed (si_addr)
  uintptr_t instructionAddress = 0;  // where it happened; 0 when unknown
  uint32_t threadId = 0;
};

using CrashCallback = void (*)(const CrashInfo& info);

// Installs onFault for the fault signals and onAbort for SIGABRT (either may be null to leave
// that signal alone). Installing again replaces the callbacks. Callbacks run inside the signal
// handler: only one crash is handled per process; a further fatal signal while one is handled
// ends the process at once, except inside runGuarded().
void installCrashHandlers(CrashCallback onFault, CrashCallback onAbort);

// Runs fn(arg). When a fault signal arrives on this thread inside fn, fn is abandoned and false
// is returned; the process goes on. For work that may meet broken memory, such as a dump.
bool runGuarded(void (*fn)(void* arg), void* arg);

// Writes the dump to fd. Uses only async-signal-safe calls after the first installation.
// False when writing failed.
bool writeCrashDump(int fd, const CrashInfo& info, const char* programName);

// Gives the calling thread an alternate signal stack unless it has one; it is released when the
// thread ends. installCrashHandlers() does this for its caller, and every thread started later
// through pthread_create (std::thread included) does it before its start routine runs, since
// a program that links the crash handler carries a pthread_create that wraps the C library's.
void ensureSignalStack();
// Whether the calling thread has an alternate signal stack.
bool hasSignalStack();

// Kernel thread id of the caller.
uint32_t crashThreadId();

}  // namespace platform
