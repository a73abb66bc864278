// The MxFE module's configuration from arbitrary flags: the record loaded
// from a configuration text and solved, or solved from arbitrary settings.
// The first byte picks which; the text or settings follow. Beside no
// undefined operation, the solver keeps its promises: a result of 0 or -1,
// its text terminated inside the buffer, a solved plan printable, with a
// signature that is never 0 and dividers and PLL values in their ranges.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "fuzz_input.h"
#include "iom/elvon/cfg.h"
#include "part/mxfe_clock.h"
#include "part/mxfe_solve.h"

QUB_FUZZ_QUIET_INIT()

namespace {

void check_solved(elvon_cfg& cfg) {
  char buf[qor::part::kMxfeTextSize];
  std::memset(buf, 'x', sizeof buf);
  buf[0] = '\0';
  const int r = elvon_cfg_solve(&cfg, buf, sizeof buf);
  QUB_FUZZ_CHECK(r == 0 || r == -1);
  QUB_FUZZ_CHECK(std::memchr(buf, '\0', sizeof buf) != nullptr);
  if (r != 0) return;
  QUB_FUZZ_CHECK(elvon_cfg_signature(&cfg) != 0);
  const elvon_plan& p = cfg.plan;
  QUB_FUZZ_CHECK(p.hmc_vco >= 2650000001u && p.hmc_vco <= 3549999999u);
  for (uint16_t d : p.hmc_div) QUB_FUZZ_CHECK(d >= 1 && d <= 4094 && (d == 1 || d == 3 || d == 5 || d % 2 == 0));
  QUB_FUZZ_CHECK(p.pll_r >= 1 && p.pll_r <= 4 && p.pll_d >= 1 && p.pll_d <= 4 && p.pll_m >= 2 && p.pll_m <= 50);
  QUB_FUZZ_CHECK(uint64_t(p.dev_ref) / p.pll_r * p.pll_n * p.pll_m == cfg.conf.dac_clk * p.pll_d);
  buf[0] = '\0';
  elvon_cfg_print(&cfg, buf, sizeof buf);
  QUB_FUZZ_CHECK(std::memchr(buf, '\0', sizeof buf) != nullptr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const uint8_t how = in.byte();
  elvon_cfg cfg;
  if (how & 1) {
    // Arbitrary settings; the plan part is the solver's own.
    elvon_cfg_default(&cfg);
    const std::string raw = in.rest();
    std::memcpy(&cfg.conf, raw.data(), std::min(raw.size(), sizeof cfg.conf));
  } else {
    const int rate = in.i32();
    std::string text = in.rest();
    if (text.size() >= QUB_CFGMAX) text.resize(QUB_CFGMAX - 1);
    std::vector<char> config = qorfuzz::cstr(text);
    // A handle that holds only the configuration text: nothing else of the
    // card is read by the loader.
    QUBSTRUCT h;
    std::memset(&h, 0, sizeof h);
    h.config = config.data();
    const int found = elvon_cfg_load(&h, 1, rate, &cfg);
    QUB_FUZZ_CHECK(found >= 0);
    const double mhz = elvon_adc_mhz(&h);
    QUB_FUZZ_CHECK(mhz == double(cfg.conf.adc_clk) / 1e6);
  }
  check_solved(cfg);
  return 0;
}
