// The corvil L-band tuner module's driver on arbitrary state blocks (the
// module keeps the block between processes, so a later process may read
// anything there): the key operations, the readings, the clock plan and the
// plan query must stay defined whatever the block holds. The input gives
// an operation byte, the 72 block bytes, then the option word, the level
// meter mode, the detector word, the level word and the query's two doubles.
// The operation byte picks the one key operation or reading an input runs
// (each is tens to hundreds of card commands), before the state dump and
// the plan query that every input runs: the run reaches every operation,
// an input stays cheap.
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "iom/corvil/corvil.h"
#include "platform/sim/iom/corvil/corvil.h"
#include "platform/sim/iom/modsim.h"
#include "platform/sim/platform.h"
#include "qub.h"

namespace {

// The input, read front to back; what is missing reads as zeros.
class Input {
public:
  Input(const uint8_t* d, size_t n) : d_(d), n_(n) {}
  void bytes(void* out, size_t want) {
    const size_t got = want < n_ ? want : n_;
    std::memset(out, 0, want);
    std::memcpy(out, d_, got);
    d_ += got;
    n_ -= got;
  }
  template <class T> T next() {
    T v;
    bytes(&v, sizeof v);
    return v;
  }

private:
  const uint8_t* d_;
  size_t n_;
};

// One simulated series-5 card with the module in site 1, opened once.
class Rig {
public:
  Rig() {
    setenv("QORROOT", "/nonexistent-qor-root", 1);
    unsetenv("QORSIM");
    qor::sim::Card& card = sim_.add_card(0, qor::sim::CardDesc::of_type(6, 2));
    std::memset(&h_, 0, sizeof h_);
    static volatile int32_t brk = 0;
    open_ = qub_open(&h_, "DEVNO=0,IOM1=LB2D3,IOM2=NONE,TIMEOUT=1", &brk, 0) == 1;
    mods_ = qor::sim::fit_modules(card, true, false);
    model_ = qor::sim::fit_corvil(card, 1);
  }
  QUBSTRUCT* handle() { return open_ ? &h_ : nullptr; }
  qor::sim::CorvilModel& model() { return *model_; }
  // Keeps the simulated module's logs from growing over the run.
  void forget() {
    qor::sim::SoftModule* m = mods_->site(0);
    m->blocks.clear();
    m->writes.clear();
    for (auto& [part, pt] : m->parts) pt.log.clear();
  }

private:
  qor::sim::Platform sim_;
  std::shared_ptr<qor::sim::IomSim> mods_;
  std::shared_ptr<qor::sim::CorvilModel> model_;
  QUBSTRUCT h_{};
  bool open_ = false;
};

Rig& rig() {
  static Rig* r = new Rig;
  return *r;
}

} // namespace

// The card opens with the first input.
QUB_FUZZ_QUIET_NO_LEAK_SCAN_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QUBSTRUCT* p = rig().handle();
  if (p == nullptr) return 0;
  Input in(data, size);
  const uint8_t op = in.next<uint8_t>();
  int32_t block[18];
  in.bytes(block, sizeof block);
  const int opts = in.next<int32_t>(), mode = in.next<int32_t>();
  rig().model().detector = in.next<int32_t>();
  rig().model().level = in.next<uint16_t>();
  double info[4] = {};
  info[0] = in.next<double>();
  info[1] = in.next<double>();
  switch (op % 12) {
  case 0: corvil_stv6111(p, 1, block); break;
  case 1: corvil_set_rfopts(p, 1, block, opts); break;
  case 2: corvil_dcs(p, 1, block); break;
  case 3: corvil_toggles(p, 1, block); break;
  case 4: corvil_hbf(p, 1, block); break;
  case 5: corvil_cfir(p, 1, block); break;
  case 6: corvil_si5338(p, 1, block, mode & 1); break;
  case 7: corvil_lna(p, 1, block); break;
  case 8: corvil_ais(p, 1, block); break;
  case 9: corvil_rfpwr(p, 1, block); break;
  case 10: corvil_adclm(p, 1, mode, block); break;
  default: corvil_clkstat(p, 1, block); break;
  }
  corvil_dump_state(p, 1, block);
  qub_query(p, 1, 1, info);
  rig().forget();
  return 0;
}
