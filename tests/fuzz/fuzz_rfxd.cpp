// The RF tuner module's driver on a module whose registers and settings RAM
// hold arbitrary bytes: re-tuning, bandwidth and gain, the power reading and
// the AGC steps must stay defined whatever the module holds. The input gives
// the step byte (which of the eleven driver calls runs, its value modulo
// 11: each is many card commands, so an input runs one and the run reaches
// them all), the 256 register bytes, then the arguments.
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "iom/rfxd/radio.h"
#include "iom/rfxd/rfxd.h"
#include "platform/sim/iom/rfxd/rfxd.h"
#include "platform/sim/platform.h"
#include "qub.h"

namespace {

struct RfxdCard {
  qor::sim::Platform sim;
  std::shared_ptr<qor::sim::Rfxd> module;
  QUBSTRUCT h{};
  bool open = false;
};

RfxdCard& rfxd_card() {
  static RfxdCard* c = [] {
    setenv("QORROOT", "/nonexistent-qor-root", 1);
    unsetenv("QORSIM");
    auto* f = new RfxdCard;
    qor::sim::Card& card = f->sim.add_card(0, qor::sim::CardDesc::of_type(6, 2));
    std::memset(&f->h, 0, sizeof f->h);
    static volatile int32_t brk = 0;
    f->open = qub_open(&f->h, "DEVNO=0,NOLOCK=1,IOM1=RFXD3,IOM2=NONE,TIMEOUT=1", &brk, 0) == 1;
    f->module = qor::sim::fit_rfxd(card, 1);
    return f;
  }();
  return *c;
}

template <class T> T take(const uint8_t*& data, size_t& size) {
  T v{};
  const size_t n = size < sizeof v ? size : sizeof v;
  std::memcpy(&v, data, n);
  data += n, size -= n;
  return v;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  rfxd_card();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RfxdCard& c = rfxd_card();
  if (!c.open) return 0;
  QUBSTRUCT* p = &c.h;
  const int step = size > 0 ? data[0] % 11 : 0;
  data += size > 0, size -= size > 0;
  for (size_t i = 0; i < 256; ++i) c.module->regs[i] = i < size ? data[i] : 0;
  const size_t skip = size < 256 ? size : 256;
  data += skip, size -= skip;
  const double freq = take<double>(data, size);
  const int gain = take<int32_t>(data, size), bw = take<int32_t>(data, size), pwr = take<int32_t>(data, size);
  const int mode = take<int32_t>(data, size), opts = take<int32_t>(data, size);
  switch (step) {
  case 0: rfxd_set_freq(p, 1, freq); break;
  case 1: rfxd_set_gain(p, 1, gain); break;
  case 2: rfxd_set_bw(p, 1, bw); break;
  case 3: radmode(p, 1, mode); break;
  case 4: radbias(p, 1, gain, bw, pwr, mode, opts, gain); break;
  case 5: rfxd_set_opts(p, 1, opts & ~0x22); break; // no calibration, no reference change
  case 6: rfxd_get_rfpwr(p, 1); break;
  case 7: rfxd_agc_update(p, 1); break;
  case 8: radagcp(p, 1, pwr); break;
  case 9: agc_set_gain(p, 1, gain); break;
  default: radagcv(p, 1, pwr); break;
  }
  c.module->writes.clear();
  c.module->reads.clear();
  return 0;
}
