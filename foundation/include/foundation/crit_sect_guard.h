// The scoped lock that every shared structure takes, over a critical section that survives the
// death of its owner: a section left held by a thread that ended is taken over by the next thread
// that locks it, instead of blocking everybody for the rest of the run.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

// A recursive critical section on a robust mutex. It keeps its owner's thread id and recursion
// count, so that a guard can ask who holds it. Shared by the threads that use the structure it
// protects; built and destroyed by that structure's owner.
class CCriticalSection {
 public:
  CCriticalSection();
  ~CCriticalSection();
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  static constexpr uint32_t INFINITE = 0xFFFFFFFF;

  // Enters the section, again if the caller already holds it. A section whose owner ended while
  // holding it is taken over with a recursion count of 1. With a finite time-out, false when the
  // section did not become free in time.
  bool Lock(uint32_t timeoutMs = INFINITE);
  // Leaves the section once; false (and nothing happens) when the caller does not hold it.
  bool Unlock();
  // Frees the section on behalf of deadOwner when that thread ended while holding it. Nothing
  // happens while the holder is alive or is somebody else: true only when it was freed.
  bool leaveOrphaned(uint32_t deadOwner);

  // Thread id of the holder, 0 when free (may name a thread that has ended).
  uint32_t owner() const { return owner_.load(std::memory_order_acquire); }
  // How often the holder has entered; meaningful to the holder only.
  int32_t recursionCount() const { return count_.load(std::memory_order_acquire); }

 private:
  pthread_mutex_t mutex_;
  std::atomic<uint32_t> owner_{0};
  std::atomic<int32_t> count_{0};
};

// The calling thread's id as the kernel numbers it (never 0).
uint32_t currentThreadId();

// The thread id that holds the section, 0 when it is free or no section is given.
uint32_t GetCritSectOwner(const CCriticalSection* section);

// Leaves the section once for deadOwner when it still holds it and has ended; a living holder
// keeps it, so that no two threads are ever inside together. Lock does the same by itself.
void LeaveOrphanedCritSect(CCriticalSection* section, uint32_t deadOwner);

// A lock on a section for one scope of one thread. Unlocks in its destructor what it locked.
class CCritSectGuard {
 public:
  CCritSectGuard(CCriticalSection* section, bool lockNow);
  ~CCritSectGuard() { Unlock(); }
  CCritSectGuard(const CCritSectGuard&) = delete;
  CCritSectGuard& operator=(const CCritSectGuard&) = delete;

  // Takes the section unless this guard already holds it (then true without entering again).
  // With a finite time-out, false when the section stayed held by another thread that long.
  bool Lock(uint32_t timeoutMs);
  // Leaves the section once if this guard holds it and the caller is its holder; otherwise
  // nothing happens and the guard keeps what it had.
  void Unlock();
  // True when any thread holds the section.
  bool IsOwned() const { return GetCritSectOwner(section) != 0; }

  // The thread for which this guard holds the section; 0 while it holds nothing.
  uint32_t holderThread() const { return ownerThread; }

 private:
  CCriticalSection* section;
  uint32_t ownerThread = 0;
};
