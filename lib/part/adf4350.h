// The ADF4350 fractional-N synthesizer's register image (no card access):
// six words R0-R5, each carrying its register number in bits 0-2, built for
// a requested frequency from the module's reference. The module driver
// sends R5 down to R0.
#pragma once

#include <cstddef>
#include <cstdint>

extern "C" {

enum { ADF4350_REGS = 6 };

// The defaults: 0 (-1 for an empty image).
int pt_adf4350_rgc_default(uint32_t* image);
// Divider fields for rate MHz from reference ref MHz: the achieved
// frequency in Hz; -2 when the reference is outside 10-250 MHz, -1 when the
// rate is outside 137.5 MHz-4.4 GHz (the fields written up to then stay);
// NaN counts as outside, an empty image as -1.
double adf4350_pt_findsoln(uint32_t* image, double rate, double ref);
// The whole image for *rate MHz from *ref MHz (on the defaults): 0, or -1
// when there is no solution; *rate becomes the achieved rate in MHz (0 on
// failure), with a warning in msg (cut at size; for standard output) when it
// differs from the request.
int pt_adf4350_setrate(uint32_t* image, double* rate, const double* ref, char* msg, size_t size);

} // extern "C"
