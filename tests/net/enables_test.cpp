// The one-register enables and resets of the SONET and fiber modules, as the
// module enable reaches them: the word written and the wait after it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "net/sonet_fixture.h"

namespace {

using sonettest::SonetCard;

TEST(SonetFiberEnables, WordsAndWaits) {
  struct Case {
    const char* iom1;
    const char* iom2;
    int site;
    uint32_t reg;
    std::vector<uint32_t> on_off; // written by an enable, then a disable
    uint64_t wait_us;             // at least this long after each
  } cases[] = {
      {"SNTXD4", "NONE", 1, 1, {1, 0}, 100},
      {"SNTXD5", "NONE", 1, 1, {1, 0}, 100},
      {"UFLZXD1", "NONE", 1, 0, {0x88000001, 0x88000000}, 2000},
      {"FLZRXD1", "FLZRXD1", 2, 0, {0x88000001, 0x88000000}, 2000},
      {"FLZRXD1", "FLZRXD1", 1, 0, {}, 0}, // port 1 of the borvin has no enable
      {"SNTXD1", "NONE", 1, 0, {0}, 0},    // the resets: a disable clears register 0
      {"SNTXD2", "NONE", 1, 0, {0}, 0},
      {"NFXD5", "NONE", 1, 0, {0}, 0},
  };
  for (const auto& c : cases) {
    SonetCard k(c.iom1, "", iomtest::series5(), c.iom2);
    auto& regs = k.m.iom->modregs;
    for (auto& r : regs) r.log.clear();
    uint64_t t[2] = {};
    for (int i = 0; i < 2; ++i) {
      EXPECT_EQ(qub_enable_module(k.p(), c.site, i == 0 ? 1 : 0), 0) << c.iom1;
      t[i] = k.m.c.card->now();
    }
    EXPECT_EQ(k.writes(c.site, c.reg), c.on_off) << c.iom1 << " site " << c.site;
    for (auto& r : regs) {
      size_t n = 0;
      for (const auto& w : r.log) n += w.reg == c.reg ? 1 : 0;
      EXPECT_EQ(n, r.log.size()) << c.iom1 << ": another register written";
    }
    const auto& log = regs[size_t(c.site - 1)].log;
    if (c.wait_us && log.size() == 2) {
      EXPECT_GE(t[0] - log[0].us, c.wait_us) << c.iom1;
      EXPECT_GE(t[1] - log[1].us, c.wait_us) << c.iom1;
    }
  }
}

} // namespace
