// The ulvek output converter's module port: with its own PLL it writes the
// enhanced PLL's words for the rate into module register 1, each followed
// by a clear, after the configuration word.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "datapath/dmaaddr.h"
#include "iom/iom_fixture.h"

namespace {

// The values written to the site's module registers during a port set-up
// of site 1 at rate Hz, on a series-4 card opened with the items.
std::vector<uint32_t> port_writes(const std::string& items, int rate, int& channel, std::string& output) {
  iomtest::ModCard m(iomtest::CardDesc::of_type(4), items, false, false);
  auto& regs = m.iom->modregs[0];
  regs.stream_values.clear();
  qor::test::Capture out;
  channel = qub_ioport(m.p(), qor::datapath::PT_MODULE, 1, -1, 1, 16, rate, 0.0, 1, 0, 0);
  output = out.text() + " (module " + std::to_string(m.p()->mtype[0]) + " rev " + std::to_string(m.p()->mrev[0]) + ")";
  std::vector<uint32_t> v;
  for (const auto& w : regs.stream_values) v.push_back(w.first);
  return v;
}

TEST(UlvekPort, EnhancedPllWordsForTheRate) {
  int ch = 0;
  std::string output;
  // MUXCLK=P without PREFX: the 20 MHz reference; 100 MHz is 400 MHz / 4
  // with M 20 (the first VCO in range that 100 MHz divides).
  const std::vector<uint32_t> got = port_writes("IOM1=D2A9,IOM2=NONE,MUXCLK=P", 100000000, ch, output);
  EXPECT_GT(ch, 0) << output;
  const uint32_t pll[11] = {0x1014, 0x1800, 0, 0x0801, 0x4002, 0x4202, 0x4A00, 0x4800, 0x2001, 0x220F, 0x2403};
  // Registers 2 and 0 cleared, then register 0 := 2 x configuration + 1
  // (mode 0, 16-bit samples: 4).
  std::vector<uint32_t> want = {0, 0, 9};
  for (int i = 0; i < 11; ++i) {
    want.push_back(0);
    want.push_back(pll[i] | (i < 10 ? 0x802F0000u : 0x803D0000u));
  }
  want.push_back(0);
  ASSERT_EQ(got.size(), want.size()) << output;
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(got[i], want[i]) << "write " << i;
}

TEST(UlvekPort, RateOutOfThePllsRangeFails) {
  int ch = 0;
  std::string output;
  const std::vector<uint32_t> got = port_writes("IOM1=D2A9,IOM2=NONE,MUXCLK=P", 30000000, ch, output);
  EXPECT_EQ(ch, -1);
  EXPECT_NE(output.find("ERROR-Programmable Clock Range 40 MHZ to 450 MHz\n"), std::string::npos) << output;
  for (uint32_t v : got) EXPECT_EQ(v & 0x80000000u, 0u); // no PLL word written
}

} // namespace
