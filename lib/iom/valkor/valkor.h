// The valkor module family: its functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_enable_valkor(QUBSTRUCT* p, int site, int on);
int qub_setup_valkor(QUBSTRUCT* p, int site, int dir, int rate, int gain, int bits);
}
