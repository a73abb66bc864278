// Configuration of the newest FPGA family through its secure device manager,
// over the USB JTAG link of a simulated controller: the SDM primitives, the
// SRAM load driven by the SDM's progress, and its faults.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>

#include "boot/fw_fixture.h"
#include "boot/sdm.h"
#include "os/clock.h"
#include "platform/sim/boot/fpgasim.h"
#include "platform/sim/jtag/jtagcard.h"
#include "platform/sim/jtag/usbctl.h"
#include "support/capture.h"
#include "support/opened_card.h"

using fwtest::Bytes;
using qor::sim::CardDesc;
using qor::test::captured;

namespace {

constexpr uint32_t kSite1 = 0x41;

struct AgilexRig {
  AgilexRig() : card(CardDesc::of_type(9), {.items = "IOM=TEST"}) {
    sdm = std::make_shared<qor::sim::AgilexSdm>();
    sdm->argument = 0x200000001ull; // the request words of IDCODE 0x34310DD
    sdm->reply = 0x105;
    qor::sim::JtagDevice d;
    d.idcode = 0x34310DD;
    d.irlen = 10;
    d.intel = true;
    d.config = sdm;
    chains.add(kSite1, d);
    int sv[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    EXPECT_EQ(qub_usblink_attach(sv[0]), 1);
    ctl = std::make_unique<qor::sim::UsbController>(sv[1]);
    ctl->jtag = [this](uint32_t a, uint32_t dd, uint32_t l) { return chains.command(a, dd, l); };
    ctl->bulk_write = [this](int, uint32_t, uint32_t, const std::vector<uint32_t>& w) { sdm->bulk(w); };
    ctl->card_cmd = [](const uint32_t c[5]) { return c[2]; };
    poller = std::make_unique<qor::os::VirtualClock::Timer>(card.sim.virtual_clock(), [this](uint64_t now) {
      ctl->poll();
      poller->at(now + 500);
    });
    poller->at(0);
    jsel = getJTAGsel(&h, 1);
  }
  ~AgilexRig() {
    poller.reset();
    qub_usblink_close();
  }
  qor::test::OpenedCard card;
  fwtest::FwRoot fw;
  QUBSTRUCT& h = card.h;
  qor::sim::JtagChains chains;
  std::shared_ptr<qor::sim::AgilexSdm> sdm;
  std::unique_ptr<qor::sim::UsbController> ctl;
  std::unique_ptr<qor::os::VirtualClock::Timer> poller; // goes before ctl
  uint32_t jsel = 0;
};

Bytes rbf(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = uint8_t(i * 13 + (i >> 9) + 1);
  return b;
}

struct Load {
  const char* what;
  size_t bytes;
  uint32_t accept_limit;
  int min_blocks, max_blocks;
};

class AgilexLoad : public testing::TestWithParam<Load> {};

TEST_P(AgilexLoad, ImageReachesTheSdmThroughTheLoader) {
  const Load& l = GetParam();
  AgilexRig r;
  const Bytes img = rbf(l.bytes);
  r.sdm->image_words = uint32_t(l.bytes / 4);
  r.sdm->accept_limit = l.accept_limit;
  r.fw.write(r.fw.dat("agx.prm"), fwtest::prm(img));
  int res = 0;
  std::string out = captured([&] { res = qub_loadfile(&r.h, "agx", LOAD_STRATIX | 1); });
  EXPECT_EQ(res, int(l.bytes)) << l.what << "\n" << out;
  EXPECT_TRUE(r.sdm->configured) << l.what;
  EXPECT_EQ(r.sdm->bad_leads, 0);
  EXPECT_EQ(r.sdm->data.count(), l.bytes / 4);
  EXPECT_EQ(r.sdm->data.crc(), fwtest::crc_words(fwtest::le_words(img))) << l.what;
  EXPECT_GE(r.sdm->blocks, l.min_blocks) << l.what;
  EXPECT_LE(r.sdm->blocks, l.max_blocks) << l.what;
  EXPECT_NE(out.find("Agilex configuration completed"), std::string::npos);
  EXPECT_NE(out.find("SRAM PROFILE PHASES: PASS"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Sdm, AgilexLoad,
                         testing::Values(Load{"one block", 4096, 0, 1, 1}, Load{"three blocks", 10000, 0, 3, 3},
                                         // 700 words a block taken: each block is sent again from the SDM's progress.
                                         Load{"partly accepted blocks resent from the progress", 10000, 700, 4, 4}));

// Sends that bring the SDM no further than it ever was end the load after
// a bounded number of them: progress that stands still, and progress that
// falls back and comes again.
struct Stall {
  const char* what;
  int stall_after;       // progress stops after this many blocks
  uint32_t fall_back_at; // from this many words on, a block takes the progress back one block
  const char* message;
  int most_blocks;
};

class AgilexStall : public testing::TestWithParam<Stall> {};

TEST_P(AgilexStall, EndsTheLoad) {
  const Stall& k = GetParam();
  AgilexRig r;
  const Bytes img = rbf(10000);
  r.sdm->image_words = 2500;
  r.sdm->stall_after = k.stall_after;
  r.sdm->fall_back_at = k.fall_back_at;
  r.sdm->fall_backs = 40;
  int res = 0;
  std::string out = captured([&] { res = qub_loadstratix(&r.h, 1, img.data(), int(img.size()), 0); });
  EXPECT_EQ(res, -1) << k.what;
  EXPECT_NE(out.find(k.message), std::string::npos) << k.what << out;
  EXPECT_NE(out.find("RBF load failed"), std::string::npos) << k.what;
  EXPECT_LE(r.sdm->blocks, k.most_blocks) << k.what;
  EXPECT_FALSE(r.sdm->configured) << k.what;
}

INSTANTIATE_TEST_SUITE_P(Sdm, AgilexStall,
                         testing::Values(Stall{"progress stands still", 1, 0,
                                               "SRAM SDM progress stalled at 4096/10000 bytes", 10},
                                         // 4096, 8192, then back to 4096 and up to 8192 again, over and over.
                                         Stall{"progress falls back", -1, 2048,
                                               "SRAM SDM progress stalled at 8192/10000 bytes", 2 + 2 * 8}));

TEST(Agilex, RefusedRequestSendsNoData) {
  AgilexRig r;
  r.sdm->refuse = true;
  const Bytes img = rbf(64);
  int res = 0;
  std::string out = captured([&] { res = qub_loadstratix(&r.h, 1, img.data(), int(img.size()), 0); });
  EXPECT_EQ(res, -1);
  EXPECT_NE(out.find("Agilex synchronization #2 failed"), std::string::npos) << out;
  EXPECT_NE(out.find("SRAM begin failed; refusing to send configuration data"), std::string::npos);
  EXPECT_NE(out.find("SRAM PROFILE PHASES: FAIL"), std::string::npos);
  EXPECT_EQ(r.sdm->blocks, 0);
}

// A busy SDM is waited for after a block; one that stays busy fails the load.
TEST(Agilex, BusyAfterABlockIsWaitedFor) {
  AgilexRig r;
  const Bytes img = rbf(10000);
  r.sdm->image_words = 2500;
  r.sdm->busy_reads = 3;
  int res = 0;
  std::string out = captured([&] { res = qub_loadstratix(&r.h, 1, img.data(), int(img.size()), 0); });
  EXPECT_EQ(res, 10000) << out;
  EXPECT_TRUE(r.sdm->configured);
  EXPECT_EQ(r.sdm->data.count(), 2500u);
  EXPECT_NE(out.find("SRAM SDM busy: raw="), std::string::npos) << out;
  EXPECT_NE(out.find("SRAM SDM ready after "), std::string::npos);
}

TEST(Agilex, SdmThatStaysBusyTimesOut) {
  AgilexRig r;
  const Bytes img = rbf(10000);
  r.sdm->image_words = 2500;
  r.sdm->busy_reads = -1;
  int res = 0;
  std::string out = captured([&] { res = qub_loadstratix(&r.h, 1, img.data(), int(img.size()), 0); });
  EXPECT_EQ(res, -1);
  EXPECT_NE(out.find("SRAM SDM TIMEOUT: raw="), std::string::npos) << out;
  EXPECT_NE(out.find("SRAM aborted waiting for ready: current SDM progress=4096/10000 bytes"), std::string::npos);
  EXPECT_NE(out.find("RBF load failed"), std::string::npos);
  EXPECT_EQ(r.sdm->blocks, 1);
  EXPECT_FALSE(r.sdm->configured);
}

TEST(Agilex, StatusErrorAfterASend) {
  AgilexRig r;
  r.sdm->error = true;
  const Bytes img = rbf(64);
  std::string out = captured([&] { EXPECT_EQ(qub_loadstratix(&r.h, 1, img.data(), int(img.size()), 0), -1); });
  EXPECT_NE(out.find("SRAM status ERROR after send from 0"), std::string::npos) << out;
}

TEST(Agilex, UnfinishedImageFailsTheFinish) {
  AgilexRig r;
  const Bytes img = rbf(64);
  r.sdm->image_words = 100; // the device wants more than it is given
  std::string out = captured([&] { EXPECT_EQ(qub_loadstratix(&r.h, 1, img.data(), int(img.size()), 0), -1); });
  EXPECT_NE(out.find("Agilex configuration finalization failed"), std::string::npos) << out;
  EXPECT_NE(out.find("Configuration finish attempt 15"), std::string::npos);
}

TEST(Sdm, UuidAndCommandSpace) {
  AgilexRig r;
  std::string out = captured([&] { EXPECT_EQ(agilex_getuuid(&r.h, r.jsel), 0x34310DDu); });
  EXPECT_NE(out.find("TQZ: UUID = 0x34310dd"), std::string::npos);
  r.sdm->used_slots = 15;
  EXPECT_EQ(agx_sdm_wait_command_space(&r.h, r.jsel, 1, 3), 0);
  // More than 16 used counts as no free slot.
  r.sdm->used_slots = 40;
  out = captured([&] { EXPECT_EQ(agx_sdm_wait_command_space(&r.h, r.jsel, 1, 3), -1); });
  EXPECT_NE(out.find("SDM CMD FIFO: timed out; last raw=0x000000028 used=40 free=0 needed=1"), std::string::npos)
      << out;
}

TEST(Sdm, ResponseDifferingOutsideTheMaskPasses) {
  AgilexRig r;
  // The synchronisation answer is 3 (valid and end of packet); expected 1
  // under the mask without the end flag still passes.
  agx_sdm_wait_command_space(&r.h, r.jsel, 2, 1);
  agx_dr34_write(&r.h, r.jsel, 0x300000000ull);
  agx_dr34_write(&r.h, r.jsel, 0x200000000ull);
  EXPECT_EQ(agx_sdm_wait_response(&r.h, r.jsel, 1, 0x3FFFFFFFDull, 2), 0);
  // Nothing is left: a further wait fails.
  EXPECT_EQ(agx_sdm_wait_response(&r.h, r.jsel, 1, 0x3FFFFFFFDull, 2), -1);
}

TEST(Sdm, ConfigStatusFields) {
  AgilexRig r;
  r.sdm->image_words = 1;
  const agx_config_status s = agilex_get_config_status(&r.h, r.jsel, 0);
  EXPECT_EQ(s.busy, 0u);
  EXPECT_EQ(s.error, 0u);
  EXPECT_EQ(s.progress_words, 0u);
  EXPECT_EQ(s.raw, 0u);
}

} // namespace
