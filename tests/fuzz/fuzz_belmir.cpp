// The belmir module's keys on a module whose state block holds arbitrary
// bytes: frequency, gain, attenuation, module gain, options and output
// delay, and the power, level, temperature, rate and delay reads must stay
// defined whatever the block and the readings hold. The input gives the
// state block's 52 bytes after its checksum word, the detector, temperature
// and level readings (32-bit each), then the key values: frequency and delay
// (doubles), gain and option word (32-bit each).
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

constexpr size_t kStateBytes = 56, kBody = kStateBytes - 4;

struct BelmirCard {
  qor::sim::Platform sim;
  std::shared_ptr<qor::sim::BelmirModel> module;
  std::shared_ptr<qor::sim::IomSim> iom;
  qor::sim::Card* card = nullptr;
  QUBSTRUCT h{};
  bool open = false;
};

BelmirCard& belmir_card() {
  static BelmirCard* c = [] {
    setenv("QORROOT", "/nonexistent-qor-root", 1);
    unsetenv("QORSIM");
    auto* f = new BelmirCard;
    f->card = &f->sim.add_card(0, qor::sim::CardDesc::of_type(6, 2));
    std::memset(&f->h, 0, sizeof f->h);
    static volatile int32_t brk = 0;
    f->open = qub_open(&f->h, "DEVNO=0,IOM1=D2AWG3,IOM2=NONE,TIMEOUT=1", &brk, 0) == 1;
    f->iom = qor::sim::fit_modules(*f->card, true, false);
    f->module = qor::sim::fit_belmir(*f->card, 1);
    // The set-up makes the port's state block, which each input then fills.
    if (f->open) belmir_setup(&f->h, 1, 1, -16, 100000000, 0, 0);
    return f;
  }();
  return *c;
}

template <class T> T take(const uint8_t*& data, size_t& size) {
  T v{};
  const size_t n = size < sizeof v ? size : sizeof v;
  if (n > 0) std::memcpy(&v, data, n);
  data += n, size -= n;
  return v;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  belmir_card();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  BelmirCard& c = belmir_card();
  if (!c.open) return 0;
  QUBSTRUCT* p = &c.h;
  int32_t* ss = iom_get_state(p, 1);
  if (ss == nullptr) return 0;
  // The module's block as the input gives it (the host copy, which the keys work on).
  uint8_t body[kBody] = {};
  if (size > 0) std::memcpy(body, data, size < kBody ? size : kBody);
  std::memcpy(reinterpret_cast<uint8_t*>(ss) + 4, body, kBody);
  const size_t skip = size < kBody ? size : kBody;
  data += skip, size -= skip;
  c.module->detector = take<uint32_t>(data, size);
  c.module->temperature = take<uint32_t>(data, size);
  c.module->level = take<uint32_t>(data, size);
  double freq = take<double>(data, size), ns = take<double>(data, size);
  int32_t gain = take<int32_t>(data, size), opts = take<int32_t>(data, size);
  qub_setkey(p, -1, KEY_RFFREQ, &freq, sizeof freq);
  for (int key : {KEY_RFGAIN, KEY_RFATTN, KEY_MGAIN, KEY_GAIN}) qub_setkey(p, -1, key, &gain, sizeof gain);
  qub_setkey(p, -1, KEY_RFOPTS, &opts, sizeof opts);
  qub_setkey(p, -1, KEY_MTOFF, &ns, sizeof ns);
  int32_t l = 0;
  double d = 0;
  for (int key : {KEY_RFPWR, KEY_ADLM, KEY_RFGAIN, KEY_RFATTN, KEY_MGAIN}) qub_getkey(p, -1, key, &l, sizeof l);
  for (int key : {KEY_RFFREQ, KEY_RFBW, KEY_DRATE, KEY_MTOFF, KEY_TEMP, KEY_NTPOFF})
    qub_getkey(p, -1, key, &d, sizeof d);
  qub_enable_module(p, 1, 1);
  status_flags(p);
  std::lock_guard lk(c.card->mutex());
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
