// The VITA-49 context of a network stream follows the keys that change it.
#include "hw/modclass.h"
#include "net/net.h"

namespace {

// Packet mode of VITA-49 streams.
constexpr int kPktVita = 5;

} // namespace

extern "C" int qub_update_vctx(QUBSTRUCT* p, int dmac, int key, double value) {
  if (p == nullptr || p->pktmode != kPktVita) return 0;
  bool vita_module = false;
  for (int s = 0; s < 2; ++s)
    vita_module = vita_module || p->mtype[s] == qor::hw::kTgVita || p->mtype[s] == -qor::hw::kTgVita;
  if (!vita_module && p->niop <= 0) return 0;
  return vctx_refresh(p, dmac, key, value);
}
