// The torvik 10 GbE VITA-49 modules (TGVITA): the family's functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_enable_torvik(QUBSTRUCT* p, int site, int on);
}
