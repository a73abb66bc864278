// The quantities sourcequb derives from its switches, arguments and files.
#include "derive.h"

#include <algorithm>
#include <cinttypes>
#include <climits>
#include <cmath>
#include <cstdio>

namespace sourcequb {

bool tuner_port(int type) { return type == kTuner || type == kTbank; }

bool card_decimates(int type) { return tuner_port(type) || type == kCore || type == kMcore; }

// The match is exact and case-sensitive, so a caller passes the name already in upper case.
bool known_switch(const std::string& name) {
  static const char* const kNames[] = {
      "FLAGS",   "TC",     "TCOFF",   "TCTOLR",     "ALG",   "VERBOSE",  "PORT",   "RTFILE", "QUIET",   "REBOOT",
      "RATIO",   "NARG",   "FEED",    "SKIPONCARD", "HOST",  "TL",       "SKIP",   "SWAP",   "WAIT",    "PAUSE",
      "POLL",    "MAXOUT", "TIMEOUT", "DFREQ",      "STATS", "SYNCDATA", "FLUSH",  "AUTORS", "MULTI",   "AUTOSS",
      "RENUM",   "ARCH",   "ARCHTL",  "ARCHSF",     "NCHN",  "PKTLEN",   "TCPP",   "TCPS",   "PKTMODE", "PACKET",
      "APACKET", "MASTER", "SLAVE",   "REPLAY",     "SYNC",  "LOST",     "TCSTAT", "SEQERR", "SEQFILL", "PFULL",
      "NTPOFF",  "BITS",   "SRATE",   "FMODE",      "DMAC"};
  for (const char* k : kNames)
    if (name == k) return true;
  // ARGn: n a decimal number from 1.
  if (name.size() > 3 && name.compare(0, 3, "ARG") == 0 && name[3] != '0') {
    // The digits start at index 3, so ARG10 passes while ARG, ARG0, ARG01 and ARG1X do not.
    for (size_t i = 3; i < name.size(); ++i)
      if (name[i] < '0' || name[i] > '9') return false;
    return true;
  }
  return false;
}

// There is no lower bound, so every negative pass count is accepted.
bool startable_replay(int state) { return state <= 9; }

int64_t nearest64(double v) {
  // Single precision holds 24 significant bits, so 16777217 comes back as 16777216.
  const float f = float(v);
  if (!std::isfinite(f)) return 0;
  // The limit lies just below 2^63 (about 9.223e18), so llround never gets a value that int64_t
  // cannot hold.
  if (f >= 9.2e18f) return INT64_MAX;
  if (f <= -9.2e18f) return INT64_MIN;
  return std::llround(f);
}

int nearest(double v) {
  const int64_t n = nearest64(v);
  return int(std::clamp<int64_t>(n, INT_MIN, INT_MAX));
}

// ALG goes in front of what is already built, so it leads even when FLAGS is given. TC is written
// even when its value is empty, unlike the other texts. With no switch set the result is a single
// comma.
std::string config_prefix(const ConfigSwitches& s) {
  std::string c;
  if (s.flags_given && !s.flags.empty()) c = s.flags + ",";
  if (s.tc_given) c += ",TC=" + s.tc_mode;
  if (s.alg_given && !s.alg.empty()) c = "ALG=" + s.alg + "," + c;
  if (s.verbose >= 0) c += ",VERBOSE=" + std::to_string(s.verbose);
  if (s.port_given && !s.port.empty()) c += ",PORT=" + s.port;
  return c + ",";
}

int decimation(int arg) { return arg == 0 ? 1 : arg; }

bool host_default(int port_type, int skiponcard) {
  if (card_decimates(port_type)) return false;
  return !(skiponcard > 0);
}

double sample_rate(double srate, double ratio, bool host, int port_type, int dec, const Input& in) {
  if (srate > 0) return srate;
  const double step = std::max(in.x_step, 1e-10);
  // A given ratio bypasses rate_factor, so host and port type have no effect here: 2 scalars,
  // decimation 4, ratio 0.5 and step 1e-6 give 8 / 5e-7 = 1.6e7.
  if (ratio > 0) return in.scalars_per_atom * double(dec) / std::max(ratio * in.x_step, 1e-10);
  return rate_factor(host, port_type, dec, in.scalars_per_atom) / step;
}

// A port the card does not decimate is given the ring's own rate also
// without host decimation: nothing decimates its data then, and the
// output's step is the ring's.
double rate_factor(bool host, int port_type, int dec, int scalars_per_atom) {
  if (host || !card_decimates(port_type)) return 1;
  if (port_type == kCore) return dec;
  return double(scalars_per_atom) * dec;
}

// This must agree with rate_factor: where it hands the card 1, that factor is 1 too.
int card_decimation(bool host, int port_type, int dec) { return host && card_decimates(port_type) ? 1 : dec; }

double frequency(double arg, double rate) { return arg == -1 ? rate / 4 : arg; }

int transfer_length(int tl, double element_bytes) {
  if (tl >= 1) return tl;
  // The negated test also catches NaN. Elements of 8 bytes give 4096 per transfer; very large ones
  // round to 0 and are raised to 1.
  if (!(element_bytes > 0)) return 1;
  return std::max(1, nearest(32768.0 / element_bytes));
}

int bits(int bits_switch, const Input& in, int out_scalars_per_atom) {
  int b = bits_switch;
  if (b == -1 || b == 0) {
    const double per = double(std::max(1, in.atoms_per_element)) * std::max(1, in.scalars_per_atom);
    const double v = 8 * in.element_bytes / per;
    // A 4-byte element of one complex atom gives 32 / 2 = 16 bits, returned as -16 for complex
    // output.
    b = v >= double(INT_MAX) || !(v > 0) ? 0 : int(v);
  }
  return out_scalars_per_atom == 2 ? -b : b;
}

int dma_block(int tl, double element_bytes, int skip, int host_block) {
  if (skip > 1 || host_block > 1) return -1;
  const double b = std::max(tl, 0) * element_bytes;
  return b >= double(INT_MAX) ? INT_MAX : int(b);
}

bool not_blockable(const Input& in) { return in.atoms_per_element >= 2 || in.scalars_per_atom > 2; }

int channel_share(double out_count, int multi, int nchn) {
  // The larger count divides, not the product: 1000 elements with multi 4 and nchn 2 give 250
  // each.
  const int n = std::max({multi, nchn, 1});
  const double share = out_count / n;
  if (!(share > 0)) return 0;
  return share >= double(INT_MAX) ? INT_MAX : int(share);
}

DecimalText l2c(int64_t n) {
  DecimalText t;
  // The longest text, INT64_MIN, has 20 characters and fills the 21 bytes with its terminator.
  std::snprintf(t.text, sizeof t.text, "%" PRId64, n);
  return t;
}

} // namespace sourcequb
