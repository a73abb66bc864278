// The cross-process card lock on real System V semaphores (the simulated
// platform's private set): recursion, threads, processes, dead holders.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "os/backend.h"
#include "platform/sim/platform.h"
#include "qub.h"
#include "support/capture.h"
#include "support/counting_backend.h"
#include "support/forwarding_backend.h"
#include "support/opened_card.h"

using qor::sim::CardDesc;
using qor::sim::Platform;

namespace {

// Forwards to the platform and counts the semaphore calls.
using CountingSeam = qor::test::CountingBackend;

class Lock : public testing::Test {
protected:
  void SetUp() override {
    ASSERT_TRUE(rig.handle);
    ASSERT_TRUE(second);
  }
  int value(int n) { return ::semctl(sim.semaphore_set(), n, GETVAL); }
  int waiting_for_zero(int n) { return ::semctl(sim.semaphore_set(), n, GETZCNT); }
  // Spins until a thread or process waits on semaphore n.
  void until_waiting(int n) {
    while (waiting_for_zero(n) == 0) std::this_thread::yield();
  }
  uint64_t now() { return sim.virtual_clock().now_us(); }

  // Cards 0, 11 and 12, and two handles on card 0.
  qor::test::OpenedCard rig{{{0, CardDesc::of_type(5)}, {11, CardDesc::of_type(5)}, {12, CardDesc::of_type(5)}}};
  Platform& sim = rig.sim;
  QUBSTRUCT& h = rig.h;
  qor::test::Handle second = qor::test::open_card(sim);
  QUBSTRUCT& h2 = *second;
};

TEST_F(Lock, RecursionTakesTheSemaphoreOnce) {
  CountingSeam counting(sim);
  qor::test::Handle c = qor::test::open_card(sim, {.through = &counting});
  ASSERT_TRUE(c);
  QUBSTRUCT& hc = *c;
  counting.semops = 0;
  EXPECT_EQ(qub_lock(&hc, 3), 1);
  EXPECT_EQ(value(0), 32767);
  EXPECT_EQ(qub_lock(&hc, 3), 2);
  EXPECT_EQ(qub_lock(&hc, 4), 1);
  EXPECT_EQ(value(0), 32767);
  EXPECT_EQ(qub_lock(&hc, 4), 0);
  EXPECT_EQ(value(0), 0);
  EXPECT_EQ(counting.semops.load(), 2);
  EXPECT_EQ(qub_lock(&hc, 5), 0);
}

TEST_F(Lock, NolockNeverTouchesTheSet) {
  // Neither the open nor any lock call of a NOLOCK handle.
  CountingSeam counting(sim);
  qor::test::Handle c = qor::test::open_card(sim, {.items = "IOM=TEST,NOLOCK=1", .through = &counting});
  ASSERT_TRUE(c);
  QUBSTRUCT& hc = *c;
  EXPECT_TRUE(hc.flags & QUBF_NOLOCK);
  for (int mode : {1, 2, 3, 3, 4, 5, 6}) EXPECT_EQ(qub_lock(&hc, mode), 0);
  EXPECT_EQ(qub_relock(&hc, 5), 0);
  EXPECT_EQ(counting.sem_calls.load(), 0);
  EXPECT_EQ(hc.lcount, 0);
}

TEST_F(Lock, BadModeChangesNothing) {
  qub_lock(&h, 3);
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_lock(&h, 7), 1);
  EXPECT_EQ(out_cap.text(), "Bad lock mode 7\n");
  EXPECT_EQ(value(0), 32767);
  qub_lock(&h, 4);
}

TEST_F(Lock, UnlockWithoutALockIsReportedAndIgnored) {
  ASSERT_EQ(qub_lock(&h2, 3), 1);
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_lock(&h, 4), 0);
  std::string out = out_cap.text();
  EXPECT_NE(out.find("without holding its lock"), std::string::npos) << out;
  EXPECT_EQ(h.lcount, 0);
  EXPECT_EQ(value(0), 32767); // the other handle still holds the card
  EXPECT_EQ(qub_lock(&h2, 4), 0);
  EXPECT_EQ(value(0), 0);
}

TEST_F(Lock, RelockLetsOthersInOnlyAtCountOne) {
  CountingSeam counting(sim);
  qor::test::Handle c = qor::test::open_card(sim, {.through = &counting});
  ASSERT_TRUE(c);
  QUBSTRUCT& hc = *c;
  qub_lock(&hc, 3);
  qub_lock(&hc, 3);
  int before = counting.semops;
  uint64_t t0 = now();
  EXPECT_EQ(qub_relock(&hc, 5), 0);
  EXPECT_GE(now() - t0, 5000u);
  EXPECT_EQ(counting.semops - before, 0);
  EXPECT_EQ(hc.lcount, 2);
  qub_lock(&hc, 4);
  EXPECT_EQ(qub_relock(&hc, 0), 0);
  EXPECT_EQ(counting.semops - before, 2);
  EXPECT_EQ(hc.lcount, 1);
  EXPECT_EQ(value(0), 32767);
  qub_lock(&hc, 4);
}

TEST_F(Lock, ThreadsOfOneHandleExcludeEachOther) {
  ASSERT_EQ(qub_lock(&h, 3), 1);
  std::atomic<bool> got{false};
  std::thread other([&] {
    EXPECT_EQ(qub_lock(&h, 3), 1); // not the owner: waits like a foreign process
    got = true;
    EXPECT_EQ(qub_lock(&h, 4), 0);
  });
  until_waiting(0);
  EXPECT_FALSE(got);
  EXPECT_EQ(qub_lock(&h, 4), 0);
  other.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(value(0), 0);
}

TEST_F(Lock, TwoHandlesOfOneCardExcludeEachOther) {
  ASSERT_EQ(qub_lock(&h, 3), 1);
  std::atomic<bool> got{false};
  std::thread other([&] {
    EXPECT_EQ(qub_lock(&h2, 3), 1);
    got = true;
  });
  until_waiting(0);
  EXPECT_FALSE(got);
  EXPECT_EQ(qub_lock(&h2, 5), 1);
  qub_lock(&h, 4);
  other.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(value(0), 32767);
  EXPECT_EQ(qub_lock(&h2, 4), 0);
}

// A child process that takes card 0 (or the raw semaphore n without undo),
// reports 'L', and waits for one byte before it lets go or dies.
struct Child {
  pid_t pid = -1;
  int to_child = -1, from_child = -1;
  void release() {
    char c = 'U';
    ASSERT_EQ(::write(to_child, &c, 1), 1);
  }
  int wait() {
    int st = 0;
    ::waitpid(pid, &st, 0);
    ::close(to_child);
    ::close(from_child);
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
};

enum class Hold { Lock, RawNoUndo, Xlock };

Child hold_in_child(QUBSTRUCT& h, Hold how, bool unlock_after, int sem = 0) {
  int down[2], up[2];
  if (::pipe(down) != 0 || ::pipe(up) != 0) return {};
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(down[1]);
    ::close(up[0]);
    int rc = 0;
    if (how == Hold::Lock) {
      rc = qub_lock(&h, 3) == 1 ? 0 : 1;
    } else if (how == Hold::Xlock) {
      rc = qub_xlock(1) == 0 ? 0 : 1;
    } else {
      sembuf op{static_cast<unsigned short>(sem), 32767, 0};
      rc = qor::os::backend().semop(qor::os::backend().semget(14), &op, 1) == 0 ? 0 : 1;
    }
    char c = 'L';
    if (::write(up[1], &c, 1) != 1) rc = 2;
    if (::read(down[0], &c, 1) != 1) rc = 3;
    if (unlock_after && how == Hold::Lock && qub_lock(&h, 4) != 0) rc = 4;
    if (unlock_after && how == Hold::Xlock && qub_xlock(-1) != 0) rc = 4;
    ::_exit(rc);
  }
  ::close(down[0]);
  ::close(up[1]);
  Child c{pid, down[1], up[0]};
  char got = 0;
  if (::read(c.from_child, &got, 1) != 1 || got != 'L') c.pid = -1;
  return c;
}

TEST_F(Lock, ProcessesExcludeEachOtherAndQueryShowsAForeignHolder) {
  Child child = hold_in_child(h, Hold::Lock, true);
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(qub_lock(&h2, 5), 1);
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_lock(&h2, 6), -2); // a running holder is not cleared
  std::string out = out_cap.text();
  EXPECT_NE(out.find("held by running process " + std::to_string(child.pid)), std::string::npos) << out;
  EXPECT_EQ(value(0), 32767);
  std::atomic<bool> got{false};
  std::thread waiter([&] {
    EXPECT_EQ(qub_lock(&h2, 3), 1);
    got = true;
  });
  until_waiting(0);
  EXPECT_FALSE(got);
  child.release();
  waiter.join();
  EXPECT_TRUE(got);
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(qub_lock(&h2, 4), 0);
  EXPECT_EQ(value(0), 0);
}

TEST_F(Lock, AHolderThatDiesIsNotFatal) {
  Child child = hold_in_child(h, Hold::Lock, false);
  ASSERT_GT(child.pid, 0);
  EXPECT_EQ(qub_lock(&h2, 5), 1);
  child.release();
  EXPECT_EQ(child.wait(), 0); // died holding the card
  EXPECT_EQ(qub_lock(&h2, 5), 0);
  EXPECT_EQ(qub_lock(&h2, 3), 1);
  EXPECT_EQ(qub_lock(&h2, 4), 0);
}

TEST_F(Lock, ForceClearOnlyWhenTheHolderIsGone) {
  Child child = hold_in_child(h, Hold::RawNoUndo, false); // as a process without undo would
  ASSERT_GT(child.pid, 0);
  child.release();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(qub_lock(&h2, 5), 1); // left held by a dead process
  EXPECT_EQ(qub_lock(&h2, 6), 0);
  EXPECT_EQ(qub_lock(&h2, 5), 0);
  EXPECT_EQ(qub_lock(&h2, 3), 1);
  EXPECT_EQ(qub_lock(&h2, 4), 0);
}

// Forwards to the platform; once armed, the second look at a semaphore's
// value first lets `holder` give the card lock back: with TIMEOUT=0 the
// activity check polls once and then looks at who holds it, so the lock is
// given back between the two.
class GiveBackBetweenLooks : public qor::test::ForwardingBackend {
public:
  using ForwardingBackend::ForwardingBackend;
  int semctl(int id, int num, int cmd, int arg) override {
    if (holder && cmd == GETVAL && ++looks == 2) qub_lock(holder, 4);
    return s_.semctl(id, num, cmd, arg);
  }
  QUBSTRUCT* holder = nullptr;
  int looks = 0;
};

// A lock given back between the activity check's last poll and its look at
// the holder is free: nothing to clear and nothing to report.
TEST_F(Lock, ActivityCheckClearsNoLockGivenBackMeanwhile) {
  GiveBackBetweenLooks seam(sim);
  qor::test::Handle checker = qor::test::open_card(sim, {.items = "IOM=TEST,TIMEOUT=0", .through = &seam});
  ASSERT_TRUE(checker);
  ASSERT_EQ(qub_lock(&h, 3), 1);
  seam.holder = &h;
  std::string said;
  {
    qor::test::Capture out;
    qub_active(checker.get(), 1);
    said = out.text();
  }
  EXPECT_EQ(seam.looks, 3); // the poll, the look, the poll that finds it free
  EXPECT_EQ(said.find("Resetting uncleared semaphore lock"), std::string::npos) << said;
  EXPECT_EQ(value(0), 0);
  EXPECT_EQ(h.lcount, 0);
}

// Forwards to the platform; once armed, `holder` takes the card lock back
// before each of the activity check's polls and gives it back before each
// look at who holds it, `rounds` times, as another thread that takes and
// gives back the lock quickly does; each poll's virtual time is kept.
class TakeAndGiveBack : public qor::test::ForwardingBackend {
public:
  TakeAndGiveBack(qor::os::Backend& inner, qor::sim::Platform& sim) : ForwardingBackend(inner), sim_(sim) {}
  int semctl(int id, int num, int cmd, int arg) override {
    if (holder && cmd == GETVAL) {
      const bool poll = ++looks % 2 == 1; // the poll, then the look at the holder
      if (poll) {
        polls.push_back(sim_.virtual_clock().now_us());
        if (looks > 1 && int(polls.size()) <= rounds) qub_lock(holder, 3);
      } else {
        qub_lock(holder, 4);
      }
    }
    return s_.semctl(id, num, cmd, arg);
  }
  QUBSTRUCT* holder = nullptr;
  int looks = 0, rounds = 0;
  std::vector<uint64_t> polls;

private:
  qor::sim::Platform& sim_;
};

// After its budget the activity check still pauses 10 ms between two polls
// when each look at the holder finds the lock given back meanwhile: it does
// not spin while another thread takes and gives back the lock quickly.
TEST_F(Lock, ActivityCheckPausesBetweenPollsAfterItsBudget) {
  TakeAndGiveBack seam(sim, sim);
  qor::test::Handle checker = qor::test::open_card(sim, {.items = "IOM=TEST,TIMEOUT=0", .through = &seam});
  ASSERT_TRUE(checker);
  ASSERT_EQ(qub_lock(&h, 3), 1);
  seam.holder = &h;
  seam.rounds = 5;
  {
    qor::test::Capture quiet;
    qub_active(checker.get(), 1);
  }
  seam.holder = nullptr;
  // Five polls find the lock held again, the sixth finds it free.
  ASSERT_EQ(seam.polls.size(), 6u);
  for (size_t i = 1; i < seam.polls.size(); ++i)
    EXPECT_GE(seam.polls[i] - seam.polls[i - 1], 10000u) << "between polls " << i << " and " << i + 1;
  EXPECT_EQ(value(0), 0);
  EXPECT_EQ(h.lcount, 0);
}

// The boot's activity check on a card whose lock another thread of this
// process holds waits for that thread on the semaphore from its first look:
// the card's time stands still while it waits. (Its polls of 10 ms each
// moved the virtual clock by its whole budget, 2 s, while the holder was
// merely off the processor, and a channel the holder read ran on without
// its reader.)
TEST_F(Lock, ActivityCheckWaitsForAnotherThreadWithoutMovingTheClock) {
  ASSERT_LT(h2.timeout, 0); // the budget of 200 polls
  ASSERT_EQ(qub_lock(&h, 3), 1);
  const uint64_t t0 = now();
  int active = 0;
  std::string said;
  std::thread checker([&] {
    qor::test::Capture out;
    active = qub_active(&h2, 1);
    said = out.text();
  });
  until_waiting(0);
  EXPECT_LT(now() - t0, 10000u);
  EXPECT_EQ(qub_lock(&h, 4), 0);
  checker.join();
  EXPECT_NE(active, -2);
  EXPECT_EQ(said.find("Resetting uncleared semaphore lock"), std::string::npos) << said;
  EXPECT_EQ(value(0), 0);
  EXPECT_EQ(h2.lcount, 0);
}

TEST_F(Lock, CardsElevenAndTwelveHaveLocksOfTheirOwn) {
  qor::test::Handle a = qor::test::open_card(sim, {.devno = 11}), b = qor::test::open_card(sim, {.devno = 12});
  ASSERT_TRUE(a);
  ASSERT_TRUE(b);
  uint64_t t0 = now();
  EXPECT_EQ(qub_lock(a.get(), 3), 1);
  EXPECT_EQ(qub_lock(b.get(), 3), 1);
  EXPECT_EQ(qub_xlock(1), 0);
  EXPECT_LT(now() - t0, 10000u); // nobody waited for anybody
  EXPECT_EQ(value(11), 32767);
  EXPECT_EQ(value(12), 32767);
  EXPECT_EQ(value(13), 32767);
  EXPECT_EQ(qub_xlock(-1), 0);
  EXPECT_EQ(value(13), 0);
  EXPECT_EQ(value(11), 32767);
  qub_lock(a.get(), 4);
  qub_lock(b.get(), 4);
  a->devno = 13;
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_lock(a.get(), 3), -1);
  EXPECT_EQ(out_cap.text(), "QOR card #13 has no card lock\n");
  a->devno = 11;
}

// Two threads of one process open cards 11 and 12 at the same moment (two
// primitives of one runner do): both opens succeed, and under the thread
// sanitizer nothing the opens share is written by both (the bit-reverse
// table every open checks was once rewritten by each).
TEST_F(Lock, TwoThreadsOpenCardsAtOnce) {
  const std::string cfg[2] = {qor::test::open_config(sim, {.devno = 11}), qor::test::open_config(sim, {.devno = 12})};
  std::unique_ptr<QUBSTRUCT> opened[2] = {std::make_unique<QUBSTRUCT>(), std::make_unique<QUBSTRUCT>()};
  int result[2] = {0, 0};
  std::atomic<int> ready{0};
  {
    qor::test::Capture out;
    std::vector<std::thread> openers;
    for (int i = 0; i < 2; ++i)
      openers.emplace_back([&, i] {
        ready.fetch_add(1);
        while (ready.load() < 2) std::this_thread::yield();
        result[i] = qub_open(opened[i].get(), cfg[i].c_str(), nullptr, 0);
      });
    for (std::thread& t : openers) t.join();
    EXPECT_EQ(result[0], 1) << out.text();
    EXPECT_EQ(result[1], 1) << out.text();
  }
  EXPECT_EQ(opened[0]->devno, 11);
  EXPECT_EQ(opened[1]->devno, 12);
  for (int i = 0; i < 2; ++i)
    if (result[i] == 1) qub_close(opened[i].get());
}

TEST_F(Lock, ConverterLockOfADeadProcessIsClearedAfterTenSeconds) {
  Child child = hold_in_child(h, Hold::RawNoUndo, false, 13);
  ASSERT_GT(child.pid, 0);
  child.release();
  EXPECT_EQ(child.wait(), 0);
  qor::test::Capture out_cap;
  uint64_t t0 = now();
  EXPECT_EQ(qub_xlock(1), 0);
  EXPECT_GE(now() - t0, 9990000u);
  EXPECT_EQ(out_cap.text(), "xLock cleared prior to exclusive lock attempt\n");
  EXPECT_EQ(value(13), 32767);
  EXPECT_EQ(qub_xlock(-1), 0);
}

TEST_F(Lock, ConverterLockOfARunningProcessIsNotBroken) {
  Child child = hold_in_child(h, Hold::Xlock, true);
  ASSERT_GT(child.pid, 0);
  qor::test::Capture out_cap;
  uint64_t t0 = now();
  EXPECT_EQ(qub_xlock(1), -1);
  EXPECT_GE(now() - t0, 9990000u);
  std::string out = out_cap.text();
  EXPECT_NE(out.find("converter busy"), std::string::npos) << out;
  EXPECT_EQ(value(13), 32767);
  child.release();
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(value(13), 0);
  qor::test::Capture out_cap2;
  EXPECT_EQ(qub_xlock(-1), 0); // nothing held: reported, not driven negative
  EXPECT_EQ(out_cap2.text(), "Lock cleared prior to exclusive lock release attempt\n");
  EXPECT_EQ(value(13), 0);
}

} // namespace
