// The chip images the quenta driver builds (lib/part), and the udb form
// {whole MHz, fraction} of its state registers.
#pragma once

#include <cstdint>

#include "iom/rovald/ptfd.h"
#include "part/adc12d.h"
#include "part/adf4350.h"
#include "part/chipimage.h"

namespace qor::iom::rovald {

// Two state registers {whole, fraction} as a double.
inline double udb_get(const int32_t* w) {
  udb_value u;
  u.i32[0] = w[0];
  u.i32[1] = w[1];
  udb_i32wf_to_f64(&u);
  return u.f64;
}
// A double into two state registers (both 0 when it is out of range:
// false then).
inline bool udb_put(int32_t* w, double v) {
  udb_value u;
  u.f64 = v;
  const bool fits = udb_f64_to_i32wf(&u) == 0;
  w[0] = u.i32[0];
  w[1] = u.i32[1];
  return fits;
}

} // namespace qor::iom::rovald
