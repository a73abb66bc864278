// JESD204 links of the wideband MxFE module's converter: mode tables, the
// check and completion of one link, lane rates and their limits.
#include "part/mxfe_jesd.h"

#include <array>
#include <charconv>
#include <cstring>

#include "part/msgf.h"

namespace qor::part {

namespace {

// JESD204B modes: the only ones the planner knows.
constexpr elvon_204b_mode k204b[] = {
    {0, 4, 2, 1, 1, 16, 62}, {0, 4, 4, 2, 1, 16, 10},  {0, 4, 8, 4, 1, 16, 9},  {0, 8, 4, 1, 1, 16, 17},
    {0, 8, 8, 2, 1, 16, 15}, {0, 8, 16, 4, 1, 16, 16}, {1, 2, 2, 2, 1, 16, 7},  {1, 4, 2, 1, 1, 16, 13},
    {1, 4, 4, 2, 1, 16, 11}, {1, 4, 8, 4, 1, 16, 10},  {1, 8, 2, 1, 2, 16, 19}, {1, 8, 4, 1, 1, 16, 18},
};

// Allowed (main, channel) interpolation pairs of the JRX modes, lists p1 to
// p15, in stored order.
constexpr const char* kPairs[] = {
    "4x6 6x4 6x8 8x3 8x4 8x6 8x8 12x2 12x4",
    "2x8 4x4 4x6 4x8 6x4 6x6 6x8 8x2 8x3 8x4 8x6 12x2 12x3 12x4",
    "2x3 2x4 2x6 2x8 4x2 4x3 4x4 4x6 4x8 6x2 6x3 6x4 8x1 8x2 8x3 8x4 12x1 12x2",
    "2x6 2x8 4x3 4x4 4x6 4x8 6x2 6x3 6x4 8x2 8x3 8x4 8x8 12x1 12x2",
    "2x1 2x2 2x3 2x4 2x6 4x1 4x2 4x3 6x1 6x2 8x1 12x1",
    "2x8 4x4 4x6 6x4 6x6 6x8 8x2 8x3 8x4 8x6 12x2 12x3 12x4",
    "1x1 2x1 2x2 2x3 2x4 4x1 4x2 6x1 8x1",
    "1x1 2x1 4x1",
    "2x3 2x4 2x6 2x8 4x2 4x3 4x4 4x6 4x8 6x2 6x3 6x4 8x2 8x3 8x4 12x2",
    "1x1 2x1 2x2 4x1",
    "1x1",
    "2x1 2x2 2x3 2x4 4x1 4x2 4x3 6x1 6x2 8x1 12x1",
    "2x6 2x8 4x3 4x4 4x6 4x8 6x2 6x3 6x4 8x2 8x3 8x4 12x1 12x2",
    "2x1 2x2 2x3 4x1 4x2 4x3 6x1 6x2 8x1 12x1",
    "1x1 2x1",
};

// Fills a row's pairs from one list's text (at compile time).
constexpr void put_pairs(elvon_jrx_row& r, const char* t) {
  // v collects the number being read, and k says which half of the pair it belongs to.
  int v = 0, k = 0;
  for (;; ++t) {
    if (*t >= '0' && *t <= '9') {
      v = v * 10 + (*t - '0');
      continue;
    }
    // Any character that is not a digit closes a number. In "4x6 6x4" the x stores 4 and moves to
    // the second half, the space stores 6 and completes the pair, and the terminator completes the
    // last one before the loop ends.
    r.pairs[r.npairs][k] = uint8_t(v);
    v = 0;
    k = *t == 'x' ? 1 : 0;
    if (k == 0) ++r.npairs;
    if (*t == '\0') break;
  }
}

// A row's shape from the numbers v[1..8]: L, M, F, S, K, E, N, Np.
template <typename Row> constexpr void put_shape(Row& r, const unsigned* v) {
  r.L = uint8_t(v[1]), r.M = uint8_t(v[2]), r.F = uint8_t(v[3]), r.S = uint8_t(v[4]);
  // K needs 16 bits, since rows with K = 256 exist.
  r.K = uint16_t(v[5]), r.E = uint8_t(v[6]), r.N = uint8_t(v[7]), r.Np = uint8_t(v[8]);
}

// The JRX modes in mode order: mode, L, M, F, S, K, E, N, Np and the pair
// list (p1 to p15).
constexpr const char* kJrx[] = {
    "0 1 8 12 1 64 3 12 12 1",   "1 1 4 8 1 32 1 16 16 2",    "2 1 2 4 1 64 1 16 16 3",    "3 2 8 8 1 32 1 16 16 2",
    "4 2 8 6 1 128 3 12 12 4",   "5 2 4 4 1 64 1 16 16 3",    "6 2 2 2 1 128 1 16 16 5",   "7 3 12 8 1 32 1 16 16 6",
    "8 3 6 4 1 64 1 16 16 3",    "9 4 8 4 1 64 1 16 16 3",    "10 4 4 2 1 128 1 16 16 5",  "11 4 16 8 1 32 1 16 16 2",
    "12 4 2 1 1 256 1 16 16 7",  "13 4 2 3 4 256 3 12 12 8",  "14 6 12 4 1 64 1 16 16 9",  "15 8 8 2 1 128 1 16 16 5",
    "16 8 16 4 1 64 1 16 16 9",  "17 8 4 1 1 256 1 16 16 7",  "18 8 2 1 2 256 1 16 16 10", "19 8 2 1 4 256 1 8 8 11",
    "20 8 1 1 4 256 1 16 16 11", "21 4 8 8 2 32 1 16 16 3",   "22 2 2 3 2 256 3 12 12 12", "23 4 4 3 2 256 3 12 12 12",
    "24 8 8 3 2 256 3 12 12 12", "25 1 4 6 1 128 3 12 12 13", "26 2 4 6 2 128 3 12 12 5",  "27 2 4 3 1 256 3 12 12 5",
    "28 4 8 6 2 128 3 12 12 5",  "29 4 8 3 1 256 3 12 12 5",  "30 4 4 4 2 64 1 16 16 5",   "31 4 4 8 4 32 1 16 16 5",
    "32 4 4 6 4 128 3 12 12 14", "33 4 2 8 8 32 1 16 16 7",   "34 4 2 6 8 128 3 12 12 8",  "35 8 4 3 4 256 3 12 12 8",
    "36 8 2 3 8 256 3 12 12 15",
};

// Turns each text row into a struct: ten numbers, with the mode first, the shape in positions 1 to
// 8 and the pair list last.
constexpr std::array<elvon_jrx_row, std::size(kJrx)> make_jrx() {
  std::array<elvon_jrx_row, std::size(kJrx)> rows{};
  for (size_t i = 0; i < std::size(kJrx); ++i) {
    unsigned v[10] = {};
    int n = 0;
    for (const char* t = kJrx[i];; ++t) {
      if (*t >= '0' && *t <= '9') {
        v[n] = v[n] * 10 + unsigned(*t - '0');
        continue;
      }
      // Each separator moves on to the next number, so two spaces in a row would shift all the
      // fields after them.
      ++n;
      if (*t == '\0') break;
    }
    elvon_jrx_row& r = rows[i];
    r.mode = uint8_t(v[0]);
    put_shape(r, v);
    // The lists are numbered from 1 in the text and from 0 in the array.
    put_pairs(r, kPairs[v[9] - 1]);
  }
  return rows;
}

// As a constexpr variable this is built by the compiler, so a row that indexes outside one of the
// arrays stops the build.
constexpr auto kJrxRows = make_jrx();

// The compiled-in JTX rows, parsed once from the data file; a file that
// does not parse leaves no rows and its error, which the message of a
// lookup that finds no mode then gives.
constexpr char kJtxText[] =
#include "part/mxfe_jtx204c.inc"
    ;

// Holds either parsed rows or the error text. The error is kept because it is reported later, by
// jtx_shape_missing.
struct BuiltinJtx {
  std::vector<elvon_jtx_row> rows;
  std::string error;
};

// The local static is parsed on the first call and then lives to the end of the program, so spans
// and row pointers taken from it stay valid.
const BuiltinJtx& builtin() {
  static const BuiltinJtx table = [] {
    BuiltinJtx t;
    if (!parse_jtx_rows(kJtxText, t.rows, t.error)) t.rows.clear();
    return t;
  }();
  return table;
}

const std::vector<elvon_jtx_row>& builtin_jtx() { return builtin().rows; }

// The converter's JTX modes (major*100 + minor), all of them, in its
// tables' order. The table above may hold rows of only some of them.
constexpr uint16_t kJtxModes[] = {
    301,  2101, 311,  2111, 2100, 300,  2110, 310,  2000, 200,  2010, 2901, 210,  100,  0,    2900, 701,  711,
    2301, 2311, 700,  2300, 710,  2310, 2200, 600,  2210, 3001, 610,  3011, 500,  400,  510,  3000, 410,  3010,
    901,  911,  900,  910,  800,  810,  1301, 1311, 1401, 1321, 1300, 1310, 1400, 1320, 1410, 1330, 1100, 2500,
    3101, 1110, 2510, 3111, 1120, 2400, 1000, 2410, 3100, 1010, 3110, 1200, 1210, 1501, 1511, 1500, 1510, 1901,
    1911, 1900, 1910, 2800, 1800, 1810, 2700, 3201, 2710, 3211, 1600, 2600, 3200, 1610, 2610, 3210, 1700, 1710,
};
// The list's size is quoted in messages as the converter's mode count, so an entry lost or added
// by mistake stops the build.
static_assert(std::size(kJtxModes) == 90);

// Shapes of converter JTX modes known apart from the table's rows (L, M, F,
// S, N, Np): a shape the table lacks may still be one of these modes.
struct KnownShape {
  // Written as major*100 + minor, like the numbers in kJtxModes.
  uint16_t mode;
  uint8_t L, M, F, S, N, Np;
};
constexpr KnownShape kKnownShapes[] = {
    {1100, 4, 4, 2, 1, 16, 16}, // the dual-link mode of four lanes
};

// A view only: the rows belong to whoever set the override. The separate flag lets an empty table
// be an override too.
std::span<const elvon_jtx_row> g_jtx_override;
bool g_jtx_overridden = false;

// Parsing of one data-file line.
struct Fields {
  std::string_view rest;
  // Skips blanks, cuts the next word off the front of rest and returns false when nothing is left.
  // Words are views into the line, not copies.
  bool next(std::string_view& tok) {
    size_t i = 0;
    while (i < rest.size() && (rest[i] == ' ' || rest[i] == '\t' || rest[i] == '\r')) ++i;
    size_t j = i;
    while (j < rest.size() && rest[j] != ' ' && rest[j] != '\t' && rest[j] != '\r') ++j;
    tok = rest.substr(i, j - i);
    rest = rest.substr(j);
    return !tok.empty();
  }
};

// Accepts plain decimal digits only. The test on end refuses trailing characters such as "12a",
// and v keeps its old value on failure.
bool number(std::string_view t, unsigned max, unsigned& v) {
  unsigned x = 0;
  auto [end, ec] = std::from_chars(t.data(), t.data() + t.size(), x);
  if (ec != std::errc() || end != t.data() + t.size() || x > max) return false;
  v = x;
  return true;
}

// A number, or "-" for the value given as none.
bool number_or(std::string_view t, unsigned max, unsigned none, unsigned& v) {
  if (t == "-") {
    v = none;
    return true;
  }
  return number(t, max, v);
}

// Two digits after the dot are required, so "3.1" is refused instead of being taken for 3.01;
// "13.01" becomes 1301. The limit of 654 keeps the largest result, 65499, within 16 bits.
bool mode_number(std::string_view t, unsigned& v) {
  const size_t dot = t.find('.');
  unsigned major = 0, minor = 0;
  if (dot == std::string_view::npos || t.size() - dot - 1 != 2) return false;
  if (!number(t.substr(0, dot), 654, major) || !number(t.substr(dot + 1), 99, minor)) return false;
  v = major * 100 + minor;
  return true;
}

// Reads a list such as "3x1,2x2" and appends to r, so npairs must be 0 on entry; parse_row sees to
// that. A lone "-" means no pairs, and a fifth pair fails the row.
bool pair_list(std::string_view t, elvon_jtx_row& r) {
  if (t == "-") return true;
  while (!t.empty()) {
    const size_t comma = t.find(',');
    const std::string_view item = t.substr(0, comma);
    const size_t x = item.find('x');
    unsigned c = 0, f = 0;
    if (x == std::string_view::npos || r.npairs >= 4 || !number(item.substr(0, x), 255, c) ||
        !number(item.substr(x + 1), 255, f))
      return false;
    r.pairs[r.npairs][0] = uint8_t(c);
    r.pairs[r.npairs][1] = uint8_t(f);
    ++r.npairs;
    if (comma == std::string_view::npos) break;
    t = t.substr(comma + 1);
    // A comma with nothing after it is an error, not an empty last item.
    if (t.empty()) return false;
  }
  return true;
}

// Reads the columns in fixed order and fails on the first one missing or out of range. On failure
// r may be partly filled, so the caller must discard it.
bool parse_row(std::string_view line, elvon_jtx_row& r) {
  Fields f{line};
  std::string_view t;
  unsigned v[19] = {};
  r = elvon_jtx_row{};
  if (!f.next(t) || !mode_number(t, v[0])) return false;
  r.mode = uint16_t(v[0]);
  // L M F S K E N Np HD quick s_sel dec
  static constexpr unsigned kMax[] = {255, 255, 255, 255, 65535, 255, 255, 255, 255, 255, 255, 255};
  // v[0] already holds the mode, so column i goes to v[i + 1], which puts L at index 1 where
  // put_shape expects it.
  for (int i = 0; i < 12; ++i) {
    if (!f.next(t)) return false;
    const bool dash_ok = i >= 9; // quick, s_sel (255) and dec (0) may be "-"
    if (!(dash_ok ? number_or(t, kMax[i], i == 11 ? 0 : 255, v[i + 1]) : number(t, kMax[i], v[i + 1]))) return false;
  }
  put_shape(r, v);
  r.hd = uint8_t(v[9]);
  r.quick = uint8_t(v[10]);
  r.s_sel = uint8_t(v[11]);
  r.dec = uint8_t(v[12]);
  if (!f.next(t) || !pair_list(t, r)) return false;
  unsigned w[6] = {};
  for (int i = 0; i < 6; ++i) {
    // The first four columns are 16-bit bounds and the last two are 8-bit flags; "-" reads as 0 in
    // all six.
    if (!f.next(t) || !number_or(t, i < 4 ? 65535 : 255, 0, w[i])) return false;
  }
  r.adc_lo = uint16_t(w[0]);
  r.adc_hi = uint16_t(w[1]);
  r.lane_lo = uint16_t(w[2]);
  r.lane_hi = uint16_t(w[3]);
  r.flags[0] = uint8_t(w[4]);
  r.flags[1] = uint8_t(w[5]);
  // A word left over makes the row invalid, which catches a shifted or extra column.
  return !f.next(t);
}

bool has_pair(const elvon_jtx_row& r, int c, int f) {
  for (int k = 0; k < r.npairs && k < 4; ++k)
    if (r.pairs[k][0] == c && r.pairs[k][1] == f) return true;
  return false;
}

const char* link_name(int is_rx) { return is_rx ? "RX/JTX" : "TX/JRX"; }

} // namespace

// All or nothing: one bad line empties rows and sets error, so a caller never works with half a
// table. On success error is left as it was.
bool parse_jtx_rows(std::string_view text, std::vector<elvon_jtx_row>& rows, std::string& error) {
  rows.clear();
  int lineno = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + 1);
    // Counted before comments and blank lines are skipped, so the number in the error is the line
    // of the text itself.
    ++lineno;
    const size_t hash = line.find('#');
    if (hash != std::string_view::npos) line = line.substr(0, hash);
    if (line.find_first_not_of(" \t\r") == std::string_view::npos) continue;
    elvon_jtx_row r;
    if (!parse_row(line, r)) {
      error = "line " + std::to_string(lineno) + ": not a JTX row";
      rows.clear();
      return false;
    }
    rows.push_back(r);
  }
  return true;
}

// saved_ is set before the body runs and so holds the table active until now, which lets overrides
// nest. Nested objects must end in reverse order, and the rows must outlive the object because
// only a view is kept.
JtxTableOverride::JtxTableOverride(std::span<const elvon_jtx_row> rows) : saved_(elvon_jtx204c()) {
  g_jtx_override = rows;
  g_jtx_overridden = true;
}

// The flag stays set. After the outermost override the saved view is the built-in table, so
// lookups still get the right rows.
JtxTableOverride::~JtxTableOverride() { g_jtx_override = saved_; }

std::span<const elvon_204b_mode> jesd204b_modes() { return k204b; }
std::span<const elvon_jrx_row> elvon_jrx204c() { return kJrxRows; }
// Lookups of JTX rows go through here, so an override reaches the shape search, the mode search
// and the counts alike.
std::span<const elvon_jtx_row> elvon_jtx204c() {
  if (g_jtx_overridden) return g_jtx_override;
  return builtin_jtx();
}

int valid_main_interp(int x) { return x == 1 || x == 2 || x == 3 || x == 4 || x == 6 || x == 8 || x == 12; }
int valid_chan_interp(int x) { return valid_main_interp(x) || x == 16 || x == 24; }

// Fine DDCs 0 and 2 belong to coarse DDC 0, 1 and 3 to 1, 4 and 6 to 2, 5 and 7 to 3. Any other
// index gives -1.
int cddc_of_fddc(int fddc) {
  static constexpr int kMap[8] = {0, 1, 0, 1, 2, 3, 2, 3};
  return fddc >= 0 && fddc < 8 ? kMap[fddc] : -1;
}

void link_defaults(elvon_link* link) {
  if (link->jesdv == 0) link->jesdv = 2;
  if (link->L == 0) link->L = 8;
  if (link->Np == 0) link->Np = 16;
  // Has to follow the Np default, because N copies it: Np = 12 with N = 0 gives N = 12.
  if (link->N == 0) link->N = link->Np;
  if (link->S == 0) link->S = 1;
}

int lane_rate(const elvon_link* link, int M, uint64_t clock_hz, uint64_t decimation, uint64_t* rate_bps, int* exact) {
  *rate_bps = 0;
  *exact = 0;
  // Size of the line code block, with two bits of overhead in each case: 66 for 64 payload bits in
  // 204C, 10 for 8 in 204B.
  const unsigned e = link->jesdv == 2 ? 66 : 10;
  if (decimation == 0 || link->L == 0 || M < 0) return -1;
  // Example for 204B: 6 GHz over 24 is 250 MSPS; four converters of 16 bits make 16 Gbps, 4 Gbps
  // on each of four lanes, and 10/8 brings that to 5 Gbps. The products are formed in 128 bits so
  // that they cannot wrap before the division.
  const unsigned __int128 num = (unsigned __int128)clock_hz * unsigned(M) * link->Np * e;
  const unsigned __int128 den = (unsigned __int128)decimation * link->L * (e - 2);
  const unsigned __int128 rate = num / den;
  // Here both outputs are still 0. A rate that is not whole is no failure: it comes back truncated
  // with exact = 0, and the caller decides.
  if (rate > UINT64_MAX) return -1;
  *rate_bps = uint64_t(rate);
  *exact = num % den == 0;
  return 0;
}

// Both limits are allowed values. With a null buffer it serves as a silent test, as the decimation
// search uses it.
int check_lane(const elvon_link* link, uint64_t rate_bps, const char* name, char* buf, size_t size) {
  const bool c = link->jesdv == 2;
  const uint64_t lo = c ? 6000000000u : 1500000000u;
  const uint64_t hi = c ? 24750000000u : 15500000000u;
  if (rate_bps > hi) {
    msgf(buf, size, "ERROR: %s lane rate %.4f Gbps exceeds %.2f Gbps (use more lanes, Np=12, or more decimation)\n",
         name, double(rate_bps) / 1e9, double(hi) / 1e9);
    return -1;
  }
  if (rate_bps < lo) {
    msgf(buf, size, "ERROR: %s lane rate %.4f Gbps below %.2f Gbps (use fewer lanes or 204B)\n", name,
         double(rate_bps) / 1e9, double(lo) / 1e9);
    return -1;
  }
  return 0;
}

// The first row with the shape wins, whatever its decimation or ADC range. The pointer leads into
// the active table, so it must not be kept beyond an override.
const elvon_jtx_row* jtx204c_shape(int L, int M, int F, int S, int N, int Np) {
  for (const elvon_jtx_row& r : elvon_jtx204c())
    if (r.L == L && r.M == M && r.F == F && r.S == S && r.N == N && r.Np == Np) return &r;
  return nullptr;
}

const elvon_jrx_row* jrx204c_shape(int L, int M, int F, int S, int N, int Np) {
  for (const elvon_jrx_row& r : kJrxRows)
    if (r.L == L && r.M == M && r.F == F && r.S == S && r.N == N && r.Np == Np) return &r;
  return nullptr;
}

// Finds the row of a mode that allows this exact decimation pair at this ADC clock. The product
// alone is not enough: 2x3 and 3x2 both make 6, so has_pair checks the two factors.
const elvon_jtx_row* jtx204c_row(int mode_number, int cdec, int fdec, uint64_t adc_hz) {
  // Row bounds are whole MHz and the clock is truncated to match, so 6000.5 MHz still meets an
  // upper bound of 6000.
  const uint64_t mhz = adc_hz / 1000000u;
  for (const elvon_jtx_row& r : elvon_jtx204c()) {
    if (r.mode != mode_number || r.dec != int64_t(cdec) * fdec) continue;
    if (mhz < r.adc_lo || mhz > r.adc_hi || !has_pair(r, cdec, fdec)) continue;
    return &r;
  }
  return nullptr;
}

void ug_name(char* buf, size_t size, int n) {
  if (buf == nullptr || size == 0) return;
  std::snprintf(buf, size, "%d.%02d", n / 100, n % 100);
}

void list_shapes(int is_jtx, int L, char* buf, size_t size) {
  msgf(buf, size, "       UG-1578 %s 204C modes with L=%d (M F S N/NP):", is_jtx ? "JTX" : "JRX", L);
  if (is_jtx) {
    int last = -1;
    for (const elvon_jtx_row& r : elvon_jtx204c()) {
      // Leaves out odd converter counts and modes without a quick number, which build_jesd would
      // refuse. Repeats are dropped only when rows of the same mode follow each other.
      if (r.L != L || r.M % 2 != 0 || r.quick == 255 || r.mode == last) continue;
      last = r.mode;
      char name[16];
      ug_name(name, sizeof name, r.mode);
      msgf(buf, size, " %s(%d %d %d %d/%d)", name, r.M, r.F, r.S, r.N, r.Np);
    }
  } else {
    for (const elvon_jrx_row& r : kJrxRows)
      if (r.L == L && r.M % 2 == 0) msgf(buf, size, " %d(%d %d %d %d/%d)", r.mode, r.M, r.F, r.S, r.N, r.Np);
  }
  msgf(buf, size, "\n");
}

std::span<const uint16_t> jtx_mode_numbers() { return kJtxModes; }

// Counts modes, not rows: the break stops at the first row of a mode, and table rows with a number
// outside kJtxModes add nothing.
int jtx_modes_held() {
  int held = 0;
  for (const uint16_t m : kJtxModes) {
    for (const elvon_jtx_row& r : elvon_jtx204c())
      if (r.mode == m) {
        ++held;
        break;
      }
  }
  return held;
}

// Words the message by how much the table can prove. A parse error of the built-in table is
// reported first, as it may explain why the shape was not found.
void jtx_shape_missing(const char* name, int L, int M, int F, int S, int N, int Np, char* buf, size_t size) {
  if (!builtin().error.empty()) msgf(buf, size, "ELVON: JTX mode table: %s\n", builtin().error.c_str());
  const int held = jtx_modes_held(), all = int(std::size(kJtxModes));
  // Only a table holding every listed mode allows the statement that the shape does not exist.
  if (held == all) {
    msgf(buf, size, "ERROR: %s: UG-1578 has no JESD204C JTX mode with L=%d M=%d F=%d S=%d N=%d NP=%d\n", name, L, M, F,
         S, N, Np);
    return;
  }
  // Next best is a shape known by number, where the message can name the mode that the table
  // lacks.
  for (const KnownShape& k : kKnownShapes) {
    if (k.L != L || k.M != M || k.F != F || k.S != S || k.N != N || k.Np != Np) continue;
    char mode[16];
    ug_name(mode, sizeof mode, k.mode);
    msgf(buf, size,
         "ERROR: %s: UG-1578 JTX mode %s (L=%d M=%d F=%d S=%d N=%d NP=%d) is missing from this JTX table, which "
         "holds %d of the converter's %d JTX modes\n",
         name, mode, L, M, F, S, N, Np, held, all);
    return;
  }
  msgf(buf, size,
       "ERROR: %s: this JTX table has no JESD204C JTX mode with L=%d M=%d F=%d S=%d N=%d NP=%d; it holds %d of the "
       "converter's %d JTX modes, so UG-1578 may still have one\n",
       name, L, M, F, S, N, Np, held, all);
}

// Checks the link, derives F, finds the mode and only then fills rec, so on failure rec is
// untouched while mode_number is already 0. Zero fields are not completed here: L = 0 or Np = 0 is
// refused, so link_defaults has to run earlier.
int build_jesd(const elvon_link* link, int M, int is_rx, int dual, elvon_jesd_rec* rec, int* mode_number, char* buf,
               size_t size) {
  const char* name = link_name(is_rx);
  if (mode_number != nullptr) *mode_number = 0;
  const int L = link->L, Np = link->Np, S = link->S, N = link->N;
  if (link->jesdv != 1 && link->jesdv != 2) {
    msgf(buf, size, "ERROR: %s: jesdv must be 1 (204B) or 2 (204C)\n", name);
    return -1;
  }
  if (L != 1 && L != 2 && L != 3 && L != 4 && L != 6 && L != 8) {
    msgf(buf, size, "ERROR: %s: L=%d not supported\n", name, L);
    return -1;
  }
  if (Np != 8 && Np != 12 && Np != 16 && Np != 24) {
    msgf(buf, size, "ERROR: %s: Np=%d not supported\n", name, Np);
    return -1;
  }
  if (M < 1 || M > 16) {
    msgf(buf, size, "ERROR: %s: M=%d out of range (1..16)\n", name, M);
    return -1;
  }
  // One frame carries S samples of Np bits from each of M converters, spread over L lanes. M = 4,
  // S = 1, Np = 16 is 64 bits, which on eight lanes gives F = 1; on three lanes it is not a whole
  // number of octets and fails.
  const unsigned bits = unsigned(M) * S * Np;
  if (bits % (8u * L) != 0) {
    msgf(buf, size, "ERROR: %s: M*S*Np = %u bits is not a whole number of octets on %d lanes (F not integer)\n", name,
         bits, L);
    return -1;
  }
  const unsigned F = bits / (8u * L);
  if (F < 1 || F > 24) {
    msgf(buf, size, "ERROR: %s: F=%d out of range\n", name, int(F));
    return -1;
  }
  // Stays at 32 for 204B, whose mode list has no K; the 204C branches replace it from their row.
  unsigned K = 32;
  int mode_id = 0, s_sel = 0, number = 0;
  if (link->jesdv == 1) {
    // The 204B lookup does not compare N, and mode_number stays 0 on this path because number is
    // not set.
    if (elvon_jesd_mode_lookup(is_rx, 1, L, M, int(F), S, Np, &mode_id, &s_sel) != 0) {
      msgf(buf, size,
           "ERROR: %s: no JESD204B mode id known for L=%d M=%d F=%d S=%d Np=%d (only 204C tables are imported)\n", name,
           L, M, int(F), S, Np);
      return -1;
    }
  } else if (is_rx) {
    const elvon_jtx_row* r = jtx204c_shape(L, M, int(F), S, N, Np);
    if (r == nullptr) {
      jtx_shape_missing(name, L, M, int(F), S, N, Np, buf, size);
      list_shapes(1, L, buf, size);
      return -1;
    }
    // 255 is what the parser stores for a "-" in the quick column.
    if (r->quick == 255) {
      char mode[16];
      ug_name(mode, sizeof mode, r->mode);
      msgf(buf, size,
           "ERROR: %s: UG-1578 mode %s has no JTX_MODE quick-config number; not supported by the ADI API path\n", name,
           mode);
      return -1;
    }
    K = r->K;
    mode_id = r->quick;
    s_sel = r->s_sel;
    number = r->mode;
  } else {
    const elvon_jrx_row* r = jrx204c_shape(L, M, int(F), S, N, Np);
    if (r == nullptr) {
      msgf(buf, size, "ERROR: %s: UG-1578 Table 93 has no JESD204C JRX mode with L=%d M=%d F=%d S=%d N=%d NP=%d\n",
           name, L, M, int(F), S, N, Np);
      list_shapes(0, L, buf, size);
      return -1;
    }
    K = r->K;
    // For JRX the table's mode number is also the id; JTX has a separate quick number for that.
    mode_id = r->mode;
    number = r->mode;
  }
  // Clears any padding too, which matters because the signature hashes these records byte by byte.
  std::memset(rec, 0, sizeof *rec);
  rec->L = uint8_t(L);
  rec->F = uint8_t(F);
  rec->M = uint8_t(M);
  rec->S = uint8_t(S);
  // Follows from F alone; the hd column of the JTX row is not consulted.
  rec->HD = F == 1;
  rec->K = uint16_t(K);
  rec->N = uint8_t(N);
  rec->Np = uint8_t(Np);
  rec->SC = link->SC;
  rec->SCR = link->SCR;
  rec->dual = uint8_t(dual);
  rec->jesdv = link->jesdv;
  rec->mode_id = uint8_t(mode_id);
  rec->s_sel = uint8_t(s_sel);
  if (mode_number != nullptr) *mode_number = number;
  return 0;
}

// Lane rate and LEMC are passed in by the caller, which gives both JTX links the same values.
void print_jesd(char* buf, size_t size, const char* name, const elvon_jesd_rec* rec, uint64_t lane_bps,
                uint64_t lemc_hz) {
  msgf(buf, size,
       "  %-7s 204%c L=%d M=%d F=%d S=%d K=%d N=%d Np=%d HD=%d SC=%d SCR=%d dual=%d mode=%d%s  lane=%.4f Gbps  "
       "LEMC=%.6f MHz\n",
       name, rec->jesdv == 2 ? 'C' : 'B', rec->L, rec->M, rec->F, rec->S, rec->K, rec->N, rec->Np, rec->HD, rec->SC,
       rec->SCR, rec->dual, rec->mode_id, rec->s_sel ? "(S-sel)" : "", double(lane_bps) / 1e9, double(lemc_hz) / 1e6);
}

} // namespace qor::part

extern "C" {

// kCode runs parallel to cdec_list, and the codes do not rise with the decimation. A change to the
// order or length of that list must be made here as well.
int elvon_cdec_encode(int cdec) {
  static constexpr int kCode[] = {12, 0, 8, 1, 5, 2, 9, 6, 3, 10, 7, 11};
  for (size_t i = 0; i < std::size(qor::part::cdec_list); ++i)
    if (qor::part::cdec_list[i] == cdec) return kCode[i];
  return -1;
}

// Works like the coarse encoder, with its own codes in the order of fdec_list.
int elvon_fdec_encode(int fdec) {
  static constexpr int kCode[] = {8, 0, 4, 1, 5, 2, 6, 3, 7};
  for (size_t i = 0; i < std::size(qor::part::fdec_list); ++i)
    if (qor::part::fdec_list[i] == fdec) return kCode[i];
  return -1;
}

// Any jesdv other than 2 is looked up as 204B. N is not an argument, so of several rows that
// differ only in N the first one decides; build_jesd uses the shape functions for 204C, which do
// compare it.
int elvon_jesd_mode_lookup(int is_jtx, int jesdv, int L, int M, int F, int S, int Np, int* mode_id, int* s_sel) {
  int id = -1, sel = 0;
  if (jesdv != 2) {
    for (const elvon_204b_mode& m : qor::part::jesd204b_modes())
      if ((m.jtx != 0) == (is_jtx != 0) && m.L == L && m.M == M && m.F == F && m.S == S && m.Np == Np) {
        id = m.mode_id;
        break;
      }
  } else if (is_jtx) {
    // Rows without a quick number are passed over, so a later row of the same shape can still
    // match.
    for (const elvon_jtx_row& r : qor::part::elvon_jtx204c())
      if (r.L == L && r.M == M && r.F == F && r.S == S && r.Np == Np && r.quick != 255) {
        id = r.quick;
        sel = r.s_sel;
        break;
      }
  } else {
    for (const elvon_jrx_row& r : qor::part::elvon_jrx204c())
      if (r.L == L && r.M == M && r.F == F && r.S == S && r.Np == Np) {
        id = r.mode;
        break;
      }
  }
  // Outputs are written only after a match, so on -1 the caller's values stay as they were.
  if (id < 0) return -1;
  if (mode_id != nullptr) *mode_id = id;
  if (s_sel != nullptr) *s_sel = sel;
  return 0;
}

} // extern "C"
