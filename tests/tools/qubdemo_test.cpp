// qubdemo run as a child process on a simulated QUB5 card: the MiB it is
// asked to read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/child_run.h"
#include "support/temp_dir.h"

namespace {

// A MiB is the whole argument, a whole number from 1 to 1048576: anything
// else prints the usage and exits 2 before a card is opened (before, the
// number at the argument's start was read and the rest ignored: 1e300 read
// 1 MiB and 4abc 4 MiB, each with status 0). On the simulated card a MiB
// in range is read whole.
TEST(Qubdemo, MibIsTheWholeArgument) {
  qor::test::TempDir dir("qub_qubdemo");
  ASSERT_FALSE(dir.path.empty());
  const std::vector<std::string> env = {"QORSIM=0:QUB5", "QORROOT=" QUB_BUILD_ROOT "/root",
                                        "QORSIMSTATE=" + (dir.path / "state").string(), "PATH=/usr/bin:/bin"};
  const std::string usage = "usage: qubdemo [MiB to read, 1..1048576] [configuration string]\n";
  struct Case {
    const char* mib;
    int status;
    const char* read; // what the run says it read (none: refused)
  } cases[] = {
      {"1e300", 2, nullptr},
      {"4abc", 2, nullptr},
      {"4 ", 2, nullptr},
      {"", 2, nullptr},
      {"0", 2, nullptr},
      {"1048577", 2, nullptr},
      {"-4", 2, nullptr},
      {"99999999999999999999", 2, nullptr},
      {"1", 0, "qubdemo: read 1048576 bytes (1 ring passes)"},
      {"4", 0, "qubdemo: read 4194304 bytes (4 ring passes)"},
  };
  for (const auto& k : cases) {
    const auto r = qor::test::run_child(QUB_QUBDEMO, {k.mib}, env, dir.path.string());
    EXPECT_EQ(r.status, k.status) << "[" << k.mib << "]\n" << r.out << r.err;
    if (k.read == nullptr) {
      EXPECT_EQ(r.out, usage) << "[" << k.mib << "]";
    } else {
      EXPECT_NE(r.out.find(k.read), std::string::npos) << "[" << k.mib << "]\n" << r.out;
      EXPECT_NE(r.out.find("; 0 bad samples"), std::string::npos) << "[" << k.mib << "]\n" << r.out;
    }
  }
}

} // namespace
