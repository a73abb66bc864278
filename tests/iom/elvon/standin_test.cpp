// The converter and clock-generator device APIs' stand-in: its HMC7044 VCO
// and divider choice agrees with the clock-plan solver's, and the link
// status display reads its link words as the converter reports them.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>

#include "iom/elvon/elvon.h"
#include "iom/elvon/kit.h"
#include "part/mxfe_clock.h"
#include "support/capture.h"

namespace {

TEST(MxfeStandIn, HmcChoiceAgreesWithTheSolver) {
  // Output sets from whole-MHz multiples and the usual SYSREF fractions,
  // VCXOs below and above the doubler's limit.
  const uint64_t refs[] = {100000000, 122880000, 125000000, 153600000};
  const uint64_t bases[] = {250000000, 245760000, 300000000, 200000000, 187500000, 156250000, 500000000, 62500000};
  const uint64_t sysref_div[] = {0, 16, 32, 64, 96, 384, 7};
  uint32_t seed = 12345;
  const auto next = [&seed]() {
    seed = seed * 1103515245u + 12345u;
    return seed >> 8;
  };
  int agreed = 0, planned = 0;
  for (int n = 0; n < 2000; ++n) {
    const uint64_t ref = refs[next() % 4];
    uint64_t out[4];
    for (int i = 0; i < 3; ++i) out[i] = bases[next() % 8] / (1 + next() % 3);
    const uint64_t sd = sysref_div[next() % 7];
    out[3] = sd ? out[0] / sd : 0;
    uint64_t vco_a = 0, vco_b = 0;
    uint16_t div_a[4] = {}, div_b[4] = {};
    const int a = elvon_hmc_solve(ref, out, 4, &vco_a, div_a);
    const int b = adi_hmc7044_vco_choose(ref, out, 4, &vco_b, div_b);
    ASSERT_EQ(a == 0, b == 0) << "set " << n << ": " << out[0] << " " << out[1] << " " << out[2] << " " << out[3];
    if (a == 0) {
      ++planned;
      EXPECT_EQ(vco_a, vco_b) << n;
      for (int i = 0; i < 4; ++i) EXPECT_EQ(div_a[i], div_b[i]) << n << " output " << i;
    }
    ++agreed;
  }
  EXPECT_EQ(agreed, 2000);
  EXPECT_GT(planned, 100); // both outcomes are exercised
  EXPECT_LT(planned, 2000);
}

// A converter whose registers the test sets, behind the SPI hook.
std::map<int, uint8_t> g_regs;
int fake_xfer(void*, uint8_t* in, uint8_t* out, uint32_t) {
  const int reg = (in[0] & 0x7F) << 8 | in[1];
  if (in[0] & 0x80) out[2] = g_regs.count(reg) ? g_regs[reg] : 0;
  else g_regs[reg] = in[2];
  return 0;
}

TEST(MxfeStandIn, LinkStatusWords) {
  struct Case {
    uint8_t jtx1;
    const char* says;
  };
  const Case cases[] = {
      {0x60, "  AD9082 JTX link0 is up.\n  AD9082 JTX Status = 0x0060"},
      {0x40, "  AD9082 JTX link0 isn't up.\n  AD9082 JTX Status = 0x0040"},
      {0x7D, "  AD9082 JTX link0 is up.\n  AD9082 JTX Status = 0x007d"},
  };
  for (const auto& k : cases) {
    g_regs.clear();
    g_regs[0x0680] = k.jtx1;
    g_regs[0x0562] = 0xF0; // JRX link 1: lanes 0-3 with errors (204B)
    adi_ad9082_device_t dev = {};
    dev.hal_info.spi_xfer = &fake_xfer;
    qor::test::Capture out;
    EXPECT_EQ(app_show_link_status(&dev, 0), 0);
    const std::string t = out.text();
    EXPECT_NE(t.find(k.says), std::string::npos) << t;
    EXPECT_NE(t.find("    Lane 3 has cgs/ils/fs errors.\n  AD9082 JRX Status = 0x00f0, AD9082 JRX TPL"),
              std::string::npos)
        << t;
    EXPECT_EQ(t.find("Lane 4"), std::string::npos) << t;
  }
}

} // namespace
