#include "foundation/crash_handler.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>

#include "foundation/trace_client.h"
#include "platform/clock.h"
#include "platform/eventlog.h"
#include "platform/shell.h"

namespace {

constexpr uint32_t kAlertAttribute = 0x800000FF;
constexpr uint32_t kExitDumpEventId = 100;
constexpr uint32_t kAbortEventId = 200;
constexpr int kTerminateExitCode = 3;

// Process-wide, in fixed buffers: the filter runs inside signal handlers and must not allocate.
struct CrashState {
  char programName[PATH_MAX] = {};
  char dumpPath[PATH_MAX + 64] = {};
  std::atomic<bool> exitDump{false};
  std::atomic<bool> traceOnCrash{false};
  std::atomic<uint32_t> eventId{0};
  std::atomic<int32_t> blockCount{0};
  std::atomic<bool> exitDumpRegistered{false};
  // The file this process created for its last dump, so that a later dump may replace it.
  bool haveDump = false;
  dev_t dumpDevice = 0;
  ino_t dumpInode = 0;
};
CrashState state;

void copyText(char* out, size_t size, const char* text) {
  std::snprintf(out, size, "%s", text ? text : "");
}

// The file title of the program name: the dump goes into the temporary folder, whatever
// folder the program's path names.
const char* programTitle() {
  const char* slash = std::strrchr(state.programName, '/');
  const char* title = slash ? slash + 1 : state.programName;
  return *title ? title : "Application";
}

void buildDumpPath() {
  const char* temp = ::getenv("TMPDIR");
  if (!temp || !*temp) temp = "/tmp";
  const time_t seconds = std::chrono::system_clock::to_time_t(platform::now());
  tm local{};
  localtime_r(&seconds, &local);
  const size_t tempLength = std::strlen(temp);
  std::snprintf(state.dumpPath, sizeof state.dumpPath, "%s%s%s_%04d%02d%02d_%02d%02d%02d.dmp", temp,
                tempLength && temp[tempLength - 1] == '/' ? "" : "/", programTitle(), local.tm_year + 1900,
                local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
}

// The exception code the report names, in the numbering the event-log readers know.
uint32_t exceptionCode(const platform::CrashInfo& info) {
  switch (info.signal) {
    case SIGSEGV: return 0xC0000005;                                 // access violation
    case SIGBUS: return 0xC0000006;                                  // in-page error
    case SIGILL: return 0xC000001D;                                  // illegal instruction
    case SIGFPE: return info.code == FPE_INTDIV ? 0xC0000094 : 0xC0000090;  // divide by zero, float fault
    default: return 0;
  }
}

const char* exceptionName(uint32_t code) {
  if (code == 0xC0000005) return "Access violation";
  if (code == 0xC000001D) return "Illegal instruction";
  return nullptr;
}

// Sends a red reverse-video line to the trace, formatted into a fixed buffer: the handlers run
// inside signal handlers, where the heap may be what broke (abort from a corrupted heap holds
// the allocator's lock), and the trace client sends texts without allocating.
void traceAlert(const char* format, ...) __attribute__((format(printf, 1, 2)));
void traceAlert(const char* format, ...) {
  char text[PATH_MAX + 128];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  TraceSendAttribute(kAlertAttribute);
  TraceSendText(text);
}

// Creates the dump file exclusively, readable by the owner only: a dump holds the process's
// memory, and a file or link that someone else placed at the predictable name in the shared
// temporary folder must neither receive it nor redirect it. The process's own earlier dump at
// that name is replaced (a second crash overwrites the first). -1 with errno on failure.
int createDumpFile(const char* path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  int fd = ::open(path, kFlags, 0600);
  if (fd < 0 && errno == EEXIST && state.haveDump) {
    struct stat existing {};
    if (::lstat(path, &existing) == 0 && S_ISREG(existing.st_mode) && existing.st_uid == ::geteuid() &&
        existing.st_dev == state.dumpDevice && existing.st_ino == state.dumpInode) {
      ::unlink(path);
      fd = ::open(path, kFlags, 0600);
    } else {
      errno = EEXIST;
    }
  }
  if (fd < 0) return -1;
  struct stat created {};
  if (::fstat(fd, &created) == 0) {
    state.haveDump = true;
    state.dumpDevice = created.st_dev;
    state.dumpInode = created.st_ino;
  }
  return fd;
}

struct DumpJob {
  int fd;
  const platform::CrashInfo* info;
  bool ok;
};

void writeDump(void* arg) {
  auto* job = static_cast<DumpJob*>(arg);
  platform::CrashInfo none;
  none.threadId = platform::crashThreadId();
  job->ok = platform::writeCrashDump(job->fd, job->info ? *job->info : none, state.programName);
}

void exitDumpNow() {
  if (!state.exitDump.exchange(false)) return;
  state.eventId.store(kExitDumpEventId);
  CCrashHandler::TopLevelExceptionFilter(nullptr);
  state.eventId.store(0);
}

void onFault(const platform::CrashInfo& info) { CCrashHandler::TopLevelExceptionFilter(&info); }

void onAbort(const platform::CrashInfo&) {
  state.exitDump.store(false);
  state.eventId.store(kAbortEventId);
  CCrashHandler::TopLevelExceptionFilter(nullptr);
  state.eventId.store(0);
  if (state.programName[0]) traceAlert("%s:abort()\n", state.programName);
  // The process then ends by SIGABRT: nothing is thrown out of a signal handler.
}

void onTerminate() {
  if (!state.programName[0]) std::abort();
  traceAlert("%s:TerminateHandler (LastError = %08lX)\n", state.programName, static_cast<unsigned long>(errno));
  exitDumpNow();
  // Not a success: whoever started the program must see that it failed. Static objects are not
  // destroyed, since other threads may still be using them.
  std::_Exit(kTerminateExitCode);
}

}  // namespace

CCrashHandler::CCrashHandler(const char* programName, bool exitDump) {
  if (programName) {
    copyText(state.programName, sizeof state.programName, programName);
  } else {
    copyText(state.programName, sizeof state.programName, platform::programPath().c_str());
  }
  state.dumpPath[0] = '\0';
  tzset();
  std::set_terminate(onTerminate);
  platform::installCrashHandlers(onFault, onAbort);
  if (exitDump) {
    state.exitDump.store(true);
    if (!state.exitDumpRegistered.exchange(true)) std::atexit(exitDumpNow);
  }
}

CCrashHandler::~CCrashHandler() { exitDumpNow(); }

void CCrashHandler::CancelExitDump() { state.exitDump.store(false); }

void CCrashHandler::SetDumpFileName(const char* path) {
  if (path) copyText(state.dumpPath, sizeof state.dumpPath, path);
}

void CCrashHandler::SetTraceOnCrash(bool flag) { state.traceOnCrash.store(flag); }

void CCrashHandler::WriteDumpNow() {
  platform::CrashInfo zeros;
  TopLevelExceptionFilter(&zeros);
}

std::string CCrashHandler::dumpFilePath() { return state.dumpPath; }

int32_t CCrashHandler::TopLevelExceptionFilter(const platform::CrashInfo* info) {
  char message[2 * PATH_MAX + 256];
  int32_t result = 0;
  if (!state.dumpPath[0]) buildDumpPath();
  const int fd = createDumpFile(state.dumpPath);
  if (fd < 0) {
    std::snprintf(message, sizeof message, "Failed to create dump file (error %d)\r\n%s.\r\n", errno, state.dumpPath);
  } else {
    message[0] = '\0';
    const uint32_t code = info ? exceptionCode(*info) : 0;
    size_t used = 0;
    if (code) {
      const char* name = exceptionName(code);
      used += static_cast<size_t>(name ? std::snprintf(message, sizeof message, "\r\nException code %08lX:%s.\r\n",
                                                       static_cast<unsigned long>(code), name)
                                       : std::snprintf(message, sizeof message, "\r\nException code %08lX.\r\n",
                                                       static_cast<unsigned long>(code)));
    }
    const uintptr_t address = info ? (info->instructionAddress ? info->instructionAddress : info->faultAddress) : 0;
    if (address) {
      used += static_cast<size_t>(std::snprintf(message + used, sizeof message - used,
                                                "\r\nException at address %08lX.\r\n",
                                                static_cast<unsigned long>(address)));
    }
    DumpJob job{fd, info, false};
    const bool survived = platform::runGuarded(writeDump, &job);
    ::close(fd);
    if (survived && job.ok) {
      std::snprintf(message + used, sizeof message - used, "Saved dump file to:\r\n%s.\r\n", state.dumpPath);
      result = 1;
    } else {
      ::unlink(state.dumpPath);
      std::snprintf(message + used, sizeof message - used, "No dump file saved.\r\n");
    }
  }
  if (state.programName[0])
    platform::reportEvent(state.programName, platform::EventType::Error, 0, state.eventId.load(), message);
  if (state.traceOnCrash.load() && info) {
    traceAlert("%s:TopLevel Exception(%08lX) at %08lX\n", state.programName[0] ? state.programName : "Application",
               static_cast<unsigned long>(exceptionCode(*info)),
               static_cast<unsigned long>(info->instructionAddress ? info->instructionAddress : info->faultAddress));
  }
  return result;
}

std::string FormatMemoryLine(std::span<const uint8_t> bytes) {
  std::string line;
  char hex[4];
  for (uint8_t b : bytes) {
    std::snprintf(hex, sizeof hex, "%02X ", b);
    line += hex;
  }
  line += "  ";
  for (uint8_t b : bytes) line += (b >= 32 && b <= 125) ? static_cast<char>(b) : '.';
  return line + "\r\n";
}

void CCrashHandler::DumpMemoryBlock(const void* address, uint32_t size) {
  if (!address && size) return;
  state.blockCount.fetch_add(1);
  TraceSendAttribute(0);
  TracePrintf("\r\nBlock[%08lX] %ld bytes\r\n", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(address)),
              static_cast<long>(size));
  const auto* bytes = static_cast<const uint8_t*>(address);
  for (uint32_t offset = 0; offset < size; offset += 16)
    TraceSendText(FormatMemoryLine({bytes + offset, std::min<uint32_t>(16, size - offset)}).c_str());
}

void CCrashHandler::ResetBlockCount() { state.blockCount.store(0); }

void CCrashHandler::TraceBlockCount() {
  TraceSendAttribute(0);
  TracePrintf("\r\n%ld Blocks\r\n", static_cast<long>(state.blockCount.load()));
}
