// Soft processors on a processor module of a newer card: code loading with
// its memory check and capacity, the heartbeat, and the NVMe controller's
// disable, query and commands (their memory access: tests/bus/softmem_test).
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "boot/fw_fixture.h"
#include "platform/sim/boot/bootsim.h"
#include "platform/sim/boot/softsim.h"
#include "platform/sim/jtag/jtagcard.h"
#include "support/capture.h"
#include "support/opened_card.h"

using qor::sim::CardDesc;
using qor::test::captured;

extern "C" int qub_disable_nvme(QUBSTRUCT* p, int port);
extern "C" int qub_nvm_stat(QUBSTRUCT* p, int port, int command);
extern "C" int qub_loadjvm(QUBSTRUCT* p, int port, void* code, int count, uint32_t window);

namespace {

struct SoftRig {
  // K8: the main FPGA of family 8, whose memory goes through card commands
  // 32 and 33; `more`: further items.
  explicit SoftRig(const std::string& more = "")
      : card(CardDesc::of_type(5), {.items = "IOM=TEST,MPM=1,PM1=HESTRA,K8" + more}) {
    EXPECT_EQ(h.fgen, 8);
    sp = qor::sim::install_softprocs(*card.card);
    proc = &sp->at(qor::sim::pm_chain_code(1, 0));
  }
  qor::test::OpenedCard card;
  QUBSTRUCT& h = card.h;
  std::shared_ptr<qor::sim::SoftProcs> sp;
  qor::sim::SoftProc* proc;
};

std::vector<uint16_t> code_of(int n) {
  std::vector<uint16_t> c(static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) c[size_t(i)] = uint16_t((i * 37) & 0x1FF);
  return c;
}

TEST(SoftProc, CodeReachesTheProcessorAndItRuns) {
  SoftRig r;
  std::vector<uint16_t> c = code_of(10);
  c[3] = 0x2AB; // bit 9: does not count against the capacity
  int res = 0;
  captured([&] { res = qub_loadjvm(&r.h, 11, c.data(), int(c.size()), 4096); });
  EXPECT_EQ(res, 10);
  EXPECT_EQ(r.proc->code, c);
  EXPECT_EQ(r.proc->runs, 1);
}

// A module's processor is held (card command 17 at its select | 0xF40,
// then | 0xF84) before its memory check and code.
TEST(SoftProc, ModuleProcessorIsHeldFirst) {
  SoftRig r;
  std::vector<uint16_t> c = code_of(6);
  int res = 0;
  captured([&] { res = qub_loadjvm(&r.h, 11, c.data(), int(c.size()), 4096); });
  EXPECT_EQ(res, 6);
  EXPECT_EQ(r.proc->holds, (std::vector<uint32_t>{0xF40, 0xF84}));
}

// Window 0x10000000 on the main path: port 2 reaches the soft processor
// behind window 0x680 with every step (control, probe words, code,
// heartbeat), ports 0 and 1 the one behind 0x600; the other stays
// untouched.
TEST(SoftProc, MainPathWindowsKeepTheirProcessor) {
  for (int port : {0, 1, 2}) {
    SCOPED_TRACE(port);
    qor::test::OpenedCard card(CardDesc::of_type(8), {.items = "IOM=TEST"});
    auto boot = qor::sim::fit_boot(*card.card);
    auto w600 = std::make_shared<qor::sim::MainSoft>(), w680 = std::make_shared<qor::sim::MainSoft>();
    w600->window = 0x600;
    w680->window = 0x680;
    boot->windowed = {w600, w680};
    const std::vector<uint16_t> c = code_of(12);
    int res = 0;
    captured([&] { res = qub_loadjvm(&card.h, port, const_cast<uint16_t*>(c.data()), int(c.size()), 0x10000000); });
    auto &mine = port == 2 ? w680 : w600, &other = port == 2 ? w600 : w680;
    EXPECT_EQ(res, 12);
    EXPECT_EQ(mine->code, c);
    EXPECT_EQ(mine->runs, 1);
    EXPECT_TRUE(other->code.empty());
    EXPECT_EQ(other->runs, 0);
  }
}

struct Capacity {
  const char* what;
  uint32_t word;
  int count;
  size_t loaded;
  bool truncated;
};

class SoftCapacity : public testing::TestWithParam<Capacity> {};

TEST_P(SoftCapacity, CapacityWord) {
  const Capacity& k = GetParam();
  SoftRig r;
  r.proc->capacity_word = k.word;
  std::vector<uint16_t> c = code_of(k.count);
  std::string out = captured([&] { qub_loadjvm(&r.h, 11, c.data(), int(c.size()), 4096); });
  EXPECT_EQ(r.proc->code.size(), k.loaded) << k.what;
  EXPECT_EQ(out.find("Truncating.") != std::string::npos, k.truncated) << k.what << out;
}

INSTANTIATE_TEST_SUITE_P(Soft, SoftCapacity,
                         testing::Values(Capacity{"2 K words", 0x00020002, 2050, 2048, true},
                                         Capacity{"low byte 65 keeps the default 4 K", 0x00410041, 4100, 4096, true},
                                         Capacity{"halves differ: the default", 0x00030002, 3000, 3000, false},
                                         Capacity{"32 K words", 0x00200020, 5000, 5000, false}));

TEST(SoftProc, BadReadBackRefusesTheLoad) {
  SoftRig r;
  r.proc->bad_readback = true;
  std::vector<uint16_t> c = code_of(4);
  std::string out = captured([&] { EXPECT_EQ(qub_loadjvm(&r.h, 11, c.data(), 4, 4096), -1); });
  EXPECT_NE(out.find("Error reading back DSOCM j=12345778 from port=11"), std::string::npos) << out;
  EXPECT_TRUE(r.proc->code.empty());
}

TEST(SoftProc, DeadHeartbeatFailsTheLoad) {
  SoftRig r;
  r.proc->dead_heartbeat = true;
  std::vector<uint16_t> c = code_of(4);
  int res = 0;
  captured([&] { res = qub_loadjvm(&r.h, 11, c.data(), 4, 4096); });
  EXPECT_EQ(res, -1);
}

TEST(SoftProc, PortThreeIsTheSumOfBothSites) {
  SoftRig r;
  std::vector<uint16_t> c = code_of(4);
  int res = 0;
  captured([&] { res = qub_loadjvm(&r.h, 3, c.data(), 4, 4096); });
  EXPECT_EQ(res, -2); // neither site has a soft processor here
}

TEST(Nvme, DisableWritesToTheConfiguredControllerOnly) {
  SoftRig r(",NVME=1");
  ASSERT_EQ(r.h.nvme, 1);
  EXPECT_EQ(qub_disable_nvme(&r.h, 12), 1);
  EXPECT_TRUE(r.proc->nvme_commands.empty());
  EXPECT_EQ(qub_disable_nvme(&r.h, 11), 1);
  EXPECT_EQ(r.proc->nvme_commands, std::vector<uint8_t>{9});
  SoftRig none(",NVME=0");
  ASSERT_EQ(none.h.nvme, 0);
  EXPECT_EQ(qub_disable_nvme(&none.h, 11), 0);
  EXPECT_TRUE(none.proc->nvme_commands.empty());
}

TEST(Nvme, DisableOnABusyControllerWritesNothing) {
  SoftRig r;
  r.proc->nvme_busy = true;
  EXPECT_EQ(qub_nvm_stat(&r.h, 11, 9), 0);
  EXPECT_TRUE(r.proc->nvme_commands.empty());
}

TEST(Nvme, QueryOfAnEnabledControllerPrintsItsIdentity) {
  SoftRig r;
  r.proc->nvme_state = 1;
  r.proc->write(16, 0x43000000, 4); // generation 3, 4 lanes
  r.proc->write(0x800, 0x144D, 2);
  const char sn[] = "S1234567890123456789";
  for (int i = 0; i < 20; ++i) r.proc->write(0x804 + uint32_t(i), uint8_t(sn[i]), 1);
  const char mn[] = "Model-A";
  for (int i = 0; i < 7; ++i) r.proc->write(0x818 + uint32_t(i), uint8_t(mn[i]), 1);
  r.proc->write(0x800 + 77, 5, 1);
  r.proc->write(0x800 + 280, 0, 4);
  r.proc->write(0x800 + 284, 0x40, 4); // 0x40 << 32 bytes = 256 GiB
  qub_setkeyl(&r.h, 0, KEY_VERBOSE, 1);
  std::string out = captured([&] { EXPECT_EQ(qub_nvm_stat(&r.h, 11, 8), 0); });
  qub_setkeyl(&r.h, 0, KEY_VERBOSE, 0);
  EXPECT_EQ(r.proc->nvme_commands, std::vector<uint8_t>{8});
  EXPECT_NE(out.find("PCI-NVME Status port=11 Lnk=G3L4 Vid=144d SN=S1234567890123456789 MN=Model-A maxTL=131072 "
                     "maxGB=256 SGL=0"),
            std::string::npos)
      << out;
}

TEST(Nvme, EnabledControllerCommandZeroDoesNothing) {
  SoftRig r;
  r.proc->nvme_state = 1;
  EXPECT_EQ(qub_nvm_stat(&r.h, 11, 0), 0);
  EXPECT_TRUE(r.proc->nvme_commands.empty());
}

// Booting: the controller's code ("qornvme") is loaded for the port (its
// way into the processor is the code loader's, tested with it), the PCIe
// link comes up and the controller is disabled, then enabled.
TEST(Nvme, BootLoadsTheControllerCodeThenEnablesIt) {
  SoftRig r;
  fwtest::FwRoot fw;
  const std::vector<uint16_t> c = code_of(10);
  fwtest::Bytes bytes;
  for (uint16_t w : c) {
    bytes.push_back(uint8_t(w));
    bytes.push_back(uint8_t(w >> 8));
  }
  fw.write(fw.dat("qornvme.prm"), fwtest::prm(bytes));
  int res = -5;
  const std::string out = captured([&] { res = qub_nvm_stat(&r.h, 11, 6); });
  EXPECT_EQ(res, 0) << out;
  EXPECT_EQ(out.find("Err"), std::string::npos) << out;
  EXPECT_EQ(out.find("Error opening"), std::string::npos);
  EXPECT_EQ(r.proc->nvme_state, 1);
  ASSERT_GE(r.proc->nvme_commands.size(), 2u);
  EXPECT_EQ(r.proc->nvme_commands[0], 9); // disabled, then enabled
  EXPECT_EQ(r.proc->nvme_commands[1], 6);
}

TEST(Nvme, BootFailures) {
  {
    SoftRig r;
    fwtest::FwRoot fw; // no controller code
    int res = 0;
    const std::string out = captured([&] { res = qub_nvm_stat(&r.h, 11, 6); });
    EXPECT_EQ(res, -1);
    EXPECT_NE(out.find("Err booting NVME JVM processor on port=11 status=00010000\n"), std::string::npos) << out;
    EXPECT_TRUE(r.proc->nvme_commands.empty());
  }
  {
    SoftRig r;
    fwtest::FwRoot fw;
    fw.write(fw.dat("qornvme.prm"), fwtest::prm(fwtest::Bytes{1, 0, 2, 0}));
    r.proc->nvme_no_link = true;
    int res = 0;
    const std::string out = captured([&] { res = qub_nvm_stat(&r.h, 11, 6); });
    EXPECT_EQ(res, -1);
    EXPECT_NE(out.find("Err booting NVME PCIe interface on port=11 status=00000000\n"), std::string::npos) << out;
    EXPECT_TRUE(r.proc->nvme_commands.empty());
  }
}

} // namespace
