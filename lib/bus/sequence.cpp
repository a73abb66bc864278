// The I/O controller's packing sequence of a module port: 16 words that
// tell the controller how to lay the module's samples (input width) into
// the host's words (host width), the minimum increment and the swap code,
// worked out from the port's module configuration word, the module, the
// controller's design letters and the configuration flags.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bus/sequence.h"
#include "hw/classcodes.h"
#include "hw/commands.h"
#include "hw/iom_hw.h"
#include "hw/modfacts.h"

namespace {

using namespace qor::hw;

// The cast to unsigned keeps the test of bit 31 well defined for negative words.
bool bit(int32_t w, int n) { return ((uint32_t(w) >> n) & 1u) != 0; }

struct Seq {
  std::vector<uint32_t> words;
  bool ok = true;
};

// Words of a pattern of n: f(k) for k = 0 ... n-1.
template <class F> std::vector<uint32_t> gen(int n, F f) {
  std::vector<uint32_t> v;
  for (int k = 0; k < n; ++k) v.push_back(uint32_t(f(uint32_t(k))));
  return v;
}

std::vector<uint32_t> repeat(const std::vector<uint32_t>& part, int times) {
  std::vector<uint32_t> v;
  for (int i = 0; i < times; ++i) v.insert(v.end(), part.begin(), part.end());
  return v;
}

struct Inputs {
  // Widths in bits. A negative input width comes from bit 20 of the configuration word, and the
  // tables treat 16 and -16 as different cases.
  int ibits = 0, ebits = 0;
  bool o = false, sw = false, dual = false, split = false, rw = false, r = false, qdrx = false;
  int32_t mcfg = 0;
  int tcmode = 0, nodma = 0;
};

// Patterns of the first family (mcfg bit 4 clear); empty when unsupported.
std::vector<uint32_t> first_family(const Inputs& in) {
  const bool o = in.o;
  // Many patterns come in two variants; o picks the first value and its absence the second.
  auto ab = [o](uint32_t a, uint32_t b) { return o ? a : b; };
  const int ib = in.ibits, eb = in.ebits;
  auto pair = [&](int i, int e) { return ib == i && eb == e; };
  const uint32_t B = ab(0xE4E40001u, 0x4E4E0001u);
  if (in.qdrx) return {B | 0x0F00u, B | 0xF000u};
  std::vector<uint32_t> p;
  if (!in.split) {
    if (!in.sw && !in.dual) {
      if (ib == eb) p = {B | 0x0F00u, B | 0xF000u};
      else if (pair(16, -16)) p = gen(4, [&](uint32_t k) { return (0x300u << 2 * k) | ab(0x44440001u, 0xEEEE0001u); });
      else if (pair(8, -16)) p = gen(8, [&](uint32_t k) { return (0x100u << k) | ab(0x55550001u, 0xFFFF0001u); });
      else if (pair(-8, -16)) p = gen(4, [&](uint32_t k) { return (0x300u << 2 * k) | ab(0xDDDD0001u, 0x77770001u); });
      else if (pair(8, 16)) p = gen(4, [&](uint32_t k) { return (0x300u << 2 * k) | 0xDDDD0001u; });
      else if (pair(16, 8)) p = {0xC840AA01u};
      else if (pair(4, -16))
        p = gen(16, [&](uint32_t k) {
          // Two consecutive words share one mask bit and differ in the low byte: even k adds 0xA0,
          // odd k adds 0x40. With o set, k = 5 gives 0x55550441.
          return (0x100u << (k / 2)) | ab(0x55550001u, 0xFFFF0001u) | (k & 1 ? 0x40u : 0xA0u);
        });
      else if (pair(1, -16))
        p = gen(16, [&](uint32_t k) { return (0x100u << (k / 2)) | 0xFFFF0001u | (k & 1 ? 0x40u : 0xA0u); });
      else if (pair(32, -16)) p = gen(2, [&](uint32_t k) { return (0xC00u << 4 * k) | ab(0x44440001u, 0xEEEE0001u); });
      else if (pair(-32, -16)) p = {ab(0xEE44CC01u, 0x44EECC01u)};
    } else if (!in.sw) {
      if (pair(32, -16)) p = {ab(0xEE44CC01u, 0x44EECC01u)};
      else if (pair(16, -16)) p = gen(2, [&](uint32_t k) { return (0xF00u << 4 * k) | ab(0x44440001u, 0xEEEE0001u); });
      else if (pair(8, -16)) p = gen(4, [&](uint32_t k) { return (0x300u << 2 * k) | ab(0x55550001u, 0xFFFF0001u); });
      else if (pair(16, 16)) p = {0xEE44FF01u};
      else if (pair(8, 16)) p = gen(2, [&](uint32_t k) { return (0xF00u << 4 * k) | 0xF4F40001u; });
      else if (pair(8, 8)) p = {0xFA50FF01u};
      else if (pair(16, 8)) p = {0x4400AA02u, 0xCC88AA03u};
    } else if (!in.dual) {
      static constexpr uint32_t kMask[4] = {0x0300u, 0x0C00u, 0x3000u, 0xC000u};
      if (pair(16, -16)) p = gen(4, [&](uint32_t k) { return ab(0x11110001u, 0xBBBB0001u) | kMask[k]; });
      else if (pair(-16, -16)) p = gen(2, [&](uint32_t k) { return (0xF00u << 4 * k) | ab(0xB1B10001u, 0x1B1B0001u); });
      else if (pair(16, 16)) p = gen(2, [&](uint32_t k) { return (0xF00u << 4 * k) | 0xB1B10001u; });
      else if (pair(4, -16))
        p = gen(16, [&](uint32_t k) {
          // With swap, the 0x40 and 0xA0 halves of a pair trade places; the mask bits advance as
          // in the unswapped table.
          return (0x100u << (k / 2)) | ab(0x55550001u, 0xFFFF0001u) | (k & 1 ? 0xA0u : 0x40u);
        });
      else if (pair(1, -16))
        p = gen(16, [&](uint32_t k) { return (0x100u << (k / 2)) | 0xFFFF0001u | (k & 1 ? 0xA0u : 0x40u); });
    }
    // Bit 1 marks the last word of a pattern. The caller repeats short patterns, so a pattern of
    // four carries the mark in words 3, 7, 11 and 15. An empty pattern must stay empty, because
    // that is how the caller recognises an unsupported case.
    if (!p.empty()) p.back() |= 0x02u;
    return p;
  }
  // Split together with dual has no pattern here. The caller has already cleared split when bit 13
  // is set, so this is reached with bit 13 clear and ends as unsupported.
  if (in.dual) return p;
  // Both forms fill all 16 words, so nothing is repeated later: eight pairs without swap, or 8 + 4
  // + 4 words with it. The end marks are already part of the constants.
  if (bit(in.mcfg, 13)) {
    if (!in.sw) return repeat({0xE4E40F01u, 0xE4E4F003u}, 8);
    p = repeat({0xB1B10F01u, 0xB1B1F003u}, 4);
    for (auto w : repeat({0xE4E40F01u, 0xE4E4F003u}, 2)) p.push_back(w);
    for (auto w : repeat({0xE4E40F21u, 0xE4E4F023u}, 2)) p.push_back(w);
    return p;
  }
  const int mag = std::abs(ib);
  // In these modes the sign of the input width is ignored. Each supported width builds exactly 16
  // words in sections, for instance 8 + 4 + 4 for 16 bits and 12 + 4 for 4 bits. A change to one
  // section must keep that total, or the caller would cut or wrap the sequence.
  if (in.tcmode != kTcSdn && in.tcmode != kTcDtl) {
    if (mag == 16) {
      p = in.sw ? repeat({0xE4E40F01u, 0xE4E4F003u}, 4)
                : repeat({ab(0xB1B10F01u, 0x1B1B0F01u), ab(0xB1B1F003u, 0x1B1BF003u)}, 4);
      for (int i = 0; i < 4; ++i) p.push_back(ab(0xC840AA03u, 0x8C04AA03u));
      for (auto w : {0x44002240u, 0x44008862u, 0xCC882240u, 0xCC888863u}) p.push_back(w);
    } else if (mag == 8) {
      p = repeat({0x88880301u, 0x88880C01u, 0x88883001u, 0x8888C003u}, 2);
      for (auto w : repeat({ab(0xE4E40F01u, 0xB1B10F01u), ab(0xE4E4F003u, 0xB1B1F003u)}, 2)) p.push_back(w);
      for (auto w : {0xFA505540u, 0xFA50AA63u, 0xFA505540u, 0xFA50AA63u}) p.push_back(w);
    } else if (mag == 4) {
      p = {0x55550101u, 0x55550201u, 0x55550401u, 0x55550801u, 0x55551001u, 0x55552001u,
           0x55554001u, 0x55558003u, 0xCCCC0301u, 0xCCCC0C01u, 0xCCCC3001u, 0xCCCCC003u};
      // Without swap the last four words also get bit 5, so 0xE4E40F01 becomes 0xE4E40F21.
      const uint32_t x = in.sw ? 0u : 0x20u;
      for (int i = 0; i < 2; ++i) {
        p.push_back(0xE4E40F01u | x);
        p.push_back(0xE4E4F003u | x);
      }
    }
    return p;
  }
  // In the two remaining modes the width is compared with its sign, so -16 and -8 are unsupported.
  if (ib == 16) {
    p = repeat({0x11110300u, 0xBBBB0C01u, 0x11113000u, 0xBBBBC003u}, 2);
  } else if (ib == 8) {
    p = {0x100u, 0xAAAA0201u, 0x400u, 0xAAAA0801u, 0x1000u, 0xAAAA2001u, 0x4000u, 0xAAAA8003u};
  } else {
    return p;
  }
  // Eight pattern words are followed by eight zero words. Without this padding the caller's modulo
  // copy would repeat the pattern in the second half.
  p.resize(16, 0u);
  return p;
}

// Patterns of the second family (mcfg bit 4 set); empty when unsupported.
// The fill mask goes to *fill.
std::vector<uint32_t> second_family(const Inputs& in, uint32_t* fill) {
  const bool o = in.o;
  auto ab = [o](uint32_t a, uint32_t b) { return o ? a : b; };
  const int ib = in.ibits, eb = in.ebits;
  auto pair = [&](int i, int e) { return ib == i && eb == e; };
  std::vector<uint32_t> p;
  // This test comes first, so an R or W controller letter takes precedence over the qdrx, dual and
  // swap tables. The host width plays no part in this choice.
  if (in.rw) {
    if (ib == -16) p = {0xE40F08u, 0xE40F08u};
    else if (ib == 16) p = repeat({ab(0x440F08u, 0xEE0F08u)}, 4);
    else if (ib == -32) p = {0xE40F08u};
    else if (ib == 32) p = repeat({ab(0x440F08u, 0xEE0F08u)}, 2);
  } else if (in.qdrx) {
    p = {0xE40F08u};
  } else if (in.dual) {
    // The caller ORs the fill into each of the sequence words after the pattern is built. For 16
    // to -16 with NODMA at 0, the words 0x440F08 and 0xEE0F08 end up as 0x440F1C and 0xEE0F18.
    if (ib == 16) *fill = 0x10u;
    if (ib == eb) p = {0xE40F08u};
    else if (pair(32, -16)) p = {0xEE0F08u};
    else if (pair(16, -16)) p = {0x440F08u, 0xEE0F08u};
    else if (pair(8, -16)) p = {0x000A08u, 0x440A08u, 0x880A08u, 0xCC0A08u};
  } else if (!in.sw) {
    if (ib == eb) p = {0xE40F08u, 0xE40F18u};
    else if (pair(32, -16)) p = {0xEE0F08u, 0xEE0F18u};
    else if (pair(16, -16)) p = {0x440F08u, 0xEE0F08u, 0x440F18u, 0xEE0F18u};
    else if (pair(8, -16))
      p = gen(8, [](uint32_t k) { return ((k % 4) * 0x440000u) | (k >= 4 ? 0x10u : 0u) | 0xA08u; });
    else if (pair(4, -16) || pair(1, -16))
      p = gen(16, [](uint32_t k) {
        // Two words share one top byte, with bit 5 set in the even one, and the upper eight words
        // add bit 4. For k = 10 the result is 0x440A78.
        return (((k / 2) % 4) * 0x440000u) | (k % 2 == 0 ? 0x20u : 0u) | (k >= 8 ? 0x10u : 0u) | 0xA48u;
      });
    else if (pair(-8, -16) || pair(8, 16))
      p = gen(4, [](uint32_t k) { return ((k % 2 == 0 ? 0x40u : 0xC8u) << 16) | (k >= 2 ? 0x10u : 0u) | 0xA08u; });
    else if (pair(-16, -8)) p = {0xDDDD0304u, 0xDDDD0C1Cu};
  } else {
    if (pair(4, -16) || pair(1, -16))
      p = gen(16, [](uint32_t k) {
        // Same layout as without swap, but bit 5 sits in the odd word of the pair.
        return (((k / 2) % 4) * 0x440000u) | (k % 2 == 1 ? 0x20u : 0u) | (k >= 8 ? 0x10u : 0u) | 0xA48u;
      });
    else if (pair(4, 4)) p = {0xE40F28u, 0xE40F38u};
    else if (ib == eb) p = {0xB10F08u, 0xB10F18u};
  }
  // Bit 2 marks the first word of the pattern unless NODMA is 2. It is set before the caller
  // repeats the pattern, so the mark returns at the start of each repetition.
  if (!p.empty() && in.nodma != 2) p.front() |= 0x04u;
  return p;
}

} // namespace

extern "C" {

// Works out the widths and byte order, picks a pattern and then programs the controller. An
// unsupported combination returns -1 before any controller register is written, so the previous
// sequence stays in place. Returns 0 once the writes have been issued; their results are not
// checked.
int set_iom_sequence(QUBSTRUCT* p, int port, int32_t mcfg, int bits, int rate, int flags) {
  if (!p) return -1;
  const char* cfg = p->config ? p->config : "";
  auto flag = [cfg](const char* name, int def) { return findintflagdef(name, cfg, def); };
  const int site = port == 2 ? 1 : 0;
  const int cls = p->mtype[site], rev = p->mrev[site];
  const char L = p->socletter[site];
  Inputs in;
  in.mcfg = mcfg;
  // Controller letter of the port and the flags it gives.
  char letter = p->ioccode[2];
  // Port 2 has its own letter, and a blank there means that it shares the letter of port 1.
  if (port == 2) letter = p->ioccode[3] == ' ' ? p->ioccode[2] : p->ioccode[3];
  in.rw = letter == 'R' || letter == 'W';
  in.r = letter == 'R';
  in.split = letter == 'S' && !bit(mcfg, 18);
  const bool T = p->ioccode[0] == 'T';
  in.nodma = flag("NODMA", 0);
  const int by4 = flag("BY4", 0);
  in.dual = bit(mcfg, 21) && !bit(mcfg, 31);
  // When both are requested, bit 13 decides: set, split is dropped and the dual tables apply;
  // clear, split stays on.
  if (in.split && in.dual) in.split = !bit(mcfg, 13);
  // This is an exact comparison, not a bit test: flags of 1 turn off the module-specific host
  // width and the swap handling below.
  const bool plain = flags == 1;
  const bool a2d = module_is_a2d(cls) && !plain;
  // Host word width: 16-bit host words (h), and the sign source of SPINV (g).
  bool h = false;
  int g = 0;
  if (module_host_words16(cls, rev) && !plain) h = true;
  else if (a2d) {
    h = in.split || (L == 'H' && rev == 14);
    if (L == 'D' && rev == 14) g = bit(mcfg, 20) ? 1 : 0;
  } else {
    h = in.split;
  }
  // Input width.
  static constexpr int kWidth[4] = {16, 8, 1, 4};
  // An explicit width wins over bits 8 and 9 of the configuration word, where 0x100 selects 8 bits
  // and 0x300 selects 4. The sign of bits is dropped, since bit 20 alone decides it on the next
  // line.
  int ibits = bits != 0 ? std::abs(bits) : kWidth[(uint32_t(mcfg) >> 8) & 3u];
  if (bit(mcfg, 20)) ibits = -ibits;
  // Host width and byte order.
  int ebits = -16;
  bool o = false;
  if (in.rw) {
    o = in.r;
  } else {
    if (L == 'H' || L == 'R') o = true;
    else o = ibits >= 0 ? bit(mcfg, 14) : !bit(mcfg, 14);
    // The first match wins, so the order of these tests is the priority. BY4 differs from the
    // others in replacing the input width as well.
    if (cls == 0) ebits = -16;
    else if (by4 != 0) ibits = ebits = -16;
    else if (h) ebits = ibits < 0 ? -16 : 16;
    else if (a2d && rev == 11) ebits = ibits < 0 ? -8 : 8;
    else if (L == 'H' || L == 'R') ebits = ibits;
    else ebits = -16;
    // A leading T overrides whichever host width was chosen above, but leaves the input width
    // alone.
    if (T) ebits = -16;
  }
  // The configuration may override both widths for second-family words; the values found so far
  // are the defaults.
  if (bit(mcfg, 4)) {
    ebits = flag("LBEBITS", ebits);
    ibits = flag("LBIBITS", ibits);
  }
  const int lbcf = flag("LBCF", 0);
  // A factor above 1 widens the input and makes the host width equal to it: 8 with LBCF=2 becomes
  // 16 to 16, and -8 becomes -16 to -16.
  if (lbcf > 1) ibits = ebits = ibits * lbcf;
  auto unsupported = [&] {
    std::printf("Case ibits=%d ebits=%d not supported yet with IOC mcfg=%08x\n", ibits, ebits, unsigned(mcfg));
    return -1;
  };
  // An input width of 0 has no packing.
  if (ibits == 0) return unsupported();
  // The increment is the number of samples in 64 bits, halved for negative widths and again for
  // dual. So 16 gives 4, -16 gives 2, and 8 with dual gives 4. The division can reach 0, as for
  // -32 with dual, hence the minimum of 1.
  int r = 64 / ibits;
  if (r < 0) r = -r / 2;
  if (in.dual) r /= 2;
  const int minc = std::max(1, r);
  // Swap flag and swap code.
  int t = 0;
  if (!plain) {
    in.sw = flag("SWAP", 0) >= 1 || (flags & 4) != 0;
    if (flag("SPINV", 0) >= 1 || flag("SPFLIP", 0) >= 1) {
      // For negative input widths the inversion is done by flipping the byte order, unless g is
      // set. In the other cases a swap code chosen by the host width goes to the controller.
      if (ibits < 0 && g == 0) o = !o;
      else t = std::abs(ebits) == 16 ? 12 : std::abs(ebits) == 8 ? 10 : 128;
    }
  }
  in.o = o;
  in.ibits = ibits;
  in.ebits = ebits;
  in.tcmode = p->tcmode;
  // The port number serves as a bit mask here, so port 3 matches if either of the two low bits is
  // set. The port must still be the caller's value, which is why it is not changed to 3 until
  // later.
  in.qdrx = (p->qdrx & unsigned(port)) != 0;
  uint32_t fill = 0;
  const std::vector<uint32_t> pat = bit(mcfg, 4) ? second_family(in, &fill) : first_family(in);
  if (pat.empty()) return unsupported();
  uint32_t seq[kSeqWords];
  // Short patterns wrap around until the sequence is full, which is why a pattern must state its
  // own padding if it should not repeat.
  for (size_t i = 0; i < size_t(kSeqWords); ++i) seq[i] = pat[i % pat.size()] | fill;
  // The port's register block; a two-port module takes both.
  int base = port == 1 ? kSeqBase1 : port == 2 ? kSeqBase2 : kSeqBoth;
  if (bit(mcfg, 21) && !(flags & kSeqNoBoth)) {
    base = kSeqBoth;
    port = 3;
  }
  auto wr = [p](int reg, uint32_t v, int len) { qub_acmd(p, kCmdIocWrite, reg, int32_t(v), len); };
  // With both ports selected, a nonzero swap code goes through a separate pair of registers; a
  // zero code uses the ordinary swap register of the block.
  if (port == 3 && t != 0) {
    wr(kSeqSwapBoth1, 0, 1);
    wr(kSeqSwapBoth2, kSeqSwapBothCode, 1);
  } else {
    wr(base + kSeqSwap, uint32_t(t), 1);
  }
  // The rate is clamped to one byte so that it cannot spill out of its field. In the next write, 5
  // rate units, PKTBLK=2 and an increment of 4 combine to 0x00050204.
  const uint32_t rate_units = uint32_t(std::clamp<int64_t>(int64_t(rate) / kSeqRateUnit, 0, 255));
  wr(base + kSeqIncr, (rate_units << 16) | ((uint32_t(flag("PKTBLK", 0)) & 0xFFu) << 8) | uint32_t(minc), 1);
  // The words go to one register address, highest index first, so word 0 is written last.
  for (int i = kSeqWords - 1; i >= 0; --i) {
    if (p->verbose & QUBV_DUMP) std::fprintf(stderr, "Port=%d minc=%d Seq#%x=%08x\n", port, minc, i, seq[i]);
    wr(base + kSeqWordsReg, seq[i], 4);
  }
  wr(base + kSeqEmt, uint32_t(flag("EMT", kSeqEmtDefault)), 2);
  return 0;
}

} // extern "C"
