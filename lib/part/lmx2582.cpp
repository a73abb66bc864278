// The LMX2582 register table and its DAC-rate plan.
#include "part/lmx2582.h"

#include <cmath>

namespace qor::part::lmx2582 {

namespace {

// Plans the synthesizer setting for a DAC rate and patches it into a register table. plan limits
// the rate, picks the divider and splits the ratio to kPfd into integer and fraction; apply and
// set_mix edit a caller's copy of the base table through change, which skips an address the table
// lacks.
constexpr Table kBase = {
    {{64, 0x00AF}, {62, 0x0000}, {61, 0x0001}, {59, 0x0000}, {48, 0x03FD}, {47, 0x08C0}, {46, 0x04A1}, {45, 0xA120},
     {44, 0x0007}, {43, 0x0000}, {42, 0x0000}, {41, 0x4240}, {40, 0x000F}, {39, 0x8104}, {38, 0x001E}, {37, 0x4000},
     {36, 0x0001}, {35, 0x0219}, {34, 0xC3F0}, {33, 0x4210}, {32, 0x4210}, {31, 0x0401}, {30, 0x0034}, {29, 0x0084},
     {28, 0x2924}, {25, 0x0000}, {24, 0x0509}, {23, 0x8842}, {22, 0x2300}, {20, 0x012C}, {19, 0x0965}, {14, 0x0420},
     {13, 0x4000}, {12, 0x7002}, {11, 0x0018}, {10, 0x10D8}, {9, 0x0302},  {8, 0x1084},  {7, 0x28B2},  {4, 0x1943},
     {2, 0x0500},  {1, 0x0809},  {0, 0x231C}}};

void change(Table& t, int addr, uint16_t clear, uint16_t set) {
  if (Reg* r = find(t, addr)) r->value = uint16_t((r->value & ~clear) | set);
}

} // namespace

const Table& base_table() { return kBase; }

Reg* find(Table& t, int addr) {
  for (Reg& r : t)
    if (r.addr == addr) return &r;
  return nullptr;
}

Plan plan(int64_t dac_rate) {
  Plan pl;
  pl.requested = dac_rate;
  int64_t d = dac_rate;
  if (d > kDacMax) {
    d = kDacMax;
    pl.limited = 1;
  } else if (d < kDacMin) {
    d = kDacMin;
    pl.limited = -1;
  }
  pl.rate = d;
  pl.channel_divider = d <= kDividerTop;
  pl.divider = pl.channel_divider ? 2 : 1;
  pl.vco = double(d) * pl.divider;
  const double n = pl.vco / kPfd;
  pl.n_int = int64_t(std::floor(n));
  pl.num = int64_t(std::round((n - double(pl.n_int)) * double(kDen)));
  pl.achieved = (double(pl.num) / double(kDen) + double(pl.n_int)) * kPfd / pl.divider;
  return pl;
}

void apply(const Plan& pl, Table& t) {
  // Without the divider these registers stay as they are, so a table that held a divided plan must
  // be reset from the base table first.
  if (pl.channel_divider) {
    change(t, 31, 0x0080, 0x0600);
    change(t, 34, 0, 0x0020);
    change(t, 35, 0x0186, 0x0002);
    change(t, 36, 0x0070, 0x0010);
    change(t, 47, 0x1800, 0);
    change(t, 48, 0x0003, 0);
  }
  // The integer sits one bit up, in bits 1 to 12: 40 is stored as 0x0050.
  change(t, 38, 0xFFFF, uint16_t((2 * pl.n_int) & 0x1FFE));
  change(t, 45, 0xFFFF, uint16_t(pl.num & 0xFFFF));
  change(t, 44, 0xFFFF, uint16_t((pl.num >> 16) & 0xFFFF));
}

// apply also sets bit 0x0400 of register 31 when the divider is on, so whichever of the two runs
// last decides it.
void set_mix(Table& t, int m) {
  change(t, 46, 0x0080, m ? 0x0080 : 0);
  change(t, 31, 0x0400, m ? 0x0400 : 0);
}

} // namespace qor::part::lmx2582
