#include "foundation/crit_sect_guard.h"

#include <errno.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

uint32_t currentThreadId() {
  thread_local const uint32_t id = static_cast<uint32_t>(::syscall(SYS_gettid));
  return id;
}

CCriticalSection::CCriticalSection() {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  // Robust: when the holder ends, the next locker gets EOWNERDEAD and owns the mutex, so a
  // crashed worker thread cannot leave the section closed for good.
  pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
  pthread_mutex_init(&mutex_, &attr);
  pthread_mutexattr_destroy(&attr);
}

CCriticalSection::~CCriticalSection() { pthread_mutex_destroy(&mutex_); }

bool CCriticalSection::Lock(uint32_t timeoutMs) {
  int rc;
  if (timeoutMs == INFINITE) {
    rc = pthread_mutex_lock(&mutex_);
  } else {
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += timeoutMs / 1000;
    deadline.tv_nsec += static_cast<long>(timeoutMs % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_sec += 1;
      deadline.tv_nsec -= 1000000000L;
    }
    rc = pthread_mutex_clocklock(&mutex_, CLOCK_MONOTONIC, &deadline);
  }
  const uint32_t me = currentThreadId();
  if (rc == EOWNERDEAD) {
    // The previous holder ended inside the section; whatever count it had died with it.
    pthread_mutex_consistent(&mutex_);
    count_.store(1, std::memory_order_release);
    owner_.store(me, std::memory_order_release);
    return true;
  }
  if (rc != 0) return false;
  // Only the holder changes the count, with the mutex held: no atomic read-modify-write needed.
  count_.store(count_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
  owner_.store(me, std::memory_order_release);
  return true;
}

bool CCriticalSection::Unlock() {
  if (owner_.load(std::memory_order_acquire) != currentThreadId()) return false;
  const int32_t left = count_.load(std::memory_order_relaxed) - 1;
  count_.store(left, std::memory_order_release);
  if (left == 0) owner_.store(0, std::memory_order_release);
  pthread_mutex_unlock(&mutex_);
  return true;
}

bool CCriticalSection::leaveOrphaned(uint32_t deadOwner) {
  if (deadOwner == 0 || owner() != deadOwner || recursionCount() < 1) return false;
  // Only the kernel knows for sure whether the holder ended: a try-lock of the robust mutex
  // succeeds with EOWNERDEAD then, and fails with EBUSY while the holder lives.
  const int rc = pthread_mutex_trylock(&mutex_);
  if (rc == EOWNERDEAD) {
    pthread_mutex_consistent(&mutex_);
    count_.store(0, std::memory_order_release);
    owner_.store(0, std::memory_order_release);
    pthread_mutex_unlock(&mutex_);
    return true;
  }
  if (rc == 0) pthread_mutex_unlock(&mutex_);  // free after all, or the caller's own: untouched
  return false;
}

uint32_t GetCritSectOwner(const CCriticalSection* section) { return section ? section->owner() : 0; }

void LeaveOrphanedCritSect(CCriticalSection* section, uint32_t deadOwner) {
  if (section) section->leaveOrphaned(deadOwner);
}

CCritSectGuard::CCritSectGuard(CCriticalSection* section, bool lockNow) : section(section) {
  if (lockNow) Lock(CCriticalSection::INFINITE);
}

bool CCritSectGuard::Lock(uint32_t timeoutMs) {
  if (ownerThread != 0) return true;
  if (!section || !section->Lock(timeoutMs)) return false;
  ownerThread = currentThreadId();
  return true;
}

void CCritSectGuard::Unlock() {
  if (ownerThread == 0 || !section) return;
  if (section->owner() != currentThreadId() || section->recursionCount() < 1) return;
  if (section->Unlock()) ownerThread = 0;
}
