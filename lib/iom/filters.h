// The filter designer's entry points of the flat interface: the designs of
// part/filter_design.h with their refusals printed.
#pragma once

extern "C" {
// The Kaiser-window designer (qub.h); its refusals on standard error.
int firkais_generate(int type, float* taps, int ntaps, int flags, double fc, double bw, double tw, double att);
// A data window of n points by its name ("NONE", "BART" and the cosine
// windows, by their first four letters), scaled: n, or 0 for none (a
// refusal of the length on standard error, of the name on standard
// output).
int firwind_generate(const char* name, float* values, int n, double scale);
}
