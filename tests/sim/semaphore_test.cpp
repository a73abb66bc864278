// The simulated platform's System V semaphore set: one per process, keyed
// by the process id, removed with the process's last platform; a set that a
// process left behind when it died is removed by the next process that
// makes its own.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include "platform/sim/platform.h"

using qor::sim::Platform;

namespace {

// The key of a process's set, written out: the simulation's prefix 0x5A and
// the pid in the low 24 bits.
key_t key_of(pid_t pid) { return key_t(0x5A000000 | pid); }

bool set_exists(key_t key) { return ::semget(key, 0, 0) >= 0; }

TEST(SimSemaphores, OneSetPerProcessKeyedByItsPidGoneWithTheLastPlatform) {
  const key_t mine = key_of(::getpid());
  ASSERT_FALSE(set_exists(mine));
  {
    Platform a;
    EXPECT_EQ(::semget(mine, 0, 0), a.semaphore_set());
    {
      Platform b(qor::sim::Options{}, false);
      EXPECT_EQ(b.semaphore_set(), a.semaphore_set());
    }
    EXPECT_TRUE(set_exists(mine));
  }
  EXPECT_FALSE(set_exists(mine));
  EXPECT_EQ(errno, ENOENT);
}

TEST(SimSemaphores, SetOfAProcessThatDiedIsRemovedByTheNextPlatform) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Platform p;
    ::_exit(p.semaphore_set() >= 0 ? 0 : 1); // no clean-up: the set stays behind
  }
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st));
  ASSERT_EQ(WEXITSTATUS(st), 0);
  // Other processes of a sharded run sweep dead processes' sets too: where
  // one was quicker, leave a set under the dead child's key again.
  if (!set_exists(key_of(child))) {
    ASSERT_GE(::semget(key_of(child), 1, IPC_CREAT | 0600), 0);
  }
  ASSERT_TRUE(set_exists(key_of(child)));
  Platform next;
  EXPECT_FALSE(set_exists(key_of(child)));
  EXPECT_EQ(errno, ENOENT);
}

TEST(SimSemaphores, SetIsRemovedAtExitEvenWithAPlatformLeftStanding) {
  std::fflush(nullptr);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    Platform* kept = std::make_unique<Platform>().release(); // never destroyed
    std::exit(kept->semaphore_set() >= 0 && set_exists(key_of(::getpid())) ? 0 : 1);
  }
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 0);
  EXPECT_FALSE(set_exists(key_of(child)));
}

TEST(SimSemaphores, SetsOfLiveProcessesAndOtherKeysStay) {
  const int other = ::semget(IPC_PRIVATE, 1, IPC_CREAT | 0600);
  ASSERT_GE(other, 0);
  int go[2], ready[2];
  ASSERT_EQ(::pipe(go), 0);
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int rc = 0;
    {
      Platform p;
      char c = 'R';
      if (::write(ready[1], &c, 1) != 1) rc = 1;
      if (::read(go[0], &c, 1) != 1) rc = 2;
    } // the platform removes its set
    ::_exit(rc);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  EXPECT_TRUE(set_exists(key_of(child)));
  {
    Platform mine;
    EXPECT_TRUE(set_exists(key_of(child)));   // its process runs
    EXPECT_GE(::semctl(other, 0, GETVAL), 0); // not one of the simulation's keys
  }
  ASSERT_EQ(::write(go[1], "G", 1), 1);
  int st = 0;
  ASSERT_EQ(::waitpid(child, &st, 0), child);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  EXPECT_FALSE(set_exists(key_of(child)));
  ::semctl(other, 0, IPC_RMID);
  for (int fd : {go[0], go[1], ready[0], ready[1]}) ::close(fd);
}

TEST(SimSemaphores, SetLeftUnderThisProcesssPidIsReplaced) {
  const key_t mine = key_of(::getpid());
  const int stale = ::semget(mine, 3, IPC_CREAT | IPC_EXCL | 0600);
  ASSERT_GE(stale, 0);
  ASSERT_EQ(::semctl(stale, 0, SETVAL, 5), 0);
  {
    Platform p;
    EXPECT_NE(p.semaphore_set(), stale);
    EXPECT_EQ(::semctl(stale, 0, GETVAL), -1);             // removed
    EXPECT_EQ(::semctl(p.semaphore_set(), 15, GETVAL), 0); // a fresh set of 16
  }
  EXPECT_FALSE(set_exists(mine));
}

} // namespace
