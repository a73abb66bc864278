// Shared set-up of the open, mapping, health and close tests: a simulated
// platform with cards and a seam that counts live descriptors and mappings.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <string>
#include <sys/mman.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "os/backend.h"
#include "platform/sim/platform.h"
#include "qub.h"
#include "support/capture.h"
#include "support/counting_backend.h"
#include "support/opened_card.h"

namespace opentest {

// Forwards to the platform and counts what is open and mapped.
using CountingSeam = qor::test::CountingBackend;

// Another process that holds member 0 of the card semaphore set until the
// holder object goes away: a forked child that says when it has the lock.
class ForeignHolder {
public:
  explicit ForeignHolder(int semid) {
    if (::pipe(taken_) != 0 || ::pipe(go_) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      sembuf op{0, 32767, 0};
      ::semop(semid, &op, 1);
      (void)!::write(taken_[1], "t", 1);
      char c;
      (void)!::read(go_[0], &c, 1);
      op.sem_op = -32767;
      ::semop(semid, &op, 1);
      ::_exit(0);
    }
    char c;
    ok_ = child_ > 0 && ::read(taken_[0], &c, 1) == 1;
  }
  ~ForeignHolder() {
    if (child_ > 0) {
      (void)!::write(go_[1], "x", 1);
      int st;
      ::waitpid(child_, &st, 0);
    }
    for (int fd : {taken_[0], taken_[1], go_[0], go_[1]})
      if (fd >= 0) ::close(fd);
  }
  ForeignHolder(const ForeignHolder&) = delete;
  ForeignHolder& operator=(const ForeignHolder&) = delete;
  bool ok() const { return ok_; }

private:
  int taken_[2] = {-1, -1}, go_[2] = {-1, -1};
  pid_t child_ = -1;
  bool ok_ = false;
};

class SimTest : public ::testing::Test {
protected:
  SimTest() : seam(sim) {
    qor::os::set_backend(&seam);
    setenv("QORROOT", "/nonexistent-qor-root", 1);
  }
  ~SimTest() override { qor::os::set_backend(&sim); }

  std::unique_ptr<QUBSTRUCT> fresh() { return std::make_unique<QUBSTRUCT>(); }
  // The card commands of function fn the simulated cards took, oldest first.
  std::vector<qor::sim::Event> commands(int fn) const { return qor::test::commands(sim, fn); }

  qor::sim::Platform sim;
  CountingSeam seam;
};

} // namespace opentest
