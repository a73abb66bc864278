// The selvik module's key paths and programming steps on a state block of
// arbitrary bytes: tuning, gain, attenuation, the stored options and the key
// reads, the converter, transceiver and JESD core programming must stay
// defined whatever the block holds. The input gives an operation byte, the
// 168 block bytes, then the frequency (double), gain, attenuation, port and
// DDC record. The operation byte picks the one programming step or key group
// an input runs (each is many card commands): the run reaches them all, an
// input stays cheap.
#include <cstring>
#include <memory>

#include "bus/iomblock.h"
#include "bus/iomstate.h"
#include "fuzz_input.h"
#include "iom/selvik/selvik.h"
#include "platform/sim/iom/modsim.h"
#include "platform/sim/iom/selvik/selvik.h"
#include "platform/sim/platform.h"
#include "qub.h"

namespace {

constexpr size_t kBlockBytes = 168;

// A QUB5 card whose site 1 holds the selvik (its model fitted), opened once.
struct SelvikCard {
  SelvikCard() {
    setenv("QORROOT", "/nonexistent-qor-root", 1);
    unsetenv("QORSIM");
    qor::sim::Card& card = sim.add_card(0, qor::sim::CardDesc::of_type(6, 2));
    static volatile int32_t brk = 0;
    open = qub_open(&h, "DEVNO=0,NOLOCK=1,IOM1=A2D20,IOM2=NONE,TIMEOUT=1", &brk, 0) == 1;
    qor::sim::fit_modules(card, true, false);
    module = qor::sim::fit_selvik(card);
  }
  qor::sim::Platform sim;
  QUBSTRUCT h{};
  bool open = false;
  std::shared_ptr<qor::sim::SelvikModel> module;
};

SelvikCard& selvik_card() {
  static SelvikCard* c = new SelvikCard;
  return *c;
}

} // namespace

QUB_FUZZ_QUIET_NO_LEAK_SCAN_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  SelvikCard& c = selvik_card(); // opened by the first input
  QUBSTRUCT* p = c.open && c.module ? &c.h : nullptr;
  if (p == nullptr) return 0;
  const uint8_t op = in.byte();
  int32_t block[kBlockBytes / 4] = {};
  for (size_t i = 0; i < kBlockBytes; ++i) reinterpret_cast<uint8_t*>(block)[i] = in.byte();
  const uint64_t bits = uint64_t(in.u32()) | uint64_t(in.u32()) << 32;
  double freq = 0;
  std::memcpy(&freq, &bits, sizeof freq);
  const int gain = in.i32(), attn = in.i32();
  const int port = int8_t(in.byte()), k = int8_t(in.byte());
  // One programming step on the block itself, or one group of keys.
  switch (op % 10) {
  case 0: DDC_setfreq(p, k, block); break;
  case 1: ad6688_cfg(p, 1, block); break;
  case 2: jesd_setup(p, 1, block); break;
  case 3: selvik_set_freq(p, port, block, freq); break;
  case 4: selvik_set_gain(p, port, gain, block); break;
  case 5: selvik_set_attn(p, port, attn, block); break;
  case 6: iom_exec(p, 1); break;
  default:
    // The keys on port 1's block holding the same bytes (its count word as
    // the block gives it, within the block): the settings, then the reads.
    if (int32_t* st = iom_alloc_state(p, 1, int(kBlockBytes))) {
      std::memcpy(st, block, kBlockBytes);
      iom_set_state(p, 1);
      if (op % 10 == 7) {
        qub_setkeyd(p, -1, KEY_RFFREQ, freq);
      } else if (op % 10 == 8) {
        qub_setkeyl(p, -1, KEY_RFGAIN, gain);
        qub_setkeyl(p, -1, KEY_RFATTN, attn);
      } else {
        qub_getkeyd(p, -1, KEY_RFFREQ);
        qub_getkeyl(p, -1, KEY_RFGAIN);
        qub_getkeyl(p, -1, KEY_RFPWR);
        qub_getkeyl(p, -1, KEY_ADLM);
        selvik_get_freq(p, port);
        selvik_get_adcrate(p);
      }
    }
    break;
  }
  c.module->trace.clear();
  c.module->adc_log.clear();
  c.module->jesd_log.clear();
  c.module->xcvr_selects.clear();
  return 0;
}
