// JESD204 links of the wideband MxFE module's converter (no card access):
// the link settings, the converter kit's link record, the converter's mode
// tables, the check and completion of one link and the lane rate.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

extern "C" {

// One link's settings; a field left 0 takes its default (link_defaults).
struct elvon_link {
  uint8_t jesdv; // 1 JESD204B, 2 JESD204C
  uint8_t L;     // lanes
  uint8_t Np;    // bits per sample on the link
  uint8_t N;     // converter resolution
  uint8_t S;     // samples per converter per frame
  uint8_t SC;    // subclass
  uint8_t SCR;   // scrambling
};

// The converter kit's link record: 22 bytes in the kit's field order.
struct elvon_jesd_rec {
  uint8_t L, F, M, S;
  uint8_t HD; // high density: 1 when F is 1
  uint8_t rsv0;
  uint16_t K; // frames per multiframe or extended multiblock
  uint8_t N, Np;
  uint8_t rsv1[5];
  uint8_t SC, SCR;
  uint8_t dual;  // dual-link flag
  uint8_t jesdv; // 1 or 2
  uint8_t mode_id;
  uint8_t rsv2;
  uint8_t s_sel; // S-select flag
};

// A JESD204B mode: direction (1 JTX, 0 JRX), L, M, F, S, Np, mode id.
struct elvon_204b_mode {
  uint8_t jtx, L, M, F, S, Np, mode_id;
};

// A JESD204C JRX mode row: 48 bytes.
struct elvon_jrx_row {
  uint8_t mode, L, M, F, S, rsv;
  uint16_t K;
  uint8_t E, N, Np;
  uint8_t npairs;       // allowed (main, channel) interpolation pairs
  uint8_t pairs[18][2]; // zero-filled
};

// A JESD204C JTX row: one mode at one total decimation and ADC clock
// range; 34 bytes.
struct elvon_jtx_row {
  uint16_t mode; // major*100 + minor
  uint8_t L, M, F, S;
  uint16_t K;
  uint8_t E, N, Np;
  uint8_t hd;    // high-density mark (not used by the planner)
  uint8_t quick; // quick-configuration number, 255 for none
  uint8_t s_sel; // S-select value, 255 with no quick configuration
  uint8_t dec;   // total decimation
  uint8_t npairs;
  uint8_t pairs[4][2];     // (coarse, fine), zero-filled
  uint16_t adc_lo, adc_hi; // ADC clock in MHz, both inclusive
  uint16_t lane_lo, lane_hi;
  uint8_t flags[2];
};

// Coarse and fine decimation codes of the kit; -1 for a decimation without one.
int elvon_cdec_encode(int cdec);
int elvon_fdec_encode(int fdec);

// 0 with the kit's mode id (and S-select), or -1.
int elvon_jesd_mode_lookup(int is_jtx, int jesdv, int L, int M, int F, int S, int Np, int* mode_id, int* s_sel);

} // extern "C"

static_assert(sizeof(elvon_link) == 7);
static_assert(sizeof(elvon_jesd_rec) == 22);
static_assert(sizeof(elvon_204b_mode) == 7);
static_assert(sizeof(elvon_jrx_row) == 48);
static_assert(sizeof(elvon_jtx_row) == 34);
static_assert(std::endian::native == std::endian::little, "the kit records are little-endian");

namespace qor::part {

// The error-text buffer size the planner's callers pass.
inline constexpr size_t kMxfeTextSize = 2048;

// Decimations with a kit code, in list order.
inline constexpr uint8_t cdec_list[] = {1, 2, 3, 4, 6, 8, 9, 12, 16, 18, 24, 36};
inline constexpr uint8_t fdec_list[] = {1, 2, 3, 4, 6, 8, 12, 16, 24};

int valid_main_interp(int x);
int valid_chan_interp(int x);
// The coarse DDC feeding a fine DDC (0..7); -1 outside.
int cddc_of_fddc(int fddc);

std::span<const elvon_204b_mode> jesd204b_modes();
std::span<const elvon_jrx_row> elvon_jrx204c();
// The JTX table in use: the compiled-in rows, or those a JtxTableOverride set.
std::span<const elvon_jtx_row> elvon_jtx204c();

// Parses JTX rows from text, one row per line ("#" starts a comment):
//   mode L M F S K E N Np HD quick s_sel dec pairs adc_lo adc_hi lane_lo lane_hi flag0 flag1
// mode as major.minor ("18.00"), quick and s_sel "-" for none (255), pairs as
// "CxF" items joined by "," or "-" for none, "-" for an unknown unused column.
// true with the rows; false with a message naming the line.
bool parse_jtx_rows(std::string_view text, std::vector<elvon_jtx_row>& rows, std::string& error);

// Makes the planner use other JTX rows while it lives (test data).
class JtxTableOverride {
public:
  explicit JtxTableOverride(std::span<const elvon_jtx_row> rows);
  ~JtxTableOverride();
  JtxTableOverride(const JtxTableOverride&) = delete;
  JtxTableOverride& operator=(const JtxTableOverride&) = delete;

private:
  std::span<const elvon_jtx_row> saved_;
};

// Fills the zero fields jesdv, L, Np, N, S with their defaults.
void link_defaults(elvon_link* link);

// Lane rate of a link carrying M converters at clock/decimation samples per
// second; exact when it is a whole number. -1 (rate 0) for a zero
// decimation or lane count or a rate past 64 bits, else 0.
int lane_rate(const elvon_link* link, int M, uint64_t clock_hz, uint64_t decimation, uint64_t* rate_bps, int* exact);

// 0 when the rate is inside the link's version limits, else -1 and a message.
int check_lane(const elvon_link* link, uint64_t rate_bps, const char* name, char* buf, size_t size);

// First row with this shape, or null.
const elvon_jtx_row* jtx204c_shape(int L, int M, int F, int S, int N, int Np);
const elvon_jrx_row* jrx204c_shape(int L, int M, int F, int S, int N, int Np);
// First JTX row of the mode for the pair at the ADC clock, or null.
const elvon_jtx_row* jtx204c_row(int mode_number, int cdec, int fdec, uint64_t adc_hz);

// Checks one link and fills its kit record; 0 or -1 with a message. The
// mode number is the JTX mode (major*100 + minor) of a 204C receive link,
// the JRX mode of a 204C transmit link, 0 for 204B.
int build_jesd(const elvon_link* link, int M, int is_rx, int dual, elvon_jesd_rec* rec, int* mode_number, char* buf,
               size_t size);

// Appends the 204C modes with L lanes.
void list_shapes(int is_jtx, int L, char* buf, size_t size);

// The converter's JTX mode numbers (major*100 + minor), all 90, in its
// tables' order; and how many of them the JTX table in use holds rows of.
std::span<const uint16_t> jtx_mode_numbers();
int jtx_modes_held();
// Appends why a receive link's shape has no JTX row: with every converter
// mode in the table, UG-1578 has no such mode; otherwise the mode of that
// shape the table lacks, where its shape is known, or that this table
// (not the converter) has none.
void jtx_shape_missing(const char* name, int L, int M, int F, int S, int N, int Np, char* buf, size_t size);

// One link summary line into buf (appended, cut at size).
void print_jesd(char* buf, size_t size, const char* name, const elvon_jesd_rec* rec, uint64_t lane_bps,
                uint64_t lemc_hz);

// "%d.%02d" of n/100 and n%100 into buf (bounded by size).
void ug_name(char* buf, size_t size, int n);

} // namespace qor::part
