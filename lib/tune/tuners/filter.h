// Tuner filters: the filter files named by configuration flags, the
// filter programs of FPGA tuner cores and the AD6620's RCF taps.
#pragma once

#include <cstdint>
#include <vector>

#include "device/fwfile.h"
#include "qub.h"

namespace qor::tune {
// A data file of a tuner or core loaded by name and load code (kind | port:
// filter taps, core coefficients or a look-up table), as qub_loadfile loads
// those kinds: the loader's answer, -1 when the file cannot be read.
int load_data_file(QUBSTRUCT* p, const char* name, int flags);
// The loaders of those kinds, given the file's image.
int load_filter_image(QUBSTRUCT* p, int port, device::fw::Image& im);
int load_coef_image(QUBSTRUCT* p, int port, uint32_t flags, device::fw::Image& im);
int load_lut_image(QUBSTRUCT* p, int port, device::fw::Image& im);
// The filter file named by configuration flag `flag` into out (QUB_FLAGVAL
// bytes): 1, 0 when the flag is absent, -1 (reported, out empty) for a name
// that is empty or leads outside the data folder ('/' or "..").
int flag_filter_name(QUBSTRUCT* p, const char* flag, char* out);
// True when name (the value of configuration flag `flag`) names a file of
// the installation's data folder; otherwise false after the message that
// nothing was loaded (an empty name, '/' or "..").
bool data_file_name(const char* flag, const char* name);
// The same test without a message.
bool is_data_file_name(const char* name);
} // namespace qor::tune

extern "C" {
// The polyphase filter program of an FPGA tuner core at tadr of PM bus node
// pmod: int32 taps (65536 = 1.0) when ntaps > 0, floats for -ntaps taps.
// The number of taps the core holds, -1 when it cannot hold the set.
int setup_fpga_filter(QUBSTRUCT* p, int port, int pmod, uint32_t tadr, int order, int dec, int ntaps,
                      const void* values);
// RCF taps of an AD6620 moved from card memory into the chip (scale
// 2^(gain/6)); ntaps, or -1 beyond the chip's 256.
int qub_fload_ad6620(QUBSTRUCT* p, int port, int ntaps, int gain);
}

namespace qor::tune {
// An FPGA tuner core's filter program: control word, sequence words (first
// to last) and coefficient words in the order they are written.
struct FilterProgram {
  uint32_t control = 0;
  std::vector<uint32_t> sequence, coefs;
  // Each sequence word's addresses as computed (the word keeps 6 bits of each).
  struct Step {
    int aadr, badr, cadr, radr;
  };
  std::vector<Step> steps;
  int tpc = 0, ttaps = 0, odd = 0, result = 0;
  int info[6] = {}; // order, cps, stored taps per phase, sym, anti, nps
};
// Builds the program of n taps (ints, or floats when given); its result, or
// -1 for a set the core's sequencer cannot hold.
int fpga_filter_program(int order, int dec, int n, const int32_t* ints, const float* floats, FilterProgram& out);
} // namespace qor::tune
