// The lb2d module family (L-band tuner, revisions up to 2): its functions.
// Everything goes to module register 0 as command words; the module keeps
// a shadow of the settings in bytes the library reads back.
#pragma once

#include <cstdint>

#include "qub.h"

extern "C" {
// Bring-up of a port and its data flow.
int lb2d_setup(QUBSTRUCT* p, int site, int dir, int bits, int rate, int gain, int flags);
int lb2d_enable(QUBSTRUCT* p, int site, int on);
int lb2d_reset(QUBSTRUCT* p, int port);
int lb2d_a2d_setup(QUBSTRUCT* p, int port);
int lb2d_max2112_setup(QUBSTRUCT* p, int port);
// RF settings of a side.
int lb2d_set_freq(QUBSTRUCT* p, int side, double mhz);
int lb2d_set_gain(QUBSTRUCT* p, int side, int gain);
int lb2d_set_bw(QUBSTRUCT* p, int side, int bw);
int lb2d_set_bbgain(QUBSTRUCT* p, int side, int gain);
int lb2d_set_opts(QUBSTRUCT* p, int side, int opts);
int lb2d_set_attn(QUBSTRUCT* p, int side, int attn);
// The I/Q correction: mode 1 on, 2 coefficients only, 3 both, else off;
// values: four coefficients (null: the identity 1, 0, 0, 1).
int lb2d_set_ais(QUBSTRUCT* p, int side, int mode, const double* values);
int lb2d_dcs_set(QUBSTRUCT* p, int side, int on);
int lb2d_dcs_get(QUBSTRUCT* p, int side);
// Readings of a side: tuned frequency (MHz) and tuner reference (Hz) from
// the shadow, the options, the baseband gain, the RF power (dBm), the
// bandwidth (Hz) and baseband gain the MAX2112 holds, and the frequency it
// is tuned to (MHz; -1 not locked, -3 or -4 VCO band 0 or 7).
double lb2d_get_freq(QUBSTRUCT* p, int side);
double lb2d_get_ref_freq(QUBSTRUCT* p, int side);
int lb2d_get_opts(QUBSTRUCT* p, int side);
int lb2d_get_bbgain(QUBSTRUCT* p, int side);
int lb2d_get_rfpwr(QUBSTRUCT* p, int side);
int lb2d_ack_bw(QUBSTRUCT* p, int side);
int lb2d_ack_bbgain(QUBSTRUCT* p, int side);
double lb2d_max2112_get_freq(QUBSTRUCT* p, int side);
// Raw access: count bytes (0-8) of value to consecutive byte addresses from
// base, least significant first (count 0: one word base | value); count
// bytes read from address on (count 0: the whole register). A count
// outside 0-8 is refused with a message (-1).
int lb2d_wr(QUBSTRUCT* p, int side, uint32_t base, uint64_t value, int count);
int64_t lb2d_rd(QUBSTRUCT* p, int side, int32_t address, int count);
// The band/mode switch word, its shadow; MAX2112 and Si5326 words.
int lb2d_bmswitch_mwr(QUBSTRUCT* p, int side, uint32_t v);
int lb2d_bmswitch_mrd(QUBSTRUCT* p, int side, uint32_t* v);
int lb2d_max2112_mwr(QUBSTRUCT* p, int side, uint32_t w);
int lb2d_max2112_mrd(QUBSTRUCT* p, int side, int r, uint32_t* v);
int lb2d_si5326_mwr(QUBSTRUCT* p, int side, uint32_t w);
}

namespace qor::iom::lb2d {
// Command words (module register 0).
inline constexpr uint32_t kEnable = 0x00000000u, kControl = 0x10000000u, kSwitch = 0x20000000u, kAttn = 0x30000000u,
                          kShadow = 0x40000000u, kMax2112 = 0x40C00000u, kFetch12 = 0x41C00CC1u, kFetch13 = 0x41C00DC1u,
                          kGainDac = 0x50300000u, kSi5326Addr = 0x60000000u, kSi5326Data = 0x60400000u,
                          kDetector = 0x70000000u, kAdc = 0x80000000u, kAisCoef = 0x90000000u,
                          kAisControl = 0xA0000000u, kPortControl = 0xB0000000u;
// Readable addresses: shadow byte i (the MAX2112 images at 0-11), the
// detector value, and register 0 (the fetched MAX2112 status).
inline constexpr uint32_t kShadowRead = 0x10000000u, kDetectorRead = 0x20000000u;
// Shadow bytes.
inline constexpr int kShSwitch = 0x10, kShFreq = 0x60, kShRef = 0x68, kShBw = 0x70, kShOpts = 0x74, kShAttn = 0x78,
                     kShGain = 0x79, kShBbgain = 0x7A;
// Option bits (RFOPTS, in this order).
inline constexpr char kOptNames[] = "ENABLE,XREF,XADCLK,ATTEN,LNA,DCS,AIS,AGC,BBAMP,MUTE";
inline constexpr int kOptEnable = 0x1, kOptXref = 0x2, kOptLna = 0x10, kOptDcs = 0x20, kOptAis = 0x40;
// Switch word bits.
inline constexpr uint32_t kSwBand = 0xF, kSwXref = 1u << 5, kSwDcs = 1u << 6, kSwReal = 1u << 7, kSwAis = 1u << 8;

// A frequency in MHz or Hz times scale as whole Hz, saturated to int.
int to_hz(double v, double scale);
} // namespace qor::iom::lb2d
