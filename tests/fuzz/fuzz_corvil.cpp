// The corvil L-band tuner module's driver on arbitrary state blocks (the
// module keeps the block between processes, so a later process may read
// anything there): the key operations, the readings, the clock plan and the
// plan query must stay defined whatever the block holds. The input gives
// the 72 block bytes, then the arguments.
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "iom/corvil/corvil.h"
#include "platform/sim/iom/corvil/corvil.h"
#include "platform/sim/iom/modsim.h"
#include "platform/sim/platform.h"
#include "qub.h"

namespace {

struct CorvilCard {
  qor::sim::Platform sim;
  std::shared_ptr<qor::sim::IomSim> mods;
  std::shared_ptr<qor::sim::CorvilModel> module;
  QUBSTRUCT h{};
  bool open = false;
};

CorvilCard& corvil_card() {
  static CorvilCard* c = [] {
    setenv("QORROOT", "/nonexistent-qor-root", 1);
    unsetenv("QORSIM");
    auto* f = new CorvilCard;
    qor::sim::Card& card = f->sim.add_card(0, qor::sim::CardDesc::of_type(6, 2));
    std::memset(&f->h, 0, sizeof f->h);
    static volatile int32_t brk = 0;
    f->open = qub_open(&f->h, "DEVNO=0,IOM1=LB2D3,IOM2=NONE,TIMEOUT=1", &brk, 0) == 1;
    f->mods = qor::sim::fit_modules(card, true, false);
    f->module = qor::sim::fit_corvil(card, 1);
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
  corvil_card();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CorvilCard& c = corvil_card();
  if (!c.open) return 0;
  QUBSTRUCT* p = &c.h;
  int32_t block[18] = {};
  const size_t n = size < sizeof block ? size : sizeof block;
  std::memcpy(block, data, n);
  data += n, size -= n;
  const int opts = take<int32_t>(data, size), mode = take<int32_t>(data, size);
  c.module->detector = take<int32_t>(data, size);
  c.module->level = take<uint16_t>(data, size);
  double info[4] = {take<double>(data, size), take<double>(data, size), 0, 0};
  corvil_stv6111(p, 1, block);
  corvil_set_rfopts(p, 1, block, opts);
  corvil_dcs(p, 1, block);
  corvil_toggles(p, 1, block);
  corvil_hbf(p, 1, block);
  corvil_cfir(p, 1, block);
  corvil_si5338(p, 1, block, mode & 1);
  corvil_lna(p, 1, block);
  corvil_ais(p, 1, block);
  corvil_rfpwr(p, 1, block);
  corvil_adclm(p, 1, mode, block);
  corvil_clkstat(p, 1, block);
  corvil_dump_state(p, 1, block);
  qub_query(p, 1, 1, info);
  // Keep the simulated module's logs from growing over the run.
  qor::sim::SoftModule* m = c.mods->site(0);
  m->blocks.clear();
  m->writes.clear();
  for (auto& [part, pt] : m->parts) pt.log.clear();
  return 0;
}
