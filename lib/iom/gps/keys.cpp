// The GPS module's keys: its mode, its report (six doubles) and its dump.
// Only the module of the class code as given answers them.
#include "hw/classcodes.h"
#include "iom/gps/gps.h"
#include "iom/keyargs.h"

namespace qor::iom {
namespace {

bool fitted(const KeyArgs& k) { return k.p->mtype[k.side - 1] == hw::kGps; }

} // namespace

bool gps_set_key(const KeyArgs& k) {
  if (k.key != KEY_GPSMODE || !fitted(k)) return false;
  const int32_t v = k.word();
  qub_jpmemwr(k.p, k.side, 0x100, v, 1);
  qub_jpmemwr(k.p, k.side, int32_t(0xFD000004u), v, 4);
  return true;
}

bool gps_get_key(const KeyArgs& k) {
  if (!fitted(k)) return false;
  switch (k.key) {
  case KEY_GPS: {
    double g[6] = {};
    dump_gps(k.p, k.side, 0, g);
    k.put(g, sizeof g);
    return true;
  }
  case KEY_DUMP: k.putl(dump_gps(k.p, k.side, 0, nullptr)); return true;
  default: return false;
  }
}

} // namespace qor::iom
