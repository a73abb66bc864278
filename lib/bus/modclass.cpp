// Module class codes: names, capability questions, the I/O type string, the
// SoC load check, and the JTAG identification of the newer modules.
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "bus/modclass.h"
#include "device/jtag.h"
#include "hw/classcodes.h"
#include "hw/commands.h"
#include "hw/iom_hw.h"
#include "hw/modfacts.h"
#include "hw/names.h"

namespace {

using namespace qor::hw;

// Any port other than 2 maps to site 0, so a bad port number still gives a valid index.
int site_of(int port) { return port == 2 ? 1 : 0; }

} // namespace

extern "C" {

const char* getIomName(int code, int rev) { return qor::hw::module_name(code, rev); }

int isIOMx(QUBSTRUCT* p, int port) { return qor::device::jtag::site_has_processor(*p, port) ? 1 : 0; }

int isIOMts(QUBSTRUCT* p, int port) {
  const int s = site_of(port);
  return module_timestamps(p->mtype[s], p->mrev[s]) ? 1 : 0;
}

int isBiDir(int klass) { return class_both_dirs(klass) ? 1 : 0; }

// Writes a direction letter per module, i or o, followed by clock and raw SDDS marks, cut to
// kIoctypeBytes. Returns -1 for a null buffer and 0 otherwise.
int ioctype(QUBSTRUCT* p, char* buf) {
  if (!buf) return -1;
  const int m1 = p->mtype[0], m2 = p->mtype[1];
  const bool x = (p->flags & QUBF_MUXCLK) != 0;
  // findflag gives a negative result for an absent flag, so naming RXRAWSDDS in the configuration
  // turns the raw marks off for both sites.
  const bool raw_ok = findflag("RXRAWSDDS", p->config ? p->config : "") < 0;
  const bool raw0 = raw_ok && module_raw_sdds(m1);
  const bool raw1 = raw_ok && module_raw_sdds(m2);
  const bool in1 = module_is_input(m1), in2 = module_is_input(m2);
  // Type 12 has a form of its own.
  if (p->type == 12) {
    // Two A2D modules give iix whatever the clock flag says; otherwise the first module alone
    // decides.
    const char* t = module_is_a2d(m1) && module_is_a2d(m2) ? "iix" : !in1 ? "o" : x ? "ix" : "i";
    std::snprintf(buf, kIoctypeBytes, "%s", t);
    return 0;
  }
  std::string s;
  s += in1 ? 'i' : 'o';
  s += in2 ? 'i' : 'o';
  if (p->isY5) {
    // This form has one mark per site, and raw wins over the multiplexed clock. Two inputs with
    // only the first raw and no such clock give iisn.
    s += raw0 ? 's' : x ? 'x' : 'n';
    s += raw1 ? 's' : x ? 'x' : 'n';
  } else {
    // The x needs an input in the first site, and is dropped when that input is SDDS and the
    // second site is an output.
    if (x && in1 && !(module_is_sdds_input(m1) && !in2)) s += 'x';
    // One s covers two raw sites. With one raw site, an n marks the other where needed: two
    // inputs, only the second raw and no multiplexed clock, give iins. With that clock and a
    // non-SDDS first input they give iixs.
    if (raw0 && raw1) s += "s";
    else if (raw0) s += !in2 ? "s" : "sn";
    else if (raw1) s += x ? "s" : "ns";
  }
  std::snprintf(buf, kIoctypeBytes, "%s", s.c_str());
  return 0;
}

// A mismatch is only printed; the result is 0 either way, so callers cannot detect it from the
// return value.
int checkModuleMode(QUBSTRUCT* p, int port) {
  const int s = site_of(port), code = p->mtype[s], rev = p->mrev[s];
  const char letter = p->socletter[s];
  const char need = module_soc_letter(code, rev, letter);
  // A module with no required letter is compared with the loaded one itself, so it cannot
  // mismatch.
  const char want = need != 0 ? need : letter;
  if (code != 0 && !module_is_test(code) && letter != want) {
    char sig[4]; // the SoC load signature, first character in the low byte
    std::memcpy(sig, &p->dsig, sizeof sig);
    // The signature has no terminating null, so the precision of 4 is what ends the print.
    std::printf("Incorrect SOC Load=%.4s for Module=%d Type=%s\n", sig, port, getIomName(code, rev));
  }
  return 0;
}

} // extern "C"

// Detection of the modules built on the newer FPGA generation.
namespace {

// Working state of one detection run. decide picks a handler by IDCODE, and the handler writes its
// finding into the handle's mtype and mrev through site or both. Setting stop ends the caller's
// loop over the ports.
struct Detect {
  QUBSTRUCT* p;
  bool stop = false;
  // A boundary-scan sample of n bits, and bit b of it.
  std::unique_ptr<int32_t[]> sample;
  int sample_bits = 0;

  // The word starts at 0, so a scan that stores nothing reads as 0; for an IDCODE that sends
  // detect_galvor_mods to the module word.
  uint32_t read32(int port, int instr) {
    int32_t w = 0;
    qub_jtag(p, port, instr, &w, -32, 0);
    return uint32_t(w);
  }
  // The bit count must be a multiple of 32, since the division drops a remainder: 1152 bits take
  // 36 words and 2176 take 68. Each call replaces the previous sample.
  void take_sample(int port, int bits) {
    sample = std::make_unique<int32_t[]>(size_t(bits / 32));
    sample_bits = bits;
    qub_jtag(p, port, kIrModSample, sample.get(), -bits, 0);
  }
  // Bits outside the sample read as 0, as does any bit before the first sample. Bit 615 is bit 7
  // of word 19.
  int bit(int n) const {
    if (n < 0 || n >= sample_bits) return 0;
    return int((uint32_t(sample[size_t(n / 32)]) >> (n % 32)) & 1u);
  }
  // The first argument is the most significant bit: pins reading 1, 0, 1, 0 give 10, the 0xA of
  // the handlers' tests.
  int code4(int a, int b, int c, int d) const { return bit(a) * 8 + bit(b) * 4 + bit(c) * 2 + bit(d); }

  void site(int port, int code, int rev) {
    p->mtype[port - 1] = int8_t(code);
    p->mrev[port - 1] = int8_t(rev);
  }
  // One module fills both sites, so stop is set to keep the second port from being decided
  // separately.
  void both(int code, int rev) {
    for (int s = 0; s < 2; ++s) {
      p->mtype[s] = int8_t(code);
      p->mrev[s] = int8_t(rev);
    }
    stop = true;
  }
  // Both sites, and the loop goes on.
  void both_go_on(int code, int rev) {
    // The second port is still decided afterwards if its IDCODE was kept, and may replace what is
    // written here.
    both(code, rev);
    stop = false;
  }

  void decide(int port, uint32_t id);
  void es_pair(int port);
  void wide_pair(int port);
  void sdds_uflz(int port);
  void converters(int port);
  void flzr_tgs(int port);
  void sonet45(int port);
  void network6(int port);
  void network7(int port);
  bool override_named(std::string_view cls1, std::string_view cls2, int rev) const;
};

// In a marked design the low 16 bits are free to number the module, and the handlers switch on
// them.
bool marked(uint32_t user) { return (user >> 16) == kUserMarker; }

// The revision an IOM item's value names: its last digit, with a tens digit
// of 1 or 2 before it.
int item_revision(std::string_view v) {
  // A value ending in 7 gives 7, in 17 gives 17 and in 27 gives 27; any other character before the
  // last digit is ignored. Without a final digit the result is -1, which matches no revision asked
  // for.
  if (v.empty() || v.back() < '0' || v.back() > '9') return -1;
  int rev = v.back() - '0';
  if (v.size() >= 2) {
    const char t = v[v.size() - 2];
    if (t == '1') rev += 10;
    else if (t == '2') rev += 20;
  }
  return rev;
}

// Looks at the first two IOMx items and accepts one that starts with either class name and ends in
// the wanted revision. SNTXD7 therefore satisfies a request for SNTXD or DXSNT at revision 7.
bool Detect::override_named(std::string_view cls1, std::string_view cls2, int rev) const {
  const char* cfg = p->config ? p->config : "";
  for (int n = 1; n <= 2; ++n) {
    char val[QUB_FLAGVAL];
    const int len = findstrflagxn("IOMx", cfg, val, sizeof val, 1, n);
    if (len <= 0) continue;
    std::string_view v(val, size_t(len));
    if ((v.substr(0, cls1.size()) == cls1 || v.substr(0, cls2.size()) == cls2) && item_revision(v) == rev) return true;
  }
  return false;
}

// Each IDCODE of the newer modules' FPGAs names the modules it may be:
// the USERCODE of a marked design says which, else a boundary-scan sample
// of the board's strap pins.

// The ES2D/D2ES pair, site by site.
void Detect::es_pair(int port) {
  // A marked design is final: an unknown number sets kModNone and does not fall back to the strap
  // pins.
  const uint32_t u = read32(port, kIrModUsercode);
  if (marked(u)) {
    const uint32_t m = u & 0xFFFF;
    if (m == 0) site(port, kEs2d, 1);
    else if (m == 1) site(port, kD2es, 1);
    else p->mtype[port - 1] = int8_t(kModNone);
    return;
  }
  take_sample(port, 1152);
  const int c = code4(615, 612, 639, 636);
  // 0xA means pins 615 and 639 are high and the other two low; 8 means 615 alone is high.
  if (c == 0xA) site(port, kEs2d, 1);
  else if (c == 8) site(port, kD2es, 1);
  else p->mtype[port - 1] = int8_t(kModNone);
}

// The two-site A2D and D2AWG modules.
void Detect::wide_pair(int port) {
  // The whole word is compared here, not just its low half. The strap pins are sampled only for an
  // all-ones USERCODE. Every outcome sets stop, including those that leave the types unchanged.
  const uint32_t u = read32(port, kIrModUsercode);
  if (u == 0x47560001u) both(kA2d, 20);
  else if (u == 0x47560000u) both(kA2d, 19);
  else if (u == 0x47560002u) both(kD2awg, 4);
  else if (u == 0xFFFFFFFFu) {
    take_sample(port, 1152);
    const int c = code4(582, 584, 88, 93);
    if (c == 0xF) both(kA2d, 19);
    else if (c == 0xE) both(kA2d, 20);
    else if (c == 0xD) both(kD2awg, 4);
    else stop = true;
  } else {
    stop = true;
  }
}

// The SDDS input and UFLZXD modules.
void Detect::sdds_uflz(int port) {
  const uint32_t u = read32(port, kIrModUsercode);
  const uint32_t m = u & 0xFFFF;
  // No strap sample is taken: an unmarked design counts as SDDS revision 6. A marked number other
  // than 1 or 2 leaves the site as it was.
  if (!marked(u) || m == 1) site(port, -kSdds, 6);
  else if (m == 2) site(port, kUflzxd, 1);
}

// The converter modules of one FPGA.
void Detect::converters(int port) {
  const uint32_t u = read32(port, kIrModUsercode);
  if (marked(u)) {
    switch (u & 0xFFFF) {
    case 0: site(port, kA2d, 9); break;
    case 1: site(port, -kSdds, 5); break;
    case 2: site(port, kD2a, 9); break;
    case 3: site(port, kA2d, 10); break;
    // This is the one entry that writes both sites yet lets the loop continue; strap code 14 below
    // does the same.
    case 4: both_go_on(kA2d, 11); break;
    case 5: site(port, kLb2d, 2); break;
    case 6: site(port, kA2d, 13); break;
    case 7: site(port, kD2awg, 1); break;
    case 8: site(port, kD2awg, 2); break;
    default: p->mtype[port - 1] = int8_t(kModNone); break;
    }
    return;
  }
  take_sample(port, 1152);
  switch (code4(858, 876, 243, 246)) {
  // Code 4 is shared by two modules of revision 9, and pin 204 tells them apart: high for D2A, low
  // for A2D.
  case 4: site(port, bit(204) ? int(kD2a) : int(kA2d), 9); break;
  case 5: site(port, -kSdds, 5); break;
  case 7: site(port, kA2d, 13); break;
  case 8: site(port, kD2awg, 1); break;
  case 9: site(port, kD2awg, 2); break;
  case 12: site(port, kA2d, 10); break;
  case 13: site(port, kLb2d, 2); break;
  case 14: both_go_on(kA2d, 11); break;
  default: p->mtype[port - 1] = int8_t(kModNone); break;
  }
}

// The FLZRXD and TGSXD modules.
void Detect::flzr_tgs(int port) {
  const uint32_t u = read32(port, kIrModUsercode);
  if (marked(u)) {
    const uint32_t m = u & 0xFFFF;
    if (m == 1) both(kFlzrxd, 1);
    else if (m == 2) both(-kTgSdds, 1);
    else p->mtype[port - 1] = int8_t(kModNone);
    return;
  }
  take_sample(port, 1152);
  // A strap code other than 1 or 3 leaves the type as it was, while an unknown marked number sets
  // kModNone.
  const int c = code4(414, 396, 369, 312);
  if (c == 1) both(kFlzrxd, 1);
  else if (c == 3) both(-kTgSdds, 1);
}

// The SONET modules of revisions 4 and 5.
void Detect::sonet45(int port) {
  const uint32_t u = read32(port, kIrModUsercode);
  if (marked(u)) {
    const uint32_t m = u & 0xFFFF;
    if (m == 0x4C49) both(-kSonet, 4);
    else if (m == 1) both(-kSonet, 5);
    else p->mtype[port - 1] = int8_t(kModNone);
    return;
  }
  take_sample(port, 2176);
  // A single pin decides, so an unmarked design is named revision 4 or 5 and cannot end up
  // undecided.
  both(-kSonet, bit(1242) ? 5 : 4);
}

// The SONET, TGSXD and TGVXD modules of one FPGA generation.
void Detect::network6(int port) {
  // An unknown marked number or strap code changes nothing and does not set stop, so the other
  // port still gets its turn.
  const uint32_t u = read32(port, kIrModUsercode);
  if (marked(u)) {
    const uint32_t m = u & 0xFFFF;
    if (m == 1) both(-kSonet, 6);
    else if (m == 2) both(-kTgSdds, 2);
    else if (m == 3) both(-kTgVita, 1);
    return;
  }
  take_sample(port, 2176);
  const int c = code4(558, 555, 570, 567);
  if (c == 8) both(-kSonet, 6);
  else if (c == 4) both(-kTgSdds, 2);
  else if (c == 12) both(-kTgVita, 1);
}

// The Stratix V network modules, which a configuration may name outright.
void Detect::network7(int port) {
  const char* cfg = p->config ? p->config : "";
  // The override is tried before any JTAG read and returns at once on a match. If the flag is
  // present but neither module is named, the warnings are printed and detection goes on.
  if (findflag("IOMTYPEOVRD", cfg) >= 0) {
    if (override_named("SNTXD", "DXSNT", 7)) return both(-kSonet, 7);
    if (override_named("TGSXD", "DXTGS", 3)) return both(-kTgSdds, 3);
    std::printf("Warn: IOMTYPEOVER Flag Specified But Valid Stratix V Module Type Not Specified\n");
    std::printf("Warn: Using Module Type Detection Instead of Override\n");
  }
  const uint32_t u = read32(port, kIrModUsercode);
  if (marked(u)) {
    const uint32_t m = u & 0xFFFF;
    if (m == 1) both(-kSonet, 7);
    else if (m == 2) both(-kTgSdds, 3);
    else if (m == 3) both(-kTgVita, 2);
    return;
  }
  take_sample(port, 2176);
  int c = code4(1005, 993, 1014, 1143);
  // MODVALUE replaces the sampled strap code, and its low byte is what counts: 264 acts as 8 and
  // selects SONET revision 7.
  if (findflag("MODVALUE", cfg) >= 0) c = findintflag("MODVALUE", cfg);
  c &= 0xFF;
  // The lowest pin is ignored for SONET and TGSXD, which accept 8 or 9 and 4 or 5, but TGVXD needs
  // exactly 12.
  if (c == 8 || c == 9) both(-kSonet, 7);
  else if (c == 4 || c == 5) both(-kTgSdds, 3);
  else if (c == 12) both(-kTgVita, 2);
}

void Detect::decide(int port, uint32_t id) {
  switch (id) {
  case 0x021080DDu: return es_pair(port);
  case 0x02EE20DDu: return wide_pair(port);
  case 0x020010DDu:
    // Both sites get the type, while the stored revisions stay as they were.
    p->mtype[0] = p->mtype[1] = int8_t(kD2pse);
    stop = true;
    return;
  case 0x028120DDu: return sdds_uflz(port);
  case 0x020910DDu: return converters(port);
  case 0x020E20DDu: return flzr_tgs(port);
  case 0x020030DDu: return sonet45(port);
  case 0x024010DDu:
  case 0x024410DDu: return network6(port);
  case 0x029270DDu: return network7(port);
  // An IDCODE not listed leaves the site's type and revision unchanged.
  default: return;
  }
}

} // namespace

extern "C" {

// Works in three steps on sites still undecided: a DR2D probe, an IDCODE read that settles empty
// sites and those with a module word, then decide for the IDCODEs kept. It returns 0 in all cases;
// the findings are in mtype and mrev.
int detect_galvor_mods(QUBSTRUCT* p) {
  if (!p->isY5) return 0;
  Detect d{p, false, nullptr, 0};
  for (int port = 1; port <= 2; ++port)
    if (module_undecided(p->mtype[port - 1]) && d.read32(port, kIrDr2dProbe) == kDr2dAnswer) d.site(port, kDr2d, 5);
  // All IDCODEs are collected before any handler runs, because a handler may write both sites and
  // end the loop.
  uint32_t kept[2] = {0, 0};
  bool probed[2] = {false, false};
  const int sites = p->nmods < 2 ? p->nmods : 2;
  for (int port = 1; port <= sites; ++port) {
    if (!module_undecided(p->mtype[port - 1])) continue;
    const uint32_t id = d.read32(port, kIrModIdcode);
    if (id == 0xFFFFFFFFu) {
      // An all-ones IDCODE records module code 0 and keeps the stored revision.
      d.site(port, 0, p->mrev[port - 1]);
    } else if (id == 0) {
      const uint32_t w = uint32_t(qub_acmd(p, kCmdRead, int32_t(port == 1 ? kModWordSite1 : kModWordSite2), 0, 4));
      // A zero upper half carries no module, so the site stays undecided.
      if (w >> 16) {
        const int mag = int((w >> 16) & 0xF);
        // Bits 16 to 19 give the code, a clear bit 20 makes it negative, and bits 21 to 25 hold
        // the raw revision. 0x00520000 gives code 2 with raw revision 2, and 0x00420000 gives code
        // -2 with the same revision.
        const int code = (w & (1u << 20)) ? mag : -mag;
        d.site(port, code, module_word_revision(code, int((w >> 21) & 0x1F)));
      }
    } else {
      kept[port - 1] = id;
      probed[port - 1] = true;
    }
  }
  if (!module_undecided(p->mtype[0]) && !module_undecided(p->mtype[1])) return 0;
  // Testing stop in the loop condition keeps a two-site result from port 1 from being overwritten
  // by port 2.
  for (int port = 1; port <= 2 && !d.stop; ++port)
    if (probed[port - 1]) d.decide(port, kept[port - 1]);
  return 0;
}

// Detection runs on a copy with both types reset, so the handle's own types and revisions stay
// unchanged. The copy starts with the handle's revisions, so where detection sets none for the
// first site, the stored one is compared with 19.
int isZarvik(QUBSTRUCT* p) {
  auto copy = std::make_unique<QUBSTRUCT>(*p);
  copy->mtype[0] = copy->mtype[1] = int8_t(kModNone);
  if (p->isY5) detect_galvor_mods(copy.get());
  return copy->mrev[0] == 19 ? 1 : 0;
}

} // extern "C"
