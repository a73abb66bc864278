// Shared set-up of the SONET and fiber module tests: a simulated card opened
// with the module named in its configuration (and the flags the set-up
// reads), its module port set up through qub_ioport, and what the module's
// registers took.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "datapath/dmaaddr.h"
#include "iom/iom_fixture.h"
#include "platform/sim/iom/sonet/clocked.h"
#include "support/capture.h"

namespace sonettest {

using qor::sim::CardDesc;

struct SonetCard {
  // iom1, iom2: the modules' names ("SNTXD2", "NONE" ...); flags: further
  // configuration items.
  explicit SonetCard(const std::string& iom1, const std::string& flags = "", CardDesc d = iomtest::series5(),
                     const std::string& iom2 = "NONE")
      : m(d, "IOM1=" + iom1 + ",IOM2=" + iom2 + (flags.empty() ? "" : "," + flags), false, false) {}
  QUBSTRUCT* p() { return m.p(); }

  // The module port of site set up for direction dir (> 0 output); the
  // port set-up's result. What was printed is appended to out.
  int port(int site, int dir, int bits = 16, int rate = 20000000, int gain = 0) {
    qor::test::Capture o;
    const int r = qub_ioport(p(), qor::datapath::PT_MODULE, site, -1, dir, bits, rate, 0.0, 0, gain, 0);
    out += o.text();
    return r;
  }
  bool said(const std::string& s) const { return out.find(s) != std::string::npos; }

  // The values written to a register of a site's module, in order.
  std::vector<uint32_t> writes(int site, uint32_t reg) {
    std::vector<uint32_t> v;
    for (const auto& w : m.iom->modregs[size_t(site - 1)].log)
      if (!w.stream && w.reg == reg) v.push_back(w.value);
    return v;
  }
  // The last value written there (0 when none was).
  uint32_t last(int site, uint32_t reg) {
    const auto v = writes(site, reg);
    return v.empty() ? 0 : v.back();
  }
  void clear_log() {
    for (auto& r : m.iom->modregs) r.log.clear();
  }

  iomtest::ModCard m;
  std::string out;
};

// A set-up and the word its register 0 takes after being cleared: the
// module (in site 1; with `both`, in both sites), its flags, the port's site
// and direction.
struct WordCase {
  const char* module;
  const char* flags;
  int site, dir;
  uint32_t word;
};

// Each case on a new card: the port set up, register 0 holding {0, word},
// and with reg1_cleared register 1 holding {0}.
inline void expect_words(const std::vector<WordCase>& cases, bool both = false, bool reg1_cleared = false) {
  for (const auto& c : cases) {
    SonetCard k(c.module, c.flags, iomtest::series5(), both ? c.module : "NONE");
    EXPECT_GE(k.port(c.site, c.dir), 0) << c.module << " " << c.flags << ": " << k.out;
    EXPECT_EQ(k.writes(c.site, 0), (std::vector<uint32_t>{0, c.word})) << c.module << " " << c.flags;
    if (reg1_cleared) {
      EXPECT_EQ(k.writes(c.site, 1), std::vector<uint32_t>{0}) << c.module << " " << c.flags;
    }
  }
}

// A refused set-up of an input port: the module, its flags, the port's site,
// the message it prints; image: the clocked modules' FPGA image (their model
// fitted), 0 for the others, whose register 0 then holds only the 0 it was
// cleared with.
struct RefusalCase {
  const char* module;
  const char* flags;
  int site;
  const char* message;
  uint32_t image = 0;
};

inline void expect_refusals(const std::vector<RefusalCase>& cases, bool both = false) {
  for (const auto& c : cases) {
    SonetCard k(c.module, c.flags, iomtest::series5(), both ? c.module : "NONE");
    const auto model =
        c.image ? qor::sim::fit_clocked_sonet(*k.m.c.card, std::string(c.module).back() == '7', c.image) : nullptr;
    EXPECT_LT(k.port(c.site, -1), 0) << c.module << " " << c.flags;
    EXPECT_TRUE(k.said(c.message)) << c.module << " " << c.flags << ": " << k.out;
    if (!c.image) {
      EXPECT_EQ(k.writes(c.site, 0), std::vector<uint32_t>{0}) << c.module << " " << c.flags;
    }
  }
}

} // namespace sonettest
