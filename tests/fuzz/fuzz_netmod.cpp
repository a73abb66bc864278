// The network module drivers on arbitrary configuration flags, rates and
// widths: the SONET, clocked SONET, 1 GbE SDDS, 10 GbE SDDS and 10 GbE
// VITA-49 set-ups of a module port, then the keys that reach them (TCOFF,
// JOIN, LEAVE, IPADDR and the dump). Every refusal must be a message and a
// failure code: no division by zero, no value spilled into its neighbours
// through an undefined shift or conversion, nothing read or written past a
// buffer.
//
// Input: the module (a byte, modulo the table), the direction and gain
// byte, the rate (4 bytes, little-endian), the width (a signed byte), two
// doubles of the time-code offset, the group address (4 bytes), then the
// configuration items (text).
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>

#include "fuzz_input.h"
#include "platform/sim/iom/modsim.h"
#include "platform/sim/iom/sonet/clocked.h"
#include "platform/sim/net/quovin.h"
#include "platform/sim/net/sdds.h"
#include "platform/sim/net/torvik.h"
#include "platform/sim/platform.h"
#include "qub.h"

namespace {

constexpr const char* kModules[] = {"SNTXD1",  "SNTXD2",  "SNTXD4", "DXSNT4", "SNTXD5", "SNTXD6", "DXSNT6", "SNTXD7",
                                    "SDDSXD5", "DXSDDS5", "TGSXD2", "DXTGS2", "TGSXD1", "TGVXD1", "DXTGV1"};
constexpr size_t kCount = sizeof kModules / sizeof kModules[0];
constexpr size_t kHead = 1 + 1 + 4 + 1 + 16 + 4;
constexpr size_t kMaxItems = 400;

// A series-5 card with one module kind in site 1 and its model fitted,
// opened again for each input with that input's items.
struct NetCard {
  explicit NetCard(size_t kind) : name(kModules[kind]) {
    card = &sim.add_card(0, qor::sim::CardDesc::of_type(6, 2));
    const std::string n = name;
    if (n.find("SNT") != std::string::npos && (n.back() == '6' || n.back() == '7'))
      clocked = qor::sim::fit_clocked_sonet(*card, n.back() == '7', 0xC3C3C3C3u);
    else if (n.find("SDDS") != std::string::npos) sdds = qor::sim::fit_sdds(*card, 1);
    else if (n.find("TGS") != std::string::npos) quovin = qor::sim::fit_quovin(*card);
    else if (n.find("TGV") != std::string::npos) torvik = qor::sim::fit_torvik(*card);
  }
  qor::sim::Platform sim;
  qor::sim::Card* card = nullptr;
  const char* name;
  std::shared_ptr<qor::sim::ClockedSonetModel> clocked;
  std::shared_ptr<qor::sim::SddsModule> sdds;
  std::shared_ptr<qor::sim::QuovinModule> quovin;
  std::shared_ptr<qor::sim::TorvikModule> torvik;
};

NetCard& net_card(size_t kind) {
  static NetCard* cards[kCount] = {};
  if (cards[kind] == nullptr) cards[kind] = new NetCard(kind);
  return *cards[kind];
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  qorfuzz::quiet_stdout();
  setenv("QORROOT", "/nonexistent-qor-root", 1);
  unsetenv("QORSIM");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < kHead) return 0;
  NetCard& c = net_card(data[0] % kCount);
  const int dir = (data[1] & 1) ? 1 : -1, gain = int(data[1] >> 1) - 64;
  int32_t rate = 0;
  std::memcpy(&rate, data + 2, 4);
  const int bits = int(int8_t(data[6]));
  double tc[3] = {0, 0, 0};
  std::memcpy(tc, data + 7, 16);
  int32_t group = 0;
  std::memcpy(&group, data + 23, 4);
  std::string items(reinterpret_cast<const char*>(data + kHead), std::min(size - kHead, kMaxItems));
  for (char& ch : items)
    if (ch == '\0') ch = ',';

  QUBSTRUCT h{};
  static volatile int32_t brk = 0;
  const std::string config = std::string("DEVNO=0,NOLOCK=1,IOM1=") + c.name + ",IOM2=NONE,TIMEOUT=1,IOMWAIT=0," + items;
  if (qub_open(&h, config.c_str(), &brk, 0) != 1) {
    qub_close(&h);
    return 0;
  }
  // The module is not set up yet (the card's status word of site 1); what
  // the models recorded of earlier inputs is dropped.
  c.card->set_mem(h.cbase | 0x7FFDu, 0);
  {
    std::lock_guard hold(c.card->mutex());
    for (auto& r : c.card->modules().modregs) r.log.clear();
    if (c.sdds) c.sdds->pairs.clear();
    for (auto* w : {c.sdds ? c.sdds->wire.get() : nullptr, c.torvik ? c.torvik->wire.get() : nullptr})
      if (w) w->frames.clear();
  }
  qub_mport(&h, 1, -1, dir, bits, rate, gain, 0);
  qub_setkey(&h, -1, KEY_TCOFF, tc, sizeof tc);
  qub_setkey(&h, -1, KEY_IPCONN, &group, sizeof group);
  qub_setkey(&h, -1, KEY_IPDISC, &group, sizeof group);
  int32_t v = 0;
  qub_getkey(&h, -1, KEY_DUMP, &v, sizeof v);
  qub_enable_module(&h, 1, 1);
  qub_enable_module(&h, 1, 0);
  qub_close(&h);
  return 0;
}
