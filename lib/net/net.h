// Network modules, the on-card packet engine and network transport: the
// functions other layers call. Those not built yet are loud interims
// (net/interim.cpp).
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
int qub_setup_qsfp(QUBSTRUCT* p, int dmac, int dir, int bits, int rate, int flags);
int qub_enable_qsfp(QUBSTRUCT* p, int dmac, int on);
int qub_tcupx_qsfp(QUBSTRUCT* p, int dmac, int32_t whole, double frac);
int qub_send_vctl(QUBSTRUCT* p, int dmac, double level, double now);
int qub_dmafunc_stream(QUBSTRUCT* p, int dmac, int func);
}
