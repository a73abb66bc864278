// The D2RF module's keys: RF frequency, attenuation and options, each in a
// command-module session; its bandwidth is fixed (a set is accepted and does
// nothing).
#include <cstdio>

#include "bus/cmdmod.h"
#include "hw/iom_hw.h"
#include "iom/d2rf/d2rf.h"
#include "iom/keyargs.h"

namespace qor::iom {
namespace {

using namespace qor::hw;

// A running module changed by a driver call: the transmit part read and
// raised, part 10/1 raised, the call, then the transmit part lowered and
// part 10/1 given the value read. The call's result, or the session's
// failure (below 0).
template <class Call> int in_sequence(QUBSTRUCT* p, int side, Call call) {
  int result = 0;
  const int s = d2rf_session(p, side, "SET FREQ", [&](module_obj* o) {
    cmdcfg_ctl(o, kD2rfTxPart, 0, kCmdOpValueRead, 0, 0, 0xFF);
    cmdcfg_bufclr(o);
    int op = 0, field = 0, arg = 0;
    int32_t s = 0;
    cmdcfg_stat(o, kCmdCorePart, 0, &op, &field, &arg, &s);
    cmdcfg_ctl(o, kD2rfRunPart, kD2rfRunSub, kCmdOpValueWrite, 0, 1, 0xFF);
    cmdcfg_ctl(o, kD2rfTxPart, 0, kCmdOpValueWrite, 0, 1, 0xFF);
    result = call(o);
    cmdcfg_ctl(o, kD2rfTxPart, 0, kCmdOpValueWrite, 0, 0, 0xFF);
    cmdcfg_ctl(o, kD2rfRunPart, kD2rfRunSub, kCmdOpValueWrite, 0, s, 0xFF);
    cmdcfg_bufclr(o);
  });
  return s < 0 ? s : result;
}

} // namespace

// A driver call or session that fails makes the key's result -1.
bool d2rf_set_key(const KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  const int32_t v = k.word();
  int r = 0;
  if (k.key == KEY_RFFREQ) {
    const double f = k.dbl();
    r = in_sequence(p, k.side, [f](module_obj* o) { return d2rf_set_rffreq(o, 0, 1, 1, f); });
  } else if (k.key == KEY_RFATTN) {
    if (p->verbose == 3) std::printf("D2RF Set Attn\n");
    r = in_sequence(p, k.side, [v](module_obj* o) { return d2rf_set_tx_attn(o, v, 1); });
  } else if (k.key == KEY_RFOPTS) {
    // The session is held even when no option applies.
    r = d2rf_session(p, k.side, "SET FREQ", [v](module_obj* o) {
      if (v & 1)
        cmdcfg_ctl(o, kD2rfOptsPart, 0, kCmdOpValueWrite, 0, (v & kD2rfOptsBit) ? kD2rfOptsWith : kD2rfOptsWithout,
                   0xFF);
      cmdcfg_bufclr(o);
    });
  } else {
    return k.key == KEY_RFBW;
  }
  if (r < 0) k.result = -1;
  return true;
}

bool d2rf_get_key(const KeyArgs& k) {
  QUBSTRUCT* p = k.p;
  const int side = k.side;
  switch (k.key) {
  case KEY_RFFREQ: k.putd(d2rf_get_freq(p, side)); return true;
  case KEY_RFOPTS: k.putl(d2rf_get_opts(p, side)); return true;
  case KEY_RFATTN: k.putl(d2rf_get_attn(p, side)); return true;
  case KEY_RFBW: k.putd(0.0); return true;
  case KEY_RFGAIN:
  case KEY_RFPWR: k.putl(0); return true;
  default: return false;
  }
}

} // namespace qor::iom
