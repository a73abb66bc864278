// The celvar fiber modules (UFLZ): the family's functions.
#pragma once

#include "qub.h"

extern "C" {
int qub_enable_celvar(QUBSTRUCT* p, int site, int on);
}
