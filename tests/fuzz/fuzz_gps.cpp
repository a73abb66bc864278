// The GPS module's report on a module whose window holds arbitrary words:
// the time, position, status and NMEA words, the update state and the
// millisecond digits. The report, its clock setting (chrony or the system
// clock, both simulated) and its verbose dump must stay defined and read
// nothing past the NMEA bound. The input gives the verbose byte (its value
// modulo 3; the rest of it picks the report, dump_gps or qub_dump_gps: each
// reads the module's window word by word, so an input runs one), then
// (address index, word) pairs of 5 bytes.
#include <cstring>
#include <memory>

#include "fuzz_input.h"
#include "iom/gps/gps.h"
#include "platform/sim/iom/gps/gps.h"
#include "platform/sim/platform.h"
#include "qub.h"

namespace {

// A series-5 card opened with the GPS module in site 1 and both ways of
// setting the clock asked for.
class GpsCard {
public:
  GpsCard() {
    setenv("QORROOT", "/nonexistent-qor-root", 1);
    unsetenv("QORSIM");
    qor::sim::Card& card = sim_.add_card(0, qor::sim::CardDesc::of_type(6, 2));
    static volatile int32_t brk = 0;
    ok_ = qub_open(&h_, "DEVNO=0,IOM1=GPS2,IOM2=NONE,TIMEOUT=1,GPS2CHRONY=0,GPS2SYS_WIN=0", &brk, 0) == 1;
    gps_ = qor::sim::fit_gps(card, 1, 2, true);
  }
  bool ok() const { return ok_; }
  QUBSTRUCT* p() { return &h_; }
  qor::sim::GpsModel& gps() { return *gps_; }
  qor::sim::Platform& sim() { return sim_; }

private:
  qor::sim::Platform sim_;
  QUBSTRUCT h_{};
  bool ok_ = false;
  std::shared_ptr<qor::sim::GpsModel> gps_;
};

GpsCard& gps_card() {
  static GpsCard* c = new GpsCard;
  return *c;
}

// The words an input may set: the update state, the time and position
// words, the NMEA length, the millisecond digits, the first NMEA words and
// the status words.
constexpr uint32_t kAddrs[] = {0xFD000100, 0xFD000104, 0xFD000108, 0xFD00010C, 0xFD000110, 0xFD000114,
                               0xFD000118, 0x1004,     0x2000,     0x2004,     0x23FC,     0x2400,
                               0xFD000020, 0xFD000024, 0xFD000050, 0xFD000008};

} // namespace

// The card opens with the first input. The leak scan after an input cost
// three times the input; the leak check is left to the end of the run.
QUB_FUZZ_QUIET_NO_LEAK_SCAN_INIT()

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  GpsCard& c = gps_card();
  if (!c.ok() || size < 1) return 0;
  c.p()->verbose = uint8_t(data[0] % 3);
  const bool report = data[0] / 3 % 2 != 0;
  data += 1, size -= 1;
  c.gps().forced.clear();
  for (; size >= 5; data += 5, size -= 5) {
    uint32_t w;
    std::memcpy(&w, data + 1, 4);
    c.gps().forced[kAddrs[data[0] % (sizeof kAddrs / sizeof kAddrs[0])]] = w;
  }
  double rec[6];
  if (report) qub_dump_gps(c.p(), 1);
  else dump_gps(c.p(), 1, 0, rec);
  c.sim().virtual_clock().set_wall(2366841600.0); // the clock as the next input finds it
  return 0;
}
