// Tuner port addresses: PM index and port folding, chip channel, chip, link
// port, register address, tuner port of an index and tuner channel of a port
// type, on handles whose tables are set the way the tuner configuration
// sets them. Lookups outside a table are refused; the register address
// reports the index and uses entry 1.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tune/tuners/tuners.h"
#include "support/capture.h"

namespace {

using qor::test::Capture;

int32_t* table(const char* name) { return const_cast<int32_t*>(qor::datapath::named_table(name, nullptr)); }

struct Handle {
  std::unique_ptr<QUBSTRUCT> h = std::make_unique<QUBSTRUCT>();
  Handle(int kind, const char* chan, const char* chip, const char* link, const char* adr) {
    h->tkind = kind;
    h->ttab[qor::datapath::kTabChan] = table(chan);
    h->ttab[qor::datapath::kTabChip] = table(chip);
    h->ttab[qor::datapath::kTabLink] = table(link);
    h->ttab[qor::datapath::kTabAddr] = table(adr);
    h->devno = 3;
  }
  QUBSTRUCT* operator->() { return h.get(); }
  QUBSTRUCT* get() { return h.get(); }
};

TEST(TunerAddr, PortToPmFoldsThePort) {
  struct Case {
    int sel, ntuners, port;
    int pm, folded;
  };
  const Case cases[] = {
      {1, 8, 105, 1, 105}, {3, 8, 119, 3, 119}, {0, 8, 120, 2, 120}, {0, 8, 135, 3, 135}, {0, 8, 140, 4, 140},
      {3, 16, 40, 2, 8},   {3, 16, 8, 1, 8},    {3, 16, 9, 2, 1},    {3, 16, 32, 2, 24},  {2, 16, 33, 2, 1},
      {2, 16, 5, 2, 5},    {1, 16, 40, 1, 40},  {0, 4, 3, 0, 3},
  };
  for (const auto& c : cases) {
    Handle h(2, "zavchantbl", "zavchiptbl", "zav4linktbl", "zav4tadrtbl");
    h->pmsel = int8_t(c.sel);
    h->ntuners = c.ntuners;
    int port = c.port;
    EXPECT_EQ(port2pmi(h.get(), &port), c.pm) << c.sel << " " << c.port;
    EXPECT_EQ(port, c.folded) << c.sel << " " << c.port;
  }
  EXPECT_EQ(port2pmi(nullptr, nullptr), -1);
}

TEST(TunerAddr, ChannelChipAndLinkOfChipTuners) {
  Handle h(2, "zavchantbl", "zavchiptbl", "zav4linktbl", "zav4tadrtbl");
  struct Case {
    int port, chan, chip;
  };
  // zavchantbl 0,0,0,1,1,2,2,3,3,0,... zavchiptbl 0,1,2,1,2,1,2,1,2,3,4,...
  const Case cases[] = {{1, 0, 1}, {2, 0, 2}, {3, 1, 1}, {8, 3, 2}, {9, 0, 3}, {35, 0, 11}, {101, 0, 9}, {123, 0, 11}};
  for (const auto& c : cases) {
    EXPECT_EQ(port2chan(h.get(), c.port), c.chan) << c.port;
    EXPECT_EQ(port2chip(h.get(), c.port), c.chip) << c.port;
  }
  // zav4linktbl 0, then 5, 6 five times (11 entries).
  EXPECT_EQ(chip2link(h.get(), 1), 5);
  EXPECT_EQ(chip2link(h.get(), 10), 6);
  // Outside the tables: refused, reported.
  for (int bad : {36, -1}) {
    Capture out;
    EXPECT_EQ(port2chan(h.get(), bad), -1) << bad;
    EXPECT_EQ(port2chip(h.get(), bad), -1) << bad;
    EXPECT_NE(out.text(), "");
  }
  Capture out;
  EXPECT_EQ(chip2link(h.get(), 11), -1);
  EXPECT_NE(out.text().find("no entry 11"), std::string::npos);
}

TEST(TunerAddr, CoreTunersComputeChannelAndChip) {
  Handle h(4, "zavchantbl", "zavchiptbl", "qub5linktbl", "qub5tadrtbl");
  struct Case {
    int cores34, port, chan, chip;
  };
  const Case cases[] = {{0, 0, 0, 0}, {0, 1, 0, 1}, {0, 2, 0, 2}, {0, 5, 2, 1}, {2, 1, 0, 3}, {2, 4, 1, 4}};
  for (const auto& c : cases) {
    h->tcores34 = int8_t(c.cores34);
    EXPECT_EQ(port2chan(h.get(), c.port), c.chan) << c.port;
    EXPECT_EQ(port2chip(h.get(), c.port), c.chip) << c.port;
  }
  // Link: the handle's table without a PM, qublinktbl (0, 5, 6) with one.
  h->pmsel = 0;
  EXPECT_EQ(chip2link(h.get(), 4), 8);
  h->pmsel = 1;
  EXPECT_EQ(chip2link(h.get(), 2), 6);
  Capture out;
  EXPECT_EQ(chip2link(h.get(), 3), -1);
}

TEST(TunerAddr, RegisterAddresses) {
  struct Case {
    int kind, cores34, sel, chip, pm;
    int32_t want;
    bool message;
  };
  const Case cases[] = {
      // Cores on the card: qub5tadrtbl up to chip 3, coretadrtbl up to 4.
      {4, 0, 0, 2, 0, 0x20000000, false},
      {4, 0, 0, 3, 0, 0x30000000, false},
      {4, 0, 0, 4, 0, 0x10000000, true},
      {4, 1, 0, 4, 0, int32_t(0x80000000u), false},
      {4, 1, 0, 3, 0, 0x40000000, false},
      {4, 1, 0, 5, 0, 0x10000000, true},
      // Cores on a PM: pm5tadrtbl up to chip 8; the handle's PM when pm <= 0.
      {4, 0, 1, 8, 0, int32_t(0x80000000u), false},
      {4, 0, 0, 5, 2, 0x40000000, false},
      {4, 0, 0, 9, 2, 0x40000000, true},
      // Chips: the handle's table (zav4tadrtbl, 17 entries).
      {2, 0, 0, 16, 0, 0xCC00, false},
      {2, 0, 0, 4, 0, 0x2000, false},
      {2, 0, 0, 17, 0, 0x100, true},
      {2, 0, 0, -2, 0, 0x100, true},
  };
  for (const auto& c : cases) {
    Handle h(c.kind, "zavchantbl", "zavchiptbl", "zav4linktbl", c.kind == 4 ? "qub5tadrtbl" : "zav4tadrtbl");
    h->tcores34 = int8_t(c.cores34);
    h->pmsel = int8_t(c.sel);
    Capture out;
    EXPECT_EQ(chip2tadr(h.get(), c.chip, c.pm), c.want) << c.kind << " chip " << c.chip << " pm " << c.pm;
    const std::string text = out.text();
    if (c.message)
      EXPECT_EQ(text, "Err: chip2tadr index=" + std::to_string(c.chip) +
                          " out of range on dev=3 pm=" + std::to_string(c.pm > 0 ? c.pm : c.sel) + ".\n");
    else EXPECT_EQ(text, "");
  }
  // A short table keeps within itself: zav2tadrtbl has 7 entries.
  Handle h(2, "zavchantbl", "zavchiptbl", "zav2linktbl", "zav2tadrtbl");
  Capture out;
  EXPECT_EQ(chip2tadr(h.get(), 7, 0), 0x100);
  EXPECT_EQ(out.text(), "Err: chip2tadr index=7 out of range on dev=3 pm=0.\n");
  EXPECT_EQ(port2tadr(), 0);
}

TEST(TunerAddr, IndexToPortAndChannelForPortType) {
  Handle h(2, "zavchantbl", "zavchiptbl", "zav4linktbl", "zav4tadrtbl");
  struct Case {
    int cpc, index, port;
  };
  const Case cases[] = {{2, 3, 5}, {4, 3, 3}, {2, 1, 1}, {2, 2, 2}, {2, 4, 6},
                        {1, 1, 1}, {1, 2, 2}, {1, 3, 9}, {1, 4, 10}};
  for (const auto& c : cases) {
    h->cpc = uint8_t(c.cpc);
    EXPECT_EQ(index2port(h.get(), c.index), c.port) << c.cpc << " " << c.index;
  }
  h->cpc = 0;
  Capture out;
  EXPECT_EQ(index2port(h.get(), 3), -1);
  EXPECT_EQ(chanfor(5, 4), 5);
  EXPECT_EQ(chanfor(2, 2), 2);
  EXPECT_EQ(chanfor(1, 2), 0);
  EXPECT_EQ(chanfor(3, 3), 0);
}

} // namespace
