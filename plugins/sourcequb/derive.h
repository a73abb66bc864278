// The quantities sourcequb derives from its switches, arguments and files:
// plain functions, so each rule can be checked alone.
#pragma once

#include <cstdint>
#include <string>

namespace sourcequb {

// Port types of the card library's ports that sourcequb treats apart.
enum PortType : int { kRamp = 0, kModule = 3, kTuner = 4, kCore = 7, kMcore = 8, kTbank = 9 };
bool tuner_port(int type);
// Whether the card decimates a port's data: the set-ups of tuner, core and
// bank ports take the decimation; every other port moves its own samples,
// and the host decimates them (or nothing does, without host decimation).
bool card_decimates(int type);

// The nearest integer of a double, taken through single precision.
int nearest(double v);
int64_t nearest64(double v);

// The switches the configuration string is built from.
struct ConfigSwitches {
  bool flags_given = false;
  std::string flags; // FLAGS value
  bool tc_given = false;
  std::string tc_mode; // the TC value, "SDN4" when bare
  bool alg_given = false;
  std::string alg;  // ALG value
  int verbose = -1; // VERBOSE, -1 absent
  bool port_given = false;
  std::string port; // PORT value
};
// The prefix: everything before the device alias's expansion.
std::string config_prefix(const ConfigSwitches& s);

// Decimation argument: 0 behaves as 1.
int decimation(int arg);
// The host decimation default: off on the ports the card decimates (tuner,
// CORE and MCORE ports), else on unless the card skips frames.
bool host_default(int port_type, int skiponcard);
// The decimation handed to the card: the decimation, but 1 where the host
// decimates a port the card would decimate too (the card is given the
// ring's own rate then), so the data are decimated once.
int card_decimation(bool host, int port_type, int dec);

struct Input {
  double x_step = 1;
  int scalars_per_atom = 1;
  int atoms_per_element = 1;
  double element_bytes = 1;
};

// The sample rate: SRATE when given (> 0), else from the input's step: the
// ring's rate, times the card's decimation where the card decimates.
double sample_rate(double srate, double ratio, bool host, int port_type, int dec, const Input& in);
// The rate's factor over the ring's rate: 1 with host decimation and on a
// port the card does not decimate, else the card's decimation (times the
// scalars of an atom but on a CORE port).
double rate_factor(bool host, int port_type, int dec, int scalars_per_atom);
// The tuner frequency before quantisation: -1 is a quarter of the rate.
double frequency(double arg, double rate);
// Elements per transfer: TL, or max(1, nearest(32768 / element bytes)).
int transfer_length(int tl, double element_bytes);
// Bits of the port: BITS, else from the input; negative for complex output.
int bits(int bits_switch, const Input& in, int out_scalars_per_atom);
// Bytes per DMA block; -1 leaves it to the library.
int dma_block(int tl, double element_bytes, int skip, int host_block);
// Frames or more than complex scalars cannot be averaged in blocks.
bool not_blockable(const Input& in);
// Output elements of each channel's share.
int channel_share(double out_count, int multi, int nchn);

// A switch sourcequb reads (upper-case name; ARG1, ARG2... among them).
bool known_switch(const std::string& name);
// The replay states a REPLAY switch may start in: 0 to 9 (the "Replay
// Mode" list), or -n for n passes.
bool startable_replay(int state);

// The decimal text of n as a value of its own: two in one expression, or
// in two primitives' threads, never share a buffer.
struct DecimalText {
  char text[21];
  const char* c_str() const { return text; }
};
DecimalText l2c(int64_t n);
// A text's characters.
inline const char* s2c(const std::string& text) { return text.c_str(); }

} // namespace sourcequb
