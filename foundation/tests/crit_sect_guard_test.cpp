/*
 * Tests a guard over a re-entrant lock that records its owning thread id and recursion count. A
 * guard built with true enters the section at once. Its own Lock and Unlock change the count only
 * through that guard and only on the thread that holds it. Other cases cover taking over or
 * freeing a section whose holder thread ended while inside it, finite time-outs, and mutual
 * exclusion under load.
 */
#include "foundation/crit_sect_guard.h"

#include <gtest/gtest.h>

#include <thread>

namespace {

// The inner guard raises the count to 2; its Unlock drops it to 1 and clears its holder, so its
// destructor leaves nothing more and the outer guard still owns the section.
TEST(CCritSectGuard, SecondGuardOnSameThreadEntersAgainAndLeavesOnce) {
  CCriticalSection section;
  CCritSectGuard outer(&section, true);
  {
    CCritSectGuard inner(&section, true);
    EXPECT_EQ(section.recursionCount(), 2);
    inner.Unlock();
    EXPECT_EQ(section.recursionCount(), 1);
    EXPECT_EQ(inner.holderThread(), 0u);
  }
  EXPECT_TRUE(outer.IsOwned());
  EXPECT_EQ(GetCritSectOwner(&section), currentThreadId());
  outer.Unlock();
  EXPECT_FALSE(outer.IsOwned());
}

// Lock on a guard that already holds returns true without entering again; a second Unlock on the
// released guard changes nothing.
TEST(CCritSectGuard, LockOnHoldingGuardDoesNotEnterAgain) {
  CCriticalSection section;
  CCritSectGuard guard(&section, true);
  EXPECT_TRUE(guard.Lock(CCriticalSection::INFINITE));
  EXPECT_EQ(section.recursionCount(), 1);
  guard.Unlock();
  EXPECT_EQ(GetCritSectOwner(&section), 0u);
  guard.Unlock();  // nothing left to leave
  EXPECT_EQ(section.recursionCount(), 0);
}

TEST(CCritSectGuard, TakesOverSectionOfThreadThatEndedHoldingIt) {
#if defined(__SANITIZE_THREAD__)
  // ThreadSanitizer knows no robust mutexes: the section taken over reads to it as unlocked by a
  // thread that never locked it.
  GTEST_SKIP() << "a robust mutex taken over from an ended thread is beyond ThreadSanitizer";
#endif
  // The thread entered twice and ended without leaving. Taking it over resets the recursion count
  // to 1 for the new holder instead of inheriting 2.
  CCriticalSection section;
  uint32_t deadThread = 0;
  // deadThread is written inside the thread and read only after join(), which orders the write
  // before the read.
  std::thread([&] {
    section.Lock();
    section.Lock();  // ends twice inside
    deadThread = currentThreadId();
  }).join();
  EXPECT_EQ(GetCritSectOwner(&section), deadThread);

  CCritSectGuard guard(&section, true);
  EXPECT_EQ(guard.holderThread(), currentThreadId());
  EXPECT_EQ(GetCritSectOwner(&section), currentThreadId());
  EXPECT_EQ(section.recursionCount(), 1);
  guard.Unlock();
  EXPECT_EQ(GetCritSectOwner(&section), 0u);
  // Usable by others again afterwards.
  bool taken = false;
  // Lock(1) from yet another thread succeeding shows that the section taken over was released
  // properly and not left marked as held.
  std::thread([&] { taken = section.Lock(1); section.Unlock(); }).join();
  EXPECT_TRUE(taken);
}

// The section is freed only when the id given is its current owner and that thread has ended. A
// wrong id, a living holder (even the caller itself) and a null section all leave things as they
// are.
TEST(LeaveOrphanedCritSect, FreesOnlyASectionWhoseHolderEnded) {
  CCriticalSection section;
  uint32_t deadThread = 0;
  std::thread([&] {
    section.Lock();
    deadThread = currentThreadId();
  }).join();
  LeaveOrphanedCritSect(&section, deadThread + 1);  // somebody else: untouched
  EXPECT_EQ(GetCritSectOwner(&section), deadThread);
  LeaveOrphanedCritSect(&section, deadThread);
  EXPECT_EQ(GetCritSectOwner(&section), 0u);
  EXPECT_EQ(section.recursionCount(), 0);

  // A living holder keeps its section, whatever id the caller names.
  CCritSectGuard holder(&section, true);
  std::thread([&] { LeaveOrphanedCritSect(&section, GetCritSectOwner(&section)); }).join();
  EXPECT_EQ(GetCritSectOwner(&section), currentThreadId());
  EXPECT_EQ(section.recursionCount(), 1);
  LeaveOrphanedCritSect(&section, currentThreadId());  // the holder itself is no dead owner
  EXPECT_EQ(section.recursionCount(), 1);
  LeaveOrphanedCritSect(nullptr, 1);
}

// Only the thread that holds through the guard may release it, so an Unlock from a foreign thread
// leaves both the guard and the section untouched.
TEST(CCritSectGuard, UnlockFromOtherThreadDoesNothing) {
  CCriticalSection section;
  CCritSectGuard guard(&section, true);
  std::thread([&] { guard.Unlock(); }).join();
  EXPECT_EQ(guard.holderThread(), currentThreadId());
  EXPECT_EQ(GetCritSectOwner(&section), currentThreadId());
}

// A guard built with false does not enter. Its Lock(1) waits briefly and returns false while
// another thread holds, and a guard over a null section cannot lock at all.
TEST(CCritSectGuard, FiniteTimeOutFailsWhileAnotherThreadHolds) {
  CCriticalSection section;
  CCritSectGuard holder(&section, true);
  bool got = true;
  std::thread([&] {
    CCritSectGuard guard(&section, false);
    got = guard.Lock(1);
    EXPECT_EQ(guard.holderThread(), 0u);
  }).join();
  EXPECT_FALSE(got);
  EXPECT_FALSE(CCritSectGuard(nullptr, false).Lock(1));
}

// Three threads each add 20000 under a fresh guard per step, so any lost update would leave the
// total below 60000.
TEST(CCritSectGuard, SerialisesThreads) {
  CCriticalSection section;
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 20000; ++i) {
      CCritSectGuard guard(&section, true);
      ++counter;
    }
  };
  std::thread a(work), b(work), c(work);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(counter, 60000);
}

}  // namespace
