// An alternate signal stack for every thread of the process. A stack overflow can only be
// handled on a stack of its own, and the kernel keeps that stack per thread: the thread that
// installs the handlers gets one at once, and every thread started later through
// pthread_create (std::thread, Qt and the libraries' own threads call it) gets one before its
// start routine runs, by the interposer at the end of this file.
#include <dlfcn.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>

#include "platform/crash.h"

namespace platform {
namespace {

// Room for the dump writer (formatting, backtrace) with some to spare; a guard page below it
// turns an overflow of the handler itself into a fault instead of silent damage.
constexpr std::size_t kSignalStackSize = 64 * 1024;

// The stack this thread was given, unmapped when the thread ends. Owned by its thread.
class ThreadSignalStack {
 public:
  ~ThreadSignalStack() {
    if (!memory_) return;
    stack_t off{};
    off.ss_flags = SS_DISABLE;
    ::sigaltstack(&off, nullptr);
    ::munmap(memory_, size_);
  }
  void install() {
    stack_t current{};
    if (::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0) return;  // has one
    const std::size_t page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
    const std::size_t size = kSignalStackSize + page;
    void* memory = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
    if (memory == MAP_FAILED) return;
    ::mprotect(memory, page, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(memory) + page;
    stack.ss_size = kSignalStackSize;
    if (::sigaltstack(&stack, nullptr) != 0) {
      ::munmap(memory, size);
      return;
    }
    memory_ = memory;
    size_ = size;
  }

 private:
  void* memory_ = nullptr;
  std::size_t size_ = 0;
};

struct StartRequest {
  void* (*start)(void*);
  void* arg;
};

void* startWithSignalStack(void* raw) {
  const StartRequest request = *static_cast<StartRequest*>(raw);
  delete static_cast<StartRequest*>(raw);
  ensureSignalStack();
  return request.start(request.arg);
}

using CreateFunction = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);

CreateFunction realCreate() {
  static std::atomic<CreateFunction> real{nullptr};
  CreateFunction found = real.load(std::memory_order_acquire);
  if (!found) {
    found = reinterpret_cast<CreateFunction>(::dlsym(RTLD_NEXT, "pthread_create"));
    real.store(found, std::memory_order_release);
  }
  return found;
}

}  // namespace

void ensureSignalStack() {
  thread_local ThreadSignalStack stack;
  stack.install();
}

bool hasSignalStack() {
  stack_t current{};
  return ::sigaltstack(nullptr, &current) == 0 && (current.ss_flags & SS_DISABLE) == 0 && current.ss_size > 0;
}

}  // namespace platform

// Takes the place of the C library's pthread_create in every program that links the crash
// handler: the new thread first gets its signal stack, then runs what it was started for.
extern "C" __attribute__((visibility("default"))) int pthread_create(pthread_t* thread, const pthread_attr_t* attr,
                                                                     void* (*start)(void*), void* arg) noexcept {
  const platform::CreateFunction real = platform::realCreate();
  if (!real) return EAGAIN;
  auto* request = new (std::nothrow) platform::StartRequest{start, arg};
  if (!request) return EAGAIN;
  const int result = real(thread, attr, platform::startWithSignalStack, request);
  if (result != 0) delete request;
  return result;
}
