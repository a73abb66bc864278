/*
 * Turns option text, card type numbers and register bits into the values that an open keeps in the
 * handle. Names match as prefixes of the value, so a revision or port index can follow them. The
 * code from module_code goes on to module_revision and mbits_default, and the result of parse_port
 * to port_side. fill_geometry needs type, isY4, isY5 and fgen set in the handle first;
 * apply_design_name relies on mpm, nvme, niop and plat in the same way.
 */
#include "card/open/open_tables.h"

#include <array>
#include <cctype>
#include <cstring>

#include "card/layers.h"
#include "hw/bridge.h"
#include "hw/memory.h"
#include "hw/modfacts.h"
#include "iom/driver.h"

namespace qor::card::open {
namespace {

// A name prefix and its code, shared by the module and processor-module tables. Mirrored module
// names carry opposite signs: A2D is -3 and D2A is 3.
struct NameCode {
  std::string_view name;
  int code;
};

// Module names in the order they are tried. DIODE is site-dependent and
// handled in module_code.
constexpr NameCode kModules[] = {
    {"A2D", -3},        {"AXD", -35},       {"D2AWG", 27},  {"D2A", 3},      {"GPS", 29},    {"T2D", -5},
    {"D2T", 5},         {"CXD", -4},        {"DXC", 4},     {"GXD", -15},    {"DXG", 15},    {"UXD", -6},
    {"DXU", 6},         {"LV2D", -2},       {"D2LV", 2},    {"DR2D", -8},    {"CDR2D", -17}, {"D2CDR", 17},
    {"DXFPQC", 11},     {"FPQCXD", -11},    {"DXFPDP", 10}, {"FPDPXD", -10}, {"UDPXD", -12}, {"DXUDP", 12},
    {"SDDSXD", -14},    {"DXSDDS", 14},     {"TGSXD", -26}, {"DXTGS", 26},   {"DXTGV", 31},  {"TGVXD", -31},
    {"PSE2D", -9},      {"D2PSE", 9},       {"SNTXD", -13}, {"DXSNT", 13},   {"NFXD", -16},  {"DXNF", 16},
    {"LB2D", -18},      {"FLZRXD", -19},    {"DXFLZR", 19}, {"UFLZXD", -28}, {"DXUFLZ", 28}, {"MSASXD", -21},
    {"DXMSAS", 21},     {"DSFPXD", -22},    {"DXDSFP", 22}, {"QSFPXD", -33}, {"DXQSFP", 33}, {"UKEBXD", -34},
    {"DXUKEB", 34},     {"SFPPXD", -24},    {"DXSFPP", 24}, {"SFPXD", -23},  {"DXSFP", 23},  {"RFXD", -20},
    {"ES2D", -25},      {"D2ES", 25},       {"E2D", -1},    {"D2E", 1},      {"DIODE", 0},   {"NONE", 0},
    {"AUTO", kModAuto}, {"TEST", kModTest}, {"RF2D", -32},  {"D2RF", 32},
};

// The first match wins here, so HESTRAX must stay ahead of HESTRA, which is a prefix of it.
constexpr std::array<NameCode, 12> kPms{{
    {"HESTRAX", 2},
    {"NONE", 0},
    {"HESTRA", 1},
    {"ILVAN", 3},
    {"KOLVAR", 5},
    {"LENVIK", 6},
    {"ORVEK", 10},
    {"MORVAN", 8},
    {"NALVIK", 9},
    {"JADRIK", 4},
    {"AUTO", 255},
    {"TEST", 156},
}};

struct PortName {
  std::string_view name;
  int ptype;
  int at; // character position of the index
};
constexpr std::array<PortName, 11> kPorts{{
    {"LINK", 2, 4},
    {"STREAM", 1, 6},
    {"MODULE", 3, 6},
    {"TUNER", 4, 5},
    {"CORE", 7, 4},
    {"MCORE", 8, 5},
    {"MCSTREAM", 7, 8},
    {"TBANK", 9, 5},
    {"CBANK", 10, 5},
    {"INTERNAL", 5, 8},
    {"EXTERNAL", 6, 8},
}};

constexpr FlagBits kModeBits[] = {
    {"TEST", 0x1},     {"NOBRK", 0x2},     {"BIGEND", 0x4},     {"NOLOCK", 0x100},   {"BOOT", 0x1000},
    {"NCCLK", 0x800},  {"LSBX", 0x2000},   {"CLKI", 0x4000},    {"MSBI", 0x8000},    {"WIX", 0x10000},
    {"DUAL", 0x20000}, {"ALT", 0x80000},   {"SGO", 0x100000},   {"TGO", 0x200000},   {"GGO", 0x400000},
    {"XGO", 0x800000}, {"XTGO", 0xA00000}, {"XSTGO", 0xB00000}, {"RGO", 0x40000000},
};

constexpr FlagBits kTunerBits[] = {
    {"UFILT", 0x1},     {"UCFIR", 0x2},     {"NCFIR", 0x4},     {"PFIR4", 0x8},      {"AOVSR", 0x10},
    {"POVSR", 0x20},    {"ITDEC", 0x40},    {"RESAMP", 0x80},   {"DSYNC", 0x100},    {"TALT1", 0x200},
    {"FSYNC", 0x400},   {"GSYNC", 0x800},   {"URFIR", 0x2000},  {"PRESAMP", 0x4000}, {"PREDLY", 0x8000},
    {"ITCPC", 0x10000}, {"ITFMT", 0x20000}, {"PMWBT", 0x80000}, {"PMWBTR", 0xC0000}, {"FIRONLY", 0x100000},
};

bool starts_with(std::string_view v, std::string_view name) {
  // An empty name would match every value, hence the check. A value shorter than the name fails,
  // since substr stops at its end.
  return !name.empty() && v.substr(0, name.size()) == name;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

} // namespace

std::optional<ModuleMatch> module_code(std::string_view value, int site) {
  const NameCode* best = nullptr;
  for (const auto& m : kModules) {
    if (!starts_with(value, m.name)) continue;
    // D2AWG1 begins with both D2A and D2AWG; the longer name gives 27, whatever the table order.
    if (best == nullptr || m.name.size() > best->name.size()) best = &m;
  }
  if (best == nullptr) return std::nullopt;
  int code = best->code;
  if (best->name == "DIODE") code = site == 1 ? -23 : 30;
  return ModuleMatch{best->name, code};
}

int module_revision(std::string_view value, int code, int card_type, bool series5) {
  // No module name in the table ends in a digit, so a final digit belongs to the revision: D2A7
  // gives 7 and D2A12 gives 12.
  if (!value.empty() && is_digit(value.back())) {
    int rev = value.back() - '0';
    if (value.size() >= 2) {
      char t = value[value.size() - 2];
      if (t == '1') rev += 10;
      else if (t == '2') rev += 20;
    }
    return rev;
  }
  qor::card::register_layers();
  return qor::iom::default_revision(code, card_type, series5);
}

int mbits_default(int code, int revision) {
  if (hw::module_bits_240(code, revision)) return 240;
  return 16;
}

std::optional<int> pm_code(std::string_view value) {
  for (const auto& m : kPms)
    if (starts_with(value, m.name)) return m.code;
  return std::nullopt;
}

int pm_selection(const uint8_t pmtype[4], int fgen) {
  bool pm1 = pmtype[0] != 0, pm2 = pmtype[1] != 0;
  if (!pm1) return pm2 ? 2 : 0;
  // Only the first two types count. Two modules of different types give 3 only when fgen is
  // nonzero; otherwise the first is selected alone.
  if (!pm2 || (fgen == 0 && pmtype[0] != pmtype[1])) return 1;
  return 3;
}

// PM2TUNER13 yields pmindex 2, ptype 4, pindex 13 and ndigits 2. Without a digit after the name,
// pindex and ndigits stay 0; a third digit is ignored. An unknown port name gives nullopt even
// after a valid PM prefix.
std::optional<PortSel> parse_port(std::string_view value) {
  PortSel ps;
  if (value.size() >= 3 && value[0] == 'P' && value[1] == 'M' && is_digit(value[2])) {
    ps.pmindex = value[2] - '0';
    value.remove_prefix(3);
  }
  const PortName* hit = nullptr;
  for (const auto& n : kPorts)
    if (starts_with(value, n.name)) {
      hit = &n;
      break;
    }
  if (hit == nullptr) return std::nullopt;
  ps.ptype = hit->ptype;
  size_t at = size_t(hit->at);
  if (at < value.size() && is_digit(value[at])) {
    ps.pindex = value[at] - '0';
    ps.ndigits = 1;
    if (at + 1 < value.size() && is_digit(value[at + 1])) {
      ps.pindex = ps.pindex * 10 + (value[at + 1] - '0');
      ps.ndigits = 2;
    }
  }
  return ps;
}

Side port_side(const PortSel& ps, int mtype1, int mtype2) {
  bool same = mtype1 == mtype2;
  // With different module types an odd index gives side 1 and an even one side 2; equal types or
  // index 0 give side 3. The text 03 gives side 1 and sets clear_pmsel, while 3 leaves it unset.
  if (ps.ndigits < 2 || ps.pindex < 10) {
    bool clear = ps.ndigits == 2; // two digits naming an index below 10
    if (ps.pindex == 0 || same) return {3, clear};
    return {(ps.pindex & 1) ? 1 : 2, clear};
  }
  if (same) return {3, false};
  return {(ps.pindex % 10) & 1 ? 1 : 2, false};
}

bool type_accepted(int type) { return type == 99 || type == 12 || (type >= 3 && type <= 10); }

// Type 10 is grouped with type 4 despite its number, and types 5 and 6 set isY5 while fgen stays
// 0.
Ident ident_of(int type) {
  Ident id{};
  id.isY4 = type == 4 || type == 10;
  id.isY5 = type >= 5 && type <= 9;
  id.fgen = (type == 7 || type == 8 || type == 9) ? type : 0;
  id.ntcb = id.isY5 ? 12 : id.isY4 ? 10 : 8;
  return id;
}

Bus bus_geometry(int type, int revision, uint32_t mcsr, bool b32) {
  Bus b{};
  namespace hw = qor::hw;
  unsigned clk = (mcsr >> hw::kMcsrClockShift) & hw::kMcsrCodeMask,
           wid = (mcsr >> hw::kMcsrWidthShift) & hw::kMcsrCodeMask;
  if (type >= 6 && type <= 8) {
    b.clock = clk == 3 ? 1000 : clk == 2 ? 500 : 250;
    if (type == 6) b.clock = 250;
    b.width = (mcsr & hw::kMcsrWidthLow) ? 2 : 1;
    // The high bit scales the width to 4 or 8. Without it, type 8 revision 5 reads a set low bit
    // as 16, not 2.
    if (mcsr & hw::kMcsrWidthHigh) b.width *= 4;
    else if (type == 8 && revision == 5 && b.width == 2) b.width = 16;
  } else if (type == 9) {
    // The clock and width codes index these arrays, so kMcsrCodeMask must not let a value above 3
    // through.
    static constexpr int clocks[4] = {250, 500, 1000, 2000};
    static constexpr int widths[4] = {1, 4, 8, 16};
    b.clock = clocks[clk];
    b.width = widths[wid];
  } else {
    b.width = (mcsr & hw::kMcsrWidthHigh) ? 8 : 4;
    b.clock = (mcsr & hw::kMcsrWidthLow) ? 66 : 33;
  }
  if (b32) b.width = 4;
  return b;
}

void fill_geometry(QUBSTRUCT* p, int64_t cclk_flag) {
  namespace hw = qor::hw;
  if (p->isY5) {
    p->hshift = hw::kHostShiftS5;
    p->hunit = hw::kHostUnitS5;
  } else {
    p->hshift = hw::kHostShift;
    p->hunit = hw::kHostUnit;
  }
  if (p->fgen == 8 || p->fgen == 9) {
    p->pktunit = 32;
    p->pktsize = 256;
  } else {
    p->pktunit = 8;
    p->pktsize = 64;
  }
  if (p->isY4 && !p->isY5) {
    p->cbase = hw::kCardBase1Series4;
    p->cbase2 = hw::kCardBase2Series4;
  } else {
    p->cbase = hw::kCardBase1;
    p->cbase2 = hw::kCardBase2;
  }
  // Later assignments override earlier ones: defaults by type, then isY4, then isY5, then a
  // positive cclk_flag. Type 10 without the flag ends with cclk 100000000, prcclk 80000000 and
  // iocclk still 40000000.
  p->pclk = 10000000;
  p->prcclk = 40000000;
  p->iocclk = 40000000;
  p->cclk = p->type == 3 ? 65000000 : p->type == 12 ? 64000000 : 40000000;
  if (p->isY4) {
    p->cclk = 100000000;
    p->prcclk = 80000000;
  }
  if (p->isY5) {
    p->cclk = 100000000;
    p->prcclk = 166000000;
    p->iocclk = 200000000;
  }
  if (cclk_flag > 0) p->cclk = uint32_t(cclk_flag);
}

std::span<const FlagBits> mode_bits() { return kModeBits; }
std::span<const FlagBits> tuner_option_bits() { return kTunerBits; }

std::optional<uint32_t> bit_flag(int value) {
  switch (value) {
  case 0: return 0x10000000u;
  case 1: return 0x30000000u;
  case 4: return 0x20000000u;
  case 15: return 0u;
  default: return std::nullopt;
  }
}

// Only upper-case letters match. 0 is a legal source (N), so callers must test for a negative
// result to detect failure.
int muxclk_source(char c) {
  switch (c) {
  case '1':
  case 'A': return 3;
  case '2':
  case 'B': return 4;
  case 'C': return 2;
  case 'D': return 7;
  case 'I': return 1;
  case 'N': return 0;
  case 'P': return 6;
  case 'X': return 5;
  default: return -1;
  }
}

int32_t sig_word(std::string_view four) {
  uint32_t w = 0;
  // The uint8_t cast keeps bytes from 0x80 up from sign-extending over the higher ones. AB gives
  // 0x4241; missing characters leave zero bytes.
  for (size_t i = 0; i < 4 && i < four.size(); ++i) w |= uint32_t(uint8_t(four[i])) << (8 * i);
  return int32_t(w);
}

void apply_design_name(QUBSTRUCT* p, const DesignInput& in) {
  std::string_view n = in.name;
  int rr_niop = (in.dsig & 0xFFFF) == 0x5252 ? 0 : 4; // low half "RR"
  auto clear_pms = [&] {
    p->mpm = 0;
    p->npm = 0;
    for (auto& t : p->pmtype) t = 0;
  };
  if (starts_with(n, "keb")) {
    p->plat = 1;
    clear_pms();
    p->niop = int8_t(rr_niop);
  } else if (starts_with(n, "nkeb")) {
    p->plat = 3;
    clear_pms();
    p->niop = int8_t(rr_niop);
  } else if (starts_with(n, "ckeb")) {
    p->plat = 4;
    clear_pms();
    p->niop = 0;
  } else if (starts_with(n, "qub8q")) {
    // Must be tested before qub8, which is a prefix of this name.
    p->plat = 5;
    clear_pms();
    p->niop = 8;
  } else if (starts_with(n, "skeb")) {
    p->plat = 2;
    p->niop = int8_t(rr_niop);
  } else if (starts_with(n, "qub8")) {
    // With nvme at 0 or above, plat becomes 6 and a negative niop is filled from the modules
    // found, so two give 8. Otherwise a niop already set selects plat 6, and a negative one is
    // derived only if plat was 6 before.
    if (p->nvme >= 0) {
      p->plat = 6;
      if (p->niop < 0) p->niop = int8_t(4 * in.pms_found);
    } else if (p->niop >= 0) {
      p->plat = 6;
    } else if (p->plat == 6) {
      p->niop = int8_t(4 * in.pms_found);
    }
  } else {
    // An unlisted name keeps plat and niop but drops the types beyond the first mpm sites: mpm 1
    // clears entries 1 to 3, and a negative mpm clears all four.
    for (int i = p->mpm < 0 ? 0 : p->mpm; i < 4; ++i) p->pmtype[i] = 0;
  }
}

} // namespace qor::card::open
