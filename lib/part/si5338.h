// Si5338 clock generator: its register image in the vendor's register-map
// form (address, value, mask, in chip write order, with page selects), the
// default contents, the page-aware field setter and the MultiSynth planner
// (no card access; the module driver sends the image).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace qor::part {
// Triples in an image; the last is always the page-0 select.
inline constexpr int kSi5338Entries = 351;
// The default triples (the image's last one is added by the fill).
inline constexpr int kSi5338Defaults = 350;
// The page-select register.
inline constexpr uint8_t kSi5338PageReg = 0xFF;
// MultiSynths 0-3 drive outputs 0-3; MultiSynth 4 is the feedback divider.
inline constexpr int kSi5338Synths = 5;
// A message buffer that holds every refusal of an untraced plan.
inline constexpr size_t kSi5338MessageBytes = 256;
} // namespace qor::part

extern "C" {

// One image entry: mask 0x00 not written, 0xFF the whole register, else a
// read-modify-write of the mask's bits.
struct si5338_reg {
  uint8_t addr, value, mask;
};

// The plan record (frequencies in MHz).
struct si5338_soln {
  int32_t dbglvl;      // caller: bit 6 turns the trace on
  int32_t ms_critical; // caller: the MultiSynth whose error counts 100-fold
  double ref_frq;      // caller: input reference, 5 to 710 MHz
  double pfd_frq;      // phase-detector frequency
  double vco_frq;
  double clk_frq_des[qor::part::kSi5338Synths]; // caller: outputs 0-3; entry 4 the feedback target
  double clk_frq_act[qor::part::kSi5338Synths];
  double ms_frq_des[qor::part::kSi5338Synths];
  double ms_frq_act[qor::part::kSi5338Synths];
  uint32_t ms_rdividx[qor::part::kSi5338Synths]; // R divider 1, 2, 4 ... 32
  uint32_t ms_a[qor::part::kSi5338Synths], ms_b[qor::part::kSi5338Synths], ms_c[qor::part::kSi5338Synths];
  uint32_t ms_p1[qor::part::kSi5338Synths], ms_p2[qor::part::kSi5338Synths], ms_p3[qor::part::kSi5338Synths];
  uint8_t p1dividx, p2dividx; // input divider 1, 2, 4 ... 32
  double k, q;
  uint8_t pll_kphi, rsel, bwsel, vco_gain, mscal, ms_pec;
};

// Messages go into msg (cut at size), for standard output.
// image: kSi5338Entries triples. The defaults of module type code 1 or 2
// (corvil) or 4 (belmir); -1 with a message for other codes (image
// untouched) or a missing image.
int pt_si5338_rgc_default(si5338_reg* image, int mtype, char* msg, size_t size);
// Deposits value into the mask's bits of the entries of register addr
// (0-254) on page (0 or 1). 0; -1 with a message for another register or
// page or a missing image.
int pt_si5338_rgc_setbits(si5338_reg* image, int addr, int mask, int value, int page, char* msg, size_t size);
// Plans the input divider, VCO and MultiSynths for the record's reference
// and outputs and writes them into the image. 0; -1 bad reference; -2 bad
// phase-detector frequency; -3 bad MultiSynth ratio (image untouched on
// every failure), with its message. With the trace bit, the candidates and
// the plan go into msg too (about 60 bytes a candidate, at most 512 of
// them, and 3 KiB of plan).
int pt_si5338_msx_soln(si5338_reg* image, si5338_soln* plan, char* msg, size_t size);
}

namespace qor::part {
// The default triples of the corvil (type codes 1, 2) and belmir (4) modules.
extern const std::array<si5338_reg, kSi5338Defaults> si5338_corvil_reg_defaults;
extern const std::array<si5338_reg, kSi5338Defaults> si5338_belmir_reg_defaults;
// The plan's fields as the image takes them, all on page 0, in the order
// the field setter would write them.
struct Si5338Field {
  int reg, mask, value;
};
inline constexpr int kSi5338PlanFields = 67;
std::array<Si5338Field, kSi5338PlanFields> si5338_plan_fields(const si5338_soln& plan);
// The planner's last steps: the plan's fields into the image, and the plan
// written into msg field by field.
void si5338_put_plan(si5338_reg* image, const si5338_soln& plan);
void si5338_print_plan(const si5338_soln& plan, char* msg, size_t size);
} // namespace qor::part
