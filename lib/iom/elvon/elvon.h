// The elvon module family: its functions.
#pragma once

#include "qub.h"

extern "C" {
// Bring-up of a port.
int elvon_setup(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
// Tuning of a channel at the converter rate, its amplifier and attenuator.
int elvon_setfreq(QUBSTRUCT* p, int chan, double adcmhz, double freq);
int elvon_setlna(QUBSTRUCT* p, int chan, int on);
int elvon_setattn(QUBSTRUCT* p, int chan, int attn);
// Readings of a channel.
double elvon_getfreq(QUBSTRUCT* p, int chan);
int elvon_getattn(QUBSTRUCT* p, int chan);
int elvon_getadclm(QUBSTRUCT* p, int chan);
}
