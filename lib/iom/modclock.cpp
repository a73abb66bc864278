/*
 * Clock support for register-driven modules: it takes the clock letter from the configuration,
 * reports refused letters and drives module registers through qub_wmodreg. The PLL load plans all
 * its words before its first write, so a refused rate leaves the module as it was.
 */
#include "iom/modclock.h"

#include <cstdio>

#include "bus/modreg.h"
#include "part/enhancedpll.h"

namespace qor::iom {

namespace {

constexpr uint32_t kPllWord = 0x802F0000u, kPllLast = 0x803D0000u;
constexpr int64_t kPllSettleUs = 40000, kPllWordUs = 100;

} // namespace

char muxclk_letter(const QUBSTRUCT* p) {
  if (p == nullptr || p->config == nullptr) return 0;
  // An empty value, with MUXCLK= at the very end of the string, returns the terminating zero and
  // so reads as no flag.
  const int i = findflagp("MUXCLK", p->config);
  if (i < 0 || p->config[i] != '=') return 0;
  return p->config[i + 1];
}

void muxclk_refused(char letter, int port, const char* list) {
  std::printf("Illegal MUXCLK=%c flag - ignored\n", letter);
  std::printf("Allowable Clock Choices: MUXCLK=%s%s%s\n", port == 2 ? "" : "A,", port == 1 ? "" : "B,", list);
}

int enhancedpll_load(QUBSTRUCT* p, int site, int rate, uint32_t ref, uint32_t max, uint32_t mode) {
  uint32_t w[ENHANCEDPLL_WORDS] = {};
  if (rate <= 0) return -1;
  char msg[256] = {};
  const int planned = calc_enhancedpll_values(uint32_t(rate), ref, max, w, msg, sizeof msg);
  // Printed before the test, so that the message of a refusal is shown too.
  std::fputs(msg, stdout);
  if (planned < 0) return -1;
  qub_wmodreg(p, site, 0, int32_t(mode), 32);
  udelay(kPllSettleUs);
  for (int i = 0; i < ENHANCEDPLL_WORDS; ++i) {
    qub_wmodreg(p, site, 1, 0, 32);
    udelay(kPllWordUs);
    qub_wmodreg(p, site, 1, int32_t(w[i] | (i < ENHANCEDPLL_WORDS - 1 ? kPllWord : kPllLast)), 32);
    udelay(kPllWordUs);
  }
  qub_wmodreg(p, site, 1, 0, 32);
  udelay(kPllSettleUs);
  return 0;
}

void si5326_print_debug(const si5326_regcfg* rc) {
  // The whole dump: the fields and the 128 registers at most take under
  // 6 KiB.
  char text[8192] = {};
  si5326_regcfg_debug(rc, text, sizeof text);
  std::fputs(text, stdout);
}

int reg_enable(QUBSTRUCT* p, int site, int32_t reg, int on) {
  // Writing 0 first gives the register a 0 to 1 step even when it already held 1.
  qub_wmodreg(p, site, reg, 0, 32);
  if (on) qub_wmodreg(p, site, reg, 1, 32);
  return 0;
}

} // namespace qor::iom
