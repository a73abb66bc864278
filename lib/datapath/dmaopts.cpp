// Configuration flags read by the DMA set-up.
#include <cstring>

#include "datapath/dmaplan.h"

namespace qor::datapath {

// Turns the flag text of the handle's configuration into the options the set-up plan works from, a
// null configuration counting as empty. Flags that are absent leave either the PlanOptions default
// or the default given here.
PlanOptions readPlanOptions(const QUBSTRUCT& p) {
  PlanOptions o;
  const char* cfg = p.config ? p.config : "";
  if (findflag("CSIZE", cfg) >= 0) o.csize = findintflag("CSIZE", cfg);
  if (findflag("COFFS", cfg) >= 0) o.coffs = findintflag("COFFS", cfg);
  char mem[QUB_FLAGVAL] = {};
  if (findstrflagn("MEM", cfg, mem, sizeof mem, 1) > 0) {
    // Any MEM value other than these two leaves o.mem at its default.
    if (std::strcmp(mem, "ALL") == 0) o.mem = 1;
    else if (std::strcmp(mem, "EXT") == 0) o.mem = 2;
  }
  o.cbase = findintflagdef("CBASE", cfg, 0x1000000);
  o.skiponcard = findintflagdef("SKIPONCARD", cfg, 0);
  o.dio = findintflagdef("DIO", cfg, 0);
  if (findflag("BLOCK", cfg) >= 0) o.block = findintflag("BLOCK", cfg);
  if (findflag("PPLM", cfg) >= 0) o.pplm = findintflag("PPLM", cfg);
  o.rxraw = findflag("RXRAWDATA", cfg) >= 0 || findflag("RXRAWSDDS", cfg) >= 0;
  o.nodma = findintflagdef("NODMA", cfg, 0);
  return o;
}

} // namespace qor::datapath
