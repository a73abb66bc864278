// The elvon module's register paths and front-end controls: the receive
// front ends behind the SPI-select guard, the coarse DDC tuning word, the
// level meter, the kit hooks' module commands, the DAC NCO tone switch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "iom/elvon/elvon.h"
#include "iom/elvon/elvon_fixture.h"
#include "support/capture.h"

namespace {

using elvontest::ElvonCard;
using qor::sim::ElvonFaults;

// Attenuator writes reach front end 1, 2, both (channel 3) or none; the
// value comes back whatever was written, and the bus is left as found.
TEST(ElvonFrontEnds, AttenuatorByChannel) {
  struct Case {
    int chan;
    uint8_t fe1, fe2;
  };
  const Case cases[] = {{1, 17, 0}, {2, 0, 17}, {3, 17, 17}, {4, 0, 0}, {0, 0, 0}};
  for (const auto& k : cases) {
    ElvonCard m;
    m.mod->spi = 1; // the bus was left with the converter
    EXPECT_EQ(elvon_setattn(m.p(), k.chan, 17), 17) << k.chan;
    EXPECT_EQ(m.mod->rx[0][1], k.fe1) << k.chan;
    EXPECT_EQ(m.mod->rx[1][1], k.fe2) << k.chan;
    EXPECT_EQ(m.mod->spi, 1u) << k.chan;
  }
}

TEST(ElvonFrontEnds, LnaAndReadBacks) {
  ElvonCard m;
  m.mod->rx[0][0] = m.mod->rx[1][0] = 1;
  qor::test::Capture out;
  EXPECT_EQ(elvon_setlna(m.p(), 3, 1), 0);
  EXPECT_EQ(out.text(), "ELVON: set LNA = 1\n");
  EXPECT_EQ(m.mod->rx[0][0], 0);
  EXPECT_EQ(m.mod->rx[1][0], 0);
  EXPECT_EQ(elvon_setlna(m.p(), 2, 0), 0);
  EXPECT_EQ(m.mod->rx[0][0], 0);
  EXPECT_EQ(m.mod->rx[1][0], 1);
  EXPECT_EQ(elvon_getlna(m.p(), 1), 1);
  EXPECT_EQ(elvon_getlna(m.p(), 2), 0);
  m.mod->rx[0][1] = 12;
  m.mod->rx[1][1] = 31;
  EXPECT_EQ(elvon_getattn(m.p(), 1), 12);
  EXPECT_EQ(elvon_getattn(m.p(), 2), 31);
  EXPECT_EQ(elvon_getattn(m.p(), 7), 31); // any other channel reads front end 2
}

// A select word that cannot be switched: the control fails and writes nothing.
TEST(ElvonFrontEnds, GuardsFailWhenTheBusDoesNotSwitch) {
  ElvonFaults f;
  f.spi_stuck = true;
  {
    ElvonCard m("", f);
    m.mod->spi = 1;
    qor::test::Capture out;
    EXPECT_EQ(elvon_setattn(m.p(), 3, 20), -1);
    EXPECT_EQ(elvon_getattn(m.p(), 1), -1);
    EXPECT_NE(out.text().find("Error talking to CPLD...\n"), std::string::npos);
    EXPECT_EQ(m.mod->rx[0][1], 0);
    EXPECT_EQ(m.mod->rx[1][1], 0);
  }
  {
    ElvonCard m("", f);
    qor::test::Capture out;
    EXPECT_EQ(elvon_setfreq(m.p(), 1, 6000.0, 100.0), -1);
    EXPECT_NE(out.text().find("Error talking to AD9082...\n"), std::string::npos);
    EXPECT_TRUE(m.mod->conv_writes.empty());
  }
}

// The coarse DDC word: freq / adc * 2^48, the six low bytes least
// significant first after the page and the sync register.
TEST(ElvonTuning, WordBytesAndPage) {
  struct Case {
    int chan;
    double adc, freq;
    int page;
    uint64_t word; // 48 bits, worked out by hand
  };
  const Case cases[] = {
      {1, 6000.0, 100.0, 0x10, 0x044444444444ull},  // 2^48 / 60
      {2, 6000.0, 1500.0, 0x20, 0x400000000000ull}, // a quarter
      {3, 4000.0, 1000.0, 0x30, 0x400000000000ull},
      {1, 6000.0, -100.0, 0x10, 0xFBBBBBBBBBBCull}, // two's complement
  };
  for (const auto& k : cases) {
    ElvonCard m;
    elvon_setfreq(m.p(), k.chan, k.adc, k.freq);
    const std::vector<std::pair<int, uint8_t>>& w = m.mod->conv_writes;
    ASSERT_EQ(w.size(), 8u) << k.freq;
    EXPECT_EQ(w[0], (std::pair<int, uint8_t>{0x0018, uint8_t(k.page)}));
    EXPECT_EQ(w[1], (std::pair<int, uint8_t>{0x0A03, 0}));
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(w[size_t(2 + i)], (std::pair<int, uint8_t>{0x0A05 + i, uint8_t(k.word >> (8 * i))}))
          << k.freq << " " << i;
    EXPECT_EQ(m.mod->spi, 0u); // the bus given back to the CPLD
  }
}

// No usable converter clock: -1 and nothing written.
TEST(ElvonTuning, RefusesAnUnusableClock) {
  const double bad[][2] = {{0.0, 100.0}, {NAN, 100.0}, {INFINITY, 100.0}, {6000.0, NAN}, {1e-9, 1e9}};
  for (const auto& b : bad) {
    ElvonCard m;
    qor::test::Capture out;
    EXPECT_EQ(elvon_setfreq(m.p(), 1, b[0], b[1]), -1) << b[0] << " " << b[1];
    EXPECT_TRUE(m.mod->conv_writes.empty());
    EXPECT_TRUE(m.port->part_commands.empty());
  }
}

// The level meter of the channel's part, in dBFS.
TEST(ElvonLevel, MeterWordInDbfs) {
  ElvonCard m;
  m.mod->meter[0][0] = 32768; // full scale
  m.mod->meter[1][0] = 3277;  // a tenth: -20 dB
  EXPECT_EQ(elvon_getadclm(m.p(), 1), 0);
  EXPECT_EQ(elvon_getadclm(m.p(), 2), -20);
}

// The kits' hooks: HMC7044 reads through the request and result addresses
// with the read flag kept, writes at 0x120000; AD9082 single-byte frames.
TEST(ElvonHooks, HmcAndConverterFrames) {
  ElvonCard m;
  m.mod->hmc[0x35] = 0x2C;
  m.port->part_commands.clear();
  uint8_t in[3] = {0x80, 0x35, 0}, out[3] = {};
  EXPECT_EQ(hmc7044_spi_xfer(m.p(), in, out), 0);
  EXPECT_EQ(out[2], 0x2C);
  ASSERT_EQ(m.port->part_commands.size(), 2u);
  EXPECT_EQ(m.port->part_commands[0].first, 0x03138035u);
  EXPECT_EQ(m.port->part_commands[1].first, 0x03148035u);
  uint8_t wr[3] = {0x00, 0x36, 0x11};
  EXPECT_EQ(hmc7044_spi_xfer(m.p(), wr, out), 0);
  EXPECT_EQ(m.mod->hmc[0x36], 0x11);
  EXPECT_EQ(m.port->part_commands.back(), (std::pair<uint32_t, uint32_t>{0x02120036u, 0x11u}));
  EXPECT_EQ(hmc7044_spi_xfer(m.p(), nullptr, out), -2);

  // The driver's own read of the same register leaves the flag clear.
  m.port->part_commands.clear();
  int32_t v = 0;
  EXPECT_EQ(elvon_rd(m.p(), 0, 0x101, 3, 0x35, &v, 0), 0);
  EXPECT_EQ(v, 0x2C);
  ASSERT_EQ(m.port->part_commands.size(), 2u);
  EXPECT_EQ(m.port->part_commands[0].first, 0x03130035u);
  EXPECT_EQ(m.port->part_commands[1].first, 0x03140035u);

  m.mod->spi = 1;
  uint8_t cw[3] = {0x00, 0x0A, 0x5A};
  EXPECT_EQ(ad9082_spi_xfer(m.p(), cw, out, 3), 0);
  EXPECT_EQ(m.conv(0x000A), 0x5A);
  uint8_t cr[3] = {0x80, 0x0A, 0};
  EXPECT_EQ(ad9082_spi_xfer(m.p(), cr, out, 3), 0);
  EXPECT_EQ(out[2], 0x5A);
  qor::test::Capture msg;
  uint8_t c2[3] = {0x00, 0x0A, 0x77};
  ad9082_spi_xfer(m.p(), c2, out, 2u << 28 | 3);
  ad9082_spi_xfer(m.p(), c2, out, 8);
  ad9082_spi_xfer(m.p(), cr, out, 1u << 28 | 3);
  EXPECT_EQ(msg.text(),
            "AD9082 - 4 Byte Write not supported\nAD9082 - 6 Byte Write not supported\n"
            "AD9082 - 32-bit Read not supported\n");
  EXPECT_EQ(m.conv(0x000A), 0x5A);
}

TEST(ElvonHooks, ResetPinsAndTrace) {
  ElvonCard m;
  EXPECT_EQ(elvon_hw_rst_pin_ctrl_hmc7044(m.p(), 1), 0);
  EXPECT_EQ(elvon_hw_rst_pin_ctrl_ad9082(m.p(), 1), 0);
  EXPECT_EQ(m.mod->cpld_writes.size(), 2u);
  EXPECT_EQ(m.mod->cpld_writes[0], (std::pair<uint32_t, uint32_t>{0x100000u, 1u}));
  EXPECT_EQ(m.mod->cpld_writes[1], (std::pair<uint32_t, uint32_t>{0x200000u, 1u}));
  EXPECT_EQ(elvon_hw_rst_pin_ctrl_hmc7044(nullptr, 1), -2);

  qub_setkeyl(m.p(), 0, KEY_VERBOSE, 3);
  ASSERT_EQ(m.p()->verbose, 3);
  qor::test::Capture out;
  int32_t v = 0;
  elvon_rd(m.p(), 0, 0x108, 3, 0, &v, 0);
  EXPECT_EQ(uint32_t(v), 0x12345678u);
  EXPECT_EQ(out.text(), "elvon_rd: part=0x108, func=0x3, adr=0x830000,data=0x12345678\n");
}

TEST(ElvonTone, SwitchesTheBusAroundTheTwoWrites) {
  ElvonCard m;
  EXPECT_EQ(ad9082_dac_nco_tone_enable(m.p(), 0x3, 0x5), 0);
  EXPECT_EQ(m.conv(0x001C), 3);
  EXPECT_EQ(m.conv(0x01A0), 5);
  EXPECT_EQ(m.mod->spi, 0u);
}

} // namespace

namespace {

// The type-9 DMA engine's register writes are part-bridge writes to part 2:
// a channel stop clears the channel's three registers (at 3 x (channel -
// 1)); register 0, channel 1's ring address, is written first only by
// channel 1's own stop. (Before, every stop wrote register 0 and so
// stopped channel 1.)
TEST(ElvonDmaRegisters, ChannelResetWritesPartTwo) {
  const struct {
    int ch;
    std::vector<std::pair<uint32_t, uint32_t>> want;
  } cases[] = {{2, {{3, 0}, {4, 0}, {5, 0}}}, {1, {{0, 0}, {0, 0}, {1, 0}, {2, 0}}}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.ch);
    ElvonCard m;
    m.mod->part2_writes.clear();
    EXPECT_EQ(qub_dmafunc(m.p(), k.ch, 0), 0);
    EXPECT_EQ(m.mod->part2_writes, k.want);
  }
}

} // namespace

namespace {

// The temperature request: client 10, command 25 through the FPGA mailbox.
TEST(ElvonTemp, SendsTheMailboxCommand) {
  ElvonCard m;
  int out = 0;
  EXPECT_EQ(elvon_gettemp(m.p(), &out), 0);
  ASSERT_FALSE(m.port->mailbox_sent.empty());
  EXPECT_EQ(m.port->mailbox_sent[0], 0x0A001019u);
}

} // namespace
