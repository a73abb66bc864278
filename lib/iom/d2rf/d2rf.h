// The d2rf module family: its functions.
#pragma once

#include "qub.h"

extern "C" {
int d2rf_set_rffreq(QUBSTRUCT* p, int side, double freq);
int d2rf_set_tx_attn(QUBSTRUCT* p, int side, int attn);
int d2rf_set_opts(QUBSTRUCT* p, int side, int opts);
double d2rf_get_freq(QUBSTRUCT* p, int side);
int d2rf_get_opts(QUBSTRUCT* p, int side);
int d2rf_get_attn(QUBSTRUCT* p, int side);
int d2rf_enable(QUBSTRUCT* p, int site, int on);
int d2rf_dreset(QUBSTRUCT* p, int site);
int d2rf_implement(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
}
