/*
 * Installs signal handlers that report a crash once to a callback and then let the signal end the
 * process. It also offers runGuarded, which turns a fault inside a call into a false return, and
 * writes a crash dump through write-based helpers. onSignal first checks the thread's guardJump,
 * then uses the handling flag so that only the first crash reaches a callback, while later ones go
 * straight to the default action. installCrashHandlers must run before any crash: it preloads the
 * unwinder, sets up the signal stack and stores the callbacks the handler reads. writeCrashDump
 * formats numbers in stack buffers, then appends a backtrace and the memory map.
 */
#include "platform/crash.h"

#include <execinfo.h>
#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace platform {
namespace {

constexpr int kFaultSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// These are atomic because installCrashHandlers stores them while the handler may read them on
// whichever thread faults.
std::atomic<CrashCallback> faultCallback{nullptr};
std::atomic<CrashCallback> abortCallback{nullptr};
std::atomic<bool> handling{false};
// It is per thread, so a fault jumps back only to a guard set on the same thread, and nested
// runGuarded calls save and restore it.
thread_local sigjmp_buf* guardJump = nullptr;

uintptr_t instructionPointer(void* context) {
  if (!context) return 0;
  const auto* uc = static_cast<const ucontext_t*>(context);
#if defined(__x86_64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
  return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
  return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
  (void)uc;
  return 0;
#endif
}

void endWithDefaultAction(int sig) {
  // The default action is restored and the signal unblocked before raising it, so the raise takes
  // effect even if the signal is blocked here.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

void onSignal(int sig, siginfo_t* si, void* context) {
  // SIGABRT is excluded, so an abort inside guarded work still ends the process through the abort
  // path.
  if (guardJump && sig != SIGABRT) siglongjmp(*guardJump, sig);  // a fault inside guarded work
  // exchange returns the previous value: the first crash finds false and reports, and any later
  // one on any thread finds true.
  if (handling.exchange(true)) {
    endWithDefaultAction(sig);  // a second crash while the first is handled
    return;
  }
  CrashInfo info;
  info.signal = sig;
  info.code = si ? si->si_code : 0;
  info.faultAddress = si ? reinterpret_cast<uintptr_t>(si->si_addr) : 0;
  info.instructionAddress = instructionPointer(context);
  info.threadId = crashThreadId();
  // SIGABRT goes to the abort callback and the four fault signals to the fault callback; a null
  // callback only skips the report.
  const CrashCallback callback = sig == SIGABRT ? abortCallback.load() : faultCallback.load();
  if (callback) callback(info);
  // A fault returns to the faulting instruction, which now meets the default action; a raised
  // signal (abort) is raised again.
  endWithDefaultAction(sig);
}

void install(int sig) {
  struct sigaction sa {};
  sa.sa_sigaction = onSignal;
  sigemptyset(&sa.sa_mask);
  // SA_NODEFER: a fault inside the handler must reach it again (for runGuarded) instead of
  // meeting a blocked signal, which the kernel answers by killing the process.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigaction(sig, &sa, nullptr);
}

// Signal-safe writing helpers.
bool writeAll(int fd, const char* data, size_t size) {
  // This loops over partial writes and retries on EINTR; any other error stops with false.
  while (size) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

bool writeText(int fd, const char* text) { return writeAll(fd, text, std::strlen(text)); }

bool writeNumber(int fd, uint64_t value, int base, int minDigits = 1) {
  char digits[24];
  int n = 0;
  do {
    // Digits come out least significant first and are reversed into out, so 10 in base 10 gives
    // "01", which becomes "10". minDigits pads with leading zeros, and 24 characters hold any
    // 64-bit value in base 10 or 16.
    digits[n++] = "0123456789ABCDEF"[value % static_cast<unsigned>(base)];
    value /= static_cast<unsigned>(base);
  } while (value || n < minDigits);
  char out[24];
  for (int i = 0; i < n; ++i) out[i] = digits[n - 1 - i];
  return writeAll(fd, out, static_cast<size_t>(n));
}

bool writeField(int fd, const char* label, uint64_t value, int base) {
  // Hex fields get a 0x prefix, and the chain stops at the first failed write.
  return writeText(fd, label) && (base != 16 || writeText(fd, "0x")) && writeNumber(fd, value, base) &&
         writeText(fd, "\n");
}

bool copyMemoryMap(int fd) {
  const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  // An unreadable map is noted in the dump rather than failing it.
  if (maps < 0) return writeText(fd, "(not readable)\n");
  char buffer[4096];
  bool ok = true;
  for (;;) {
    const ssize_t n = ::read(maps, buffer, sizeof buffer);
    // This stops at end of file or on a read error; only a failed write makes the copy return
    // false.
    if (n <= 0) break;
    if (!writeAll(fd, buffer, static_cast<size_t>(n))) {
      ok = false;
      break;
    }
  }
  ::close(maps);
  return ok;
}

}  // namespace

uint32_t crashThreadId() { return static_cast<uint32_t>(::syscall(SYS_gettid)); }

void installCrashHandlers(CrashCallback onFault, CrashCallback onAbort) {
  // backtrace() loads its unwinder on first use, which allocates; do it now, not in a crash.
  void* frames[4];
  backtrace(frames, 4);
  ensureSignalStack();
  faultCallback.store(onFault);
  abortCallback.store(onAbort);
  // Handlers are installed only for the callbacks given, so a null onFault leaves the fault
  // signals as they were.
  if (onFault)
    for (int sig : kFaultSignals) install(sig);
  if (onAbort) install(SIGABRT);
}

bool runGuarded(void (*fn)(void* arg), void* arg) {
  sigjmp_buf jump;
  sigjmp_buf* const outer = guardJump;
  // Passing 1 saves the signal mask, so jumping back from the handler also restores the mask in
  // effect here; the jump returns the nonzero signal number.
  if (sigsetjmp(jump, 1) != 0) {
    // The outer guard is restored on both the fault path and the normal path, so nested guards
    // unwind in order.
    guardJump = outer;
    return false;
  }
  guardJump = &jump;
  fn(arg);
  guardJump = outer;
  return true;
}

bool writeCrashDump(int fd, const CrashInfo& info, const char* programName) {
  bool ok = writeText(fd, "Crash dump\nProgram: ") && writeText(fd, programName ? programName : "") &&
            writeText(fd, "\n") && writeField(fd, "Process: ", static_cast<uint64_t>(::getpid()), 10) &&
            writeField(fd, "Thread: ", info.threadId ? info.threadId : crashThreadId(), 10) &&
            writeField(fd, "Signal: ", static_cast<uint64_t>(info.signal), 10) &&
            writeField(fd, "Code: ", static_cast<uint64_t>(static_cast<uint32_t>(info.code)), 10) &&
            writeField(fd, "Fault address: ", info.faultAddress, 16) &&
            writeField(fd, "Instruction address: ", info.instructionAddress, 16) && writeText(fd, "Backtrace:\n");
  if (!ok) return false;
  void* frames[64];
  const int count = backtrace(frames, 64);
  // backtrace_symbols_fd writes straight to fd without building a string array, and its result is
  // not checked.
  backtrace_symbols_fd(frames, count, fd);
  return writeText(fd, "Memory map:\n") && copyMemoryMap(fd);
}

}  // namespace platform
