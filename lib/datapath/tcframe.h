// Time code without a card: the mode texts, the serial and IRIG-B frames,
// the SDDS stamp, the update record, and calendar arithmetic of the 1950
// epoch. Everything here is pure, so it is tested without a card; the card
// side (capture, sample positions) is in timecode.cpp.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qor::datapath::tc {

// Time-code modes (the handle's time-code mode byte).
enum Mode : int {
  kOff = 0,
  kCpu = 1,
  kZtc = 2,
  kSdn = 3,
  kSms = 4,
  kDtl = 5,
  kIrb = 6,
  kSdd = 7,
  kQor = 8,
  kVrt = 9,
  kFile = 10,
  kStc = 12
};

// Time-code flags byte.
inline constexpr uint8_t kFlagX = 0x01;
inline constexpr uint8_t kFlagPX = 0x02; // CPU text "CPUPX"
inline constexpr uint8_t kFlagP = 0x04;
inline constexpr uint8_t kFlagFill = 0x08;
inline constexpr uint8_t kFlagVft = 0x10;

inline constexpr uint32_t kBitField = 0x30000000u; // BIT field of the handle flags
inline constexpr uint32_t kBitByTc = 0x40u;        // handle flags bit 6: BIT set by the time code

inline constexpr int kTextLen = 7; // characters of the mode text kept in the handle

// Frame length in bits and bias in samples of a mode; frame_bits 0 = no frame.
struct ModeShape {
  int frame_bits;
  double bias;
};
ModeShape mode_shape(int mode);

struct Parsed {
  int mode = 0;
  uint8_t flags = 0;            // time-code flags byte
  uint32_t bits = 0;            // BIT field value, 0 = none chosen
  char text[kTextLen + 1] = {}; // first 7 characters, blank-padded
};

enum class ParseError { None, Mode, Bit };

// Parses a mode text. The text may be shorter than the character positions
// read: a position past its end reads as a blank. vft and notcfill are the
// VFT and NOTCFILL flag values of the configuration string.
// Returns the mode, or -2 with err telling which message is due.
int parse(std::string_view text, int vft, int notcfill, Parsed& out, ParseError& err);

// IRIG-B register value of a parsed text (0 for other modes) on a card of
// series 4 (series4) or another.
int irig_register(const Parsed& ps, bool series4);
int irig_register(int mode, uint8_t flags, std::string_view text, bool series4);

// ---- bits, one per byte ---------------------------------------------------

// BCD field of n bits, least significant first, 4 bits per digit (the last
// digit may be shorter). Returns 1 when a digit exceeds 9 or the value max.
int getbcd(const uint8_t* bits, int n, int max, int* value);
void putbcd(uint8_t* bits, int n, int value);

inline constexpr uint8_t kBarker[7] = {1, 1, 1, 0, 0, 1, 0};
inline constexpr int kInsertBits = 68; // leading 1 and the 67-bit frame

// Position of the Barker code in bits[from..to], or -1.
int find_barker(std::span<const uint8_t> bits, int from, int to);

// The 96 captured bits of words 3-5 of the capture registers, bit 0 of the
// first word first; with even16 the first word gives only its 16 even bits.
int unpack_capture(const uint32_t words[3], bool even16, uint8_t out[96]);

// Cuts trailing fill from a frame of nbits bits (bits from the Barker code):
// returns the frame length to decode.
int cut_fill(std::span<const uint8_t> frame, int nbits, int fill);

struct Decoded {
  int32_t soy = 0; // seconds of year
  double frac = 0; // fraction of the second
};

// Serial frame (SDN, DTL, SMS) from the Barker code on. Returns 0, or 1 on a
// BCD error. xflag: the time-code flag X.
int decode_serial(std::span<const uint8_t> frame, int nbits, bool xflag, Decoded& out);

// IRIG-B frame with its reference bit at ref. Returns 0, or 1 on a BCD error.
int decode_irig(std::span<const uint8_t> bits, int ref, bool pmode, Decoded& out);

// SDDS stamp from capture words 4 and 5; leap = LEAPSECDOY x 86400 (0 none).
Decoded decode_sdd(uint32_t w4, uint32_t w5, int64_t leap);

// The 68 bits of one inserted frame for the time soy + frac (frac in [0,1)).
void encode_insert(int32_t soy, double frac, uint8_t out[kInsertBits]);

// Five words of the update record sent to network streams. False, with out
// untouched, for a bit count outside the sample widths (1 to 64, negative
// for complex) or an offset that is no number or beyond 2^53 samples.
inline constexpr double kMaxSampleOffset = 9007199254740992.0; // 2^53
// A sample offset that is a number within kMaxSampleOffset either way.
inline bool offsetInRange(double offset) { return std::isfinite(offset) && std::fabs(offset) <= kMaxSampleOffset; }
bool update_record(int bits, int mode, double offset, int32_t soy, double frac, uint32_t out[5]);

// ---- calendar -------------------------------------------------------------

inline constexpr double kEpoch1950To1970 = 631152000.0;

int64_t days_from_civil(int64_t y, unsigned m, unsigned d);
bool is_leap(int64_t y);
// Seconds from 1950-01-01 00:00:00 to the start of a year.
int64_t year_start_1950(int64_t year);
// 1950-epoch seconds of a time of year.
inline double epoch1950(int64_t year, int32_t soy, double frac) { return double(year_start_1950(year) + soy) + frac; }

} // namespace qor::datapath::tc
