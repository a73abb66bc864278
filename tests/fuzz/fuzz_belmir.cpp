// The belmir module's keys on a module whose state block holds arbitrary
// bytes: frequency, gain, attenuation, module gain, options and output
// delay, and the power, level, temperature, rate and delay reads must stay
// defined whatever the block and the readings hold. The input gives the
// operation byte (its value modulo 4: the frequency, option and delay
// settings, the four gain settings, the reads, or the enable and status;
// each is many card commands, so an input runs one group and the run
// reaches them all), the state block's 52 bytes after its checksum word,
// the detector, temperature and level readings (32-bit each), then the key
// values: frequency and delay (doubles), gain and option word (32-bit each).
#include <cstdio>
#include <cstring>
#include <memory>

#include "bus/iomstate.h"
#include "fuzz_input.h"
#include "iom/belmir/belmir.h"
#include "iom/iom.h"
#include "platform/sim/iom/belmir/belmir.h"
#include "platform/sim/iom/modsim.h"
#include "platform/sim/platform.h"
#include "qub.h"

namespace {

constexpr size_t kStateBytes = 56;

// A series-5 card with the module in site 1, opened and set up once.
struct BelmirCard {
  BelmirCard() : card(sim.add_card(0, qor::sim::CardDesc::of_type(6, 2))) {
    static volatile int32_t brk = 0;
    open = qub_open(&h, "DEVNO=0,NOLOCK=1,IOM1=D2AWG3,IOM2=NONE,TIMEOUT=1", &brk, 0) == 1;
    iom = qor::sim::fit_modules(card, true, false);
    module = qor::sim::fit_belmir(card, 1);
    // The set-up makes the port's state block, which each input then fills.
    if (open) belmir_setup(&h, 1, 1, -16, 100000000, 0, 0);
  }
  qor::sim::Platform sim;
  qor::sim::Card& card;
  QUBSTRUCT h{};
  bool open = false;
  std::shared_ptr<qor::sim::IomSim> iom;
  std::shared_ptr<qor::sim::BelmirModel> module;
};

BelmirCard& belmir_card() {
  setenv("QORROOT", "/nonexistent-qor-root", 1);
  unsetenv("QORSIM");
  static BelmirCard* c = new BelmirCard;
  return *c;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  if (!belmir_card().open) std::fprintf(stderr, "fuzz_belmir: the simulated card did not open\n");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BelmirCard& c = belmir_card();
  QUBSTRUCT* p = &c.h;
  int32_t* ss = c.open ? iom_get_state(p, 1) : nullptr;
  if (ss == nullptr) return 0;
  // The module's block as the input gives it (the host copy, which the keys work on).
  qorfuzz::Input in(data, size);
  const int op = in.byte() % 4;
  auto* block = reinterpret_cast<uint8_t*>(ss);
  for (size_t i = 4; i < kStateBytes; ++i) block[i] = in.byte();
  c.module->detector = in.u32();
  c.module->temperature = in.u32();
  c.module->level = in.u32();
  // Frequency and delay: two doubles, low words first.
  const uint32_t words[4] = {in.u32(), in.u32(), in.u32(), in.u32()};
  double freq = 0, ns = 0;
  std::memcpy(&freq, words, sizeof freq);
  std::memcpy(&ns, words + 2, sizeof ns);
  int32_t gain = in.i32(), opts = in.i32();
  int32_t l = 0;
  double d = 0;
  switch (op) {
  case 0:
    qub_setkey(p, -1, KEY_RFFREQ, &freq, sizeof freq);
    qub_setkey(p, -1, KEY_RFOPTS, &opts, sizeof opts);
    qub_setkey(p, -1, KEY_MTOFF, &ns, sizeof ns);
    break;
  case 1:
    for (int key : {KEY_RFGAIN, KEY_RFATTN, KEY_MGAIN, KEY_GAIN}) qub_setkey(p, -1, key, &gain, sizeof gain);
    break;
  case 2:
    for (int key : {KEY_RFPWR, KEY_ADLM, KEY_RFGAIN, KEY_RFATTN, KEY_MGAIN}) qub_getkey(p, -1, key, &l, sizeof l);
    for (int key : {KEY_RFFREQ, KEY_RFBW, KEY_DRATE, KEY_MTOFF, KEY_TEMP, KEY_NTPOFF})
      qub_getkey(p, -1, key, &d, sizeof d);
    break;
  default:
    qub_enable_module(p, 1, 1);
    status_flags(p);
    break;
  }
  std::lock_guard lk(c.card.mutex());
  c.module->pin_log.clear();
  c.module->dac_log.clear();
  c.module->lmx_log.clear();
  c.module->poly.clear();
  // The module's own records of what it ran.
  qor::sim::SoftModule& mod = *c.iom->soft[0];
  for (auto& [n, pt] : mod.parts) pt.log.clear();
  mod.writes.clear();
  mod.blocks.clear();
  return 0;
}
