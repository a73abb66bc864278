// Cross-process card lock: one System V semaphore per device number, held
// at 32767, recursive for the owner thread of a handle. Taken with SEM_UNDO
// so that the kernel releases the card of a process that dies holding it.
//
// The set has 14 members: semaphores 0-12 are the locks of cards 0-12 and
// semaphore 13 is the converter lock, so every device number qub_open
// accepts has a lock of its own.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <unistd.h>

#include "device/cardport.h"
#include "os/backend.h"
#include "os/clock.h"
#include "qub.h"

namespace {

constexpr int kMembers = 14;
constexpr int kConverter = 13;
constexpr short kHeld = 32767;

// The card lock's semaphore set on one backend.
struct SemSet {
  qor::os::Backend* b = nullptr;
  int id = -1;
};

// The set of a handle's backend (the default backend without a handle).
SemSet semset(const QUBSTRUCT* p) {
  qor::os::Backend& b = qor::os::backend(p);
  const int id = b.lock_set(kMembers);
  if (id < 0) std::perror("semget - IPC_CREAT");
  return {&b, id};
}

int32_t thread_id() {
  thread_local int32_t tid = int32_t(::gettid());
  return tid;
}

// The semaphore names only the process that holds it; a lock of another
// thread of this process is as live as one of another process. Per card:
// the thread of this process that holds it (0 none), and the threads of
// this process between taking it and giving it back (waiting included).
std::atomic<int32_t> holder_thread[kMembers];
std::atomic<int> inside[kMembers];


// True when the process that last changed the semaphore still runs.
bool holder_alive(const SemSet& s, int n, pid_t* holder) {
  int pid = s.b->semctl(s.id, n, GETPID, 0);
  if (holder) *holder = pid;
  if (pid <= 0) return false;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

int sem_value(const SemSet& s, int n) { return s.b->semctl(s.id, n, GETVAL, 0); }

// Who holds semaphore n, whose value v was just read: 0 free or gone (a
// lock that may be cleared: no holder runs, or this very thread holds it
// through another handle), else the process (> 0) or, negated, the thread
// of this process that runs on.
int32_t holder_of(const SemSet& s, int n, int v) {
  if (v <= 0) return 0;
  pid_t holder = 0;
  if (!holder_alive(s, n, &holder)) return 0;
  if (holder != ::getpid()) return holder;
  const int32_t t = holder_thread[n].load();
  if (t == thread_id()) return 0;
  return inside[n].load() > 0 ? -std::max(t, 1) : 0;
}

int32_t live_holder(const SemSet& s, int n) { return holder_of(s, n, sem_value(s, n)); }

// Takes semaphore n; the wait for zero blocks unless nowait.
int take(const SemSet& s, int n, bool nowait) {
  sembuf ops[2] = {{static_cast<unsigned short>(n), 0, short(nowait ? IPC_NOWAIT : 0)},
                   {static_cast<unsigned short>(n), kHeld, SEM_UNDO}};
  return s.b->semop(s.id, ops, 2);
}

// Gives semaphore n back without ever waiting: a semaphore that is no
// longer held (cleared meanwhile) fails with EAGAIN.
int give(const SemSet& s, int n) {
  sembuf op{static_cast<unsigned short>(n), short(-kHeld), short(SEM_UNDO | IPC_NOWAIT)};
  return s.b->semop(s.id, &op, 1);
}

} // namespace

extern "C" {

int qub_lock(QUBSTRUCT* p, int mode) {
  if (!p) return -1;
  if ((p->flags & QUBF_NOLOCK) || p->devno < 0) return 0;
  std::atomic_ref<int32_t> count(p->lcount);
  std::atomic_ref<int32_t> owner(p->lockowner);
  if (mode == 1 || mode == 2) {
    count.store(0);
    return 0;
  }
  if (mode < 3 || mode > 6) {
    std::printf("Bad lock mode %d\n", mode);
    std::fflush(stdout);
    return count.load();
  }
  if (p->devno > 12) {
    std::printf("QOR card #%d has no card lock\n", p->devno);
    std::fflush(stdout);
    return -1;
  }
  const int n = p->devno;
  if (mode == 3 && count.load() > 0 && owner.load() == thread_id()) return ++count;
  const SemSet id = semset(p);
  if (id.id < 0) return -1;
  switch (mode) {
  case 3:
    ++inside[n];
    while (take(id, n, false) != 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        qor::os::clock().sleep_us(10000);
        continue;
      }
      --inside[n];
      char text[96];
      std::snprintf(text, sizeof text, "semop - WRLCK failure semid=%d id=%d p=%p", id.id, n, static_cast<void*>(p));
      std::perror(text);
      return -1;
    }
    owner.store(thread_id());
    holder_thread[n].store(thread_id());
    return ++count;
  case 4: {
    if (count.load() <= 0) {
      std::printf("Unlock of QOR card #%d without holding its lock - ignored\n", n);
      std::fflush(stdout);
      return 0;
    }
    int32_t c = --count;
    if (c > 0) return c;
    int32_t mine = thread_id();
    holder_thread[n].compare_exchange_strong(mine, 0);
    int r = 0;
    while (give(id, n) != 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL || errno == EAGAIN) {
        std::printf("Lock cleared prior to exclusive lock release attempt\n");
        std::fflush(stdout);
        break;
      }
      std::perror("semop - WRUNLCK");
      r = -1;
      break;
    }
    --inside[n];
    return r;
  }
  case 5: {
    int v = sem_value(id, n);
    if (v < 0) {
      std::perror("semctl - IPC_QUERY");
      return -1;
    }
    return v != 0 ? 1 : 0;
  }
  default: { // 6: force-clear, only a lock whose holder is gone
    // Another thread of this process that holds it runs on and gives it
    // back; only a lock of this very thread (another handle) is cleared.
    if (const int32_t holder = live_holder(id, n)) {
      if (holder > 0) std::printf("QOR card #%d lock is held by running process %d - not cleared\n", n, holder);
      else std::printf("QOR card #%d lock is held by running thread %d - not cleared\n", n, -holder);
      std::fflush(stdout);
      return -2;
    }
    holder_thread[n].store(0);
    if (id.b->semctl(id.id, n, SETVAL, 0) != 0) std::perror("semctl - IPC_CLEAR");
    count.store(0);
    return 0;
  }
  }
}

} // extern "C"

qor::device::CardLockHolder qor::device::card_lock_holder(QUBSTRUCT* p) {
  if (!p || (p->flags & QUBF_NOLOCK) || p->devno < 0 || p->devno > 12) return CardLockHolder::Other;
  const SemSet id = semset(p);
  if (id.id < 0) return CardLockHolder::Other;
  const int v = sem_value(id, p->devno);
  if (v == 0) return CardLockHolder::Free;
  return holder_of(id, p->devno, v) < 0 ? CardLockHolder::Thread : CardLockHolder::Other;
}

extern "C" {

int qub_relock(QUBSTRUCT* p, int ms) {
  if (!p) return 0;
  if (!(p->flags & QUBF_NOLOCK) && p->devno >= 0 && p->lcount == 1) {
    qub_lock(p, 4);
    if (ms > 0) qor::os::clock().sleep_us(uint64_t(ms) * 1000u);
    qub_lock(p, 3);
  } else if (ms > 0) {
    qor::os::clock().sleep_us(uint64_t(ms) * 1000u);
  }
  return 0;
}

int qub_xlock(int dir) {
  const SemSet id = semset(nullptr);
  if (id.id < 0) return -1;
  if (dir <= 0) {
    while (give(id, kConverter) != 0) {
      if (errno == EINTR) continue;
      if (errno == EINVAL || errno == EAGAIN) {
        std::printf("Lock cleared prior to exclusive lock release attempt\n");
        std::fflush(stdout);
        return 0;
      }
      std::perror("semop - WRUNLCK");
      return -1;
    }
    return 0;
  }
  // Waits up to 1000 x 10 ms for the holder; then clears a lock whose holder
  // is gone, and reports a live holder instead of breaking its lock.
  int budget = 1000;
  auto spent = [&]() {
    pid_t holder = 0;
    if (holder_alive(id, kConverter, &holder) && holder != ::getpid()) {
      std::printf("xLock held by running process %d - converter busy\n", int(holder));
      std::fflush(stdout);
      return false;
    }
    id.b->semctl(id.id, kConverter, SETVAL, 0);
    std::printf("xLock cleared prior to exclusive lock attempt\n");
    std::fflush(stdout);
    budget = 1000;
    return true;
  };
  while (sem_value(id, kConverter) > 0) {
    if (--budget <= 0) {
      if (!spent()) return -1;
      break;
    }
    qor::os::clock().sleep_us(10000);
  }
  while (take(id, kConverter, true) != 0) {
    if (errno == EINTR) continue;
    if (errno == EAGAIN) {
      if (--budget <= 0 && !spent()) return -1;
      qor::os::clock().sleep_us(10000);
      continue;
    }
    std::perror("semop - WRLCK id=X");
    return -1;
  }
  return 0;
}

} // extern "C"
