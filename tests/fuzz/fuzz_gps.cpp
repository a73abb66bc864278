// The GPS module's report on a module whose window holds arbitrary words:
// the time, position, status and NMEA words, the update state and the
// millisecond digits. The report, its clock setting (chrony or the system
// clock, both simulated) and its verbose dump must stay defined and read
// nothing past the NMEA bound. The input gives the verbose byte, then
// (address index, word) pairs of 5 bytes.
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "iom/gps/gps.h"
#include "platform/sim/iom/gps/gps.h"
#include "platform/sim/platform.h"
#include "qub.h"

namespace {

struct GpsCard {
  qor::sim::Platform sim;
  std::shared_ptr<qor::sim::GpsModel> module;
  QUBSTRUCT h{};
  bool open = false;
};

GpsCard& gps_card() {
  static GpsCard* c = [] {
    setenv("QORROOT", "/nonexistent-qor-root", 1);
    unsetenv("QORSIM");
    auto* f = new GpsCard;
    qor::sim::Card& card = f->sim.add_card(0, qor::sim::CardDesc::of_type(6, 2));
    std::memset(&f->h, 0, sizeof f->h);
    static volatile int32_t brk = 0;
    f->open = qub_open(&f->h, "DEVNO=0,IOM1=GPS2,IOM2=NONE,TIMEOUT=1,GPS2CHRONY=0,GPS2SYS_WIN=0", &brk, 0) == 1;
    f->module = qor::sim::fit_gps(card, 1, 2, true);
    return f;
  }();
  return *c;
}

// The words an input may set: the update state, the time and position
// words, the NMEA length, the millisecond digits, the first NMEA words and
// the status words.
constexpr uint32_t kAddrs[] = {0xFD000100, 0xFD000104, 0xFD000108, 0xFD00010C, 0xFD000110, 0xFD000114,
                               0xFD000118, 0x1004,     0x2000,     0x2004,     0x23FC,     0x2400,
                               0xFD000020, 0xFD000024, 0xFD000050, 0xFD000008};

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  gps_card();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GpsCard& c = gps_card();
  if (!c.open || size < 1) return 0;
  c.h.verbose = uint8_t(data[0] % 3);
  data += 1, size -= 1;
  c.module->forced.clear();
  for (; size >= 5; data += 5, size -= 5) {
    uint32_t w;
    std::memcpy(&w, data + 1, 4);
    c.module->forced[kAddrs[data[0] % (sizeof kAddrs / sizeof kAddrs[0])]] = w;
  }
  double rec[6];
  dump_gps(&c.h, 1, 0, rec);
  qub_dump_gps(&c.h, 1);
  c.sim.virtual_clock().set_wall(2366841600.0);
  return 0;
}
