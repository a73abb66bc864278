// The filter designer's entry points of the flat interface: the designs of
// part/filter_design.h with their refusals printed (the Kaiser-window
// designer firkais_generate is public, its refusals on standard error:
// qub.h).
#pragma once

#include "qub.h"

extern "C" {
// A data window of n points by its name ("NONE", "BART" and the cosine
// windows, by their first four letters), scaled: n, or 0 for none (a
// refusal of the length on standard error, of the name on standard
// output).
int firwind_generate(const char* name, float* values, int n, double scale);
}
