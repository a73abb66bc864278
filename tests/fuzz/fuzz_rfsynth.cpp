// The RF tuner module's drivers over module registers and settings RAM of
// arbitrary bytes: the input picks the variant, fills the simulated
// module's 256 registers (settings RAM included) and its synthesizer and
// Si5338 registers, then runs one driver step: re-tuning to the stored
// frequency, tuning, reading the power, an AGC step, setting a rate, a DAC
// channel or the 25 MHz divider. The first byte picks the variant (its
// value modulo 3) and the step (the rest of it): each step is many card
// commands, so an input runs one and the run reaches them all.
#include <bit>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_input.h"
#include "iom/rfxd/clocks.h"
#include "iom/rfxd/regs.h"
#include "iom/rfxd/rfxd.h"
#include "iom/rfxd/synth.h"
#include "platform/sim/iom/rfxd/clocks.h"
#include "platform/sim/iom/rfxd/rfxd.h"
#include "platform/sim/iom/rfxd/synth.h"
#include "platform/sim/platform.h"
#include "qub.h"

namespace {

struct RfxdCard {
  qor::sim::Platform sim;
  QUBSTRUCT h{};
  std::shared_ptr<qor::sim::Rfxd> m;
  std::shared_ptr<qor::sim::RfxdSynth> s;
  std::shared_ptr<qor::sim::RfxdClocks> k;
  bool open = false;
};

RfxdCard& card(int rev) {
  static RfxdCard* cards[3] = {};
  RfxdCard*& c = cards[rev - 1];
  if (!c) {
    setenv("QORROOT", "/nonexistent-qor-root", 1);
    unsetenv("QORSIM");
    c = new RfxdCard;
    qor::sim::Card& sc = c->sim.add_card(0, qor::sim::CardDesc::of_type(6, 2));
    std::memset(&c->h, 0, sizeof c->h);
    static volatile int32_t brk = 0;
    const std::string items = "DEVNO=0,NOLOCK=1,IOM1=RFXD" + std::to_string(rev) + ",IOM2=NONE,TIMEOUT=1";
    c->open = qub_open(&c->h, items.c_str(), &brk, 0) == 1;
    c->m = qor::sim::fit_rfxd(sc, 1);
    c->s = qor::sim::fit_rfxd_synth(*c->m);
    c->k = qor::sim::fit_rfxd_clocks(*c->m);
  }
  return *c;
}

} // namespace

QUB_FUZZ_QUIET_NO_LEAK_SCAN_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const uint8_t first = in.byte();
  RfxdCard& c = card(1 + first % 3);
  const int step = first / 3 % 7;
  if (!c.open) return 0;
  for (auto& r : c.m->regs) r = in.byte();
  c.m->regs[7] = 0; // no strobe pending
  for (auto& r : c.s->chip) r = in.byte();
  for (auto& r : c.k->si[0]) r = in.byte();
  c.k->status = in.byte();
  c.m->writes.clear();
  c.m->reads.clear();
  c.s->words.clear();
  c.s->chip_writes.clear();
  c.k->clk_writes.clear();
  c.k->si_writes.clear();
  c.k->dac_words.clear();
  QUBSTRUCT* p = &c.h;
  // The step's arguments, read whichever step runs.
  const double freq = std::bit_cast<double>(uint64_t(in.u32()) << 32 | in.u32());
  const int32_t rate = in.i32();
  const int chan = int(in.byte() % 10);
  const float level = std::bit_cast<float>(in.u32());
  const double divider = std::bit_cast<double>(uint64_t(in.u32()) << 32 | in.u32());
  switch (step) {
  case 0: synXref(p, 1); break;
  case 1: rfxd_set_freq(p, 1, freq); break;
  case 2: rfxd_get_rfpwr(p, 1); break;
  case 3: rfxd_agc_update(p, 1); break;
  case 4: rfxd_rate_set(p, 1, rate); break;
  case 5: dac_setchan(p, 1, chan, level); break;
  default: clk25_div(p, 1, divider); break;
  }
  return 0;
}
