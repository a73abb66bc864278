#include "platform/sim/timecode.h"

#include "platform/sim/dma/dmaengine.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <utility>

namespace qor::sim {
namespace {

// The card's bit writer: decimal digits of four bits, least significant
// bit first.
void digits(std::array<uint8_t, 96>& b, int at, int nbits, int value) {
  for (int i = 0; i < nbits; ++i) {
    const int digit = (value / int(std::pow(10, i / 4))) % 10;
    if (at + i < 96) b[size_t(at + i)] = uint8_t((digit >> (i % 4)) & 1);
  }
}

std::array<uint32_t, 3> pack(const std::array<uint8_t, 96>& b) {
  std::array<uint32_t, 3> w{};
  for (int i = 0; i < 96; ++i)
    if (b[size_t(i)]) w[size_t(i / 32)] |= 1u << (i % 32);
  return w;
}

std::array<uint32_t, 3> serial(const TcCapture& c) {
  std::array<uint8_t, 96> b{};
  b.fill(uint8_t(c.fill));
  const int at = c.barker;
  for (int i = 0; i < at; ++i) b[size_t(i)] = 0;
  const uint8_t code[7] = {1, 1, 1, 0, 0, 1, 0};
  for (int i = 0; i < 7; ++i) b[size_t(at + i)] = code[i];
  if (c.no_barker) b[size_t(at + 3)] = 1;
  const int s = c.second;
  digits(b, at + 7, 7, c.sixty ? 60 : s % 60);
  digits(b, at + 14, 7, (s / 60) % 60);
  digits(b, at + 21, 6, s / 3600);
  digits(b, at + 27, 10, c.day);
  const int ms = int(std::floor(c.fraction * 1000.0 + 1e-9));
  digits(b, at + 37, 12, ms);
  // Below the millisecond: 5 ns ticks, most significant bit first, then the
  // 0.625 ns and 10.24 us groups complemented.
  const long units = std::lround((c.fraction * 1000.0 - ms) * 1.6e6);
  const long ticks = (units >> 3) & 0x7FF;
  for (int i = 0; i < 11; ++i) b[size_t(at + 49 + i)] = uint8_t((ticks >> (10 - i)) & 1);
  for (int i = 0; i < 3; ++i) b[size_t(at + 60 + i)] = uint8_t(!((units >> (2 - i)) & 1));
  b[size_t(at + 63)] = 0;
  for (int i = 0; i < 3; ++i) b[size_t(at + 64 + i)] = uint8_t(!((units >> (16 - i)) & 1));
  return pack(b);
}

// IRIG-B as the card captures it, one bit a bit cell: a binary 1 and a
// position marker show as 1, a binary 0 and an index bit as 0. The frame of
// a second has its reference marker at bit 0, the position markers at bits
// 9, 19, ..., 89 and 99, the time of day and the day of year in decimal
// digits (least significant bit first) at bits 1-41, and the straight binary
// seconds of the day at bits 80-88 and 90-97. A series 1-4 card puts its
// Barker code before the reference marker; a series-5 card captures the
// code as sent, the end of the frame before (the previous second) ahead of
// the reference marker.
void irig_frame(std::array<uint8_t, 96>& b, int ref, int day, int32_t second, bool sixty) {
  auto at = [&](int i) -> uint8_t* { return ref + i >= 0 && ref + i < 96 ? &b[size_t(ref + i)] : nullptr; };
  auto put = [&](int off, int n, int value) {
    for (int j = 0; j < n; ++j)
      if (uint8_t* x = at(off + j)) *x = uint8_t((value >> j) & 1);
  };
  if (uint8_t* x = at(0)) *x = 1;
  for (int m = 9; m <= 99; m += 10)
    if (uint8_t* x = at(m)) *x = 1;
  const int s = sixty ? 60 : second % 60, m = (second / 60) % 60, h = second / 3600;
  put(1, 4, s % 10);
  put(6, 3, s / 10);
  put(10, 4, m % 10);
  put(15, 3, m / 10);
  put(20, 4, h % 10);
  put(25, 2, h / 10);
  put(30, 4, day % 10);
  put(35, 4, (day / 10) % 10);
  put(40, 2, day / 100);
  put(80, 9, second);
  put(90, 8, second >> 9);
}

std::array<uint32_t, 3> irig(const TcCapture& c, bool y5) {
  std::array<uint8_t, 96> b{};
  const int ref = c.barker + 7;
  if (y5) {
    // The second before, ending at the reference marker.
    const int32_t before = c.second > 0 ? c.second - 1 : 86399;
    irig_frame(b, ref - 100, c.second > 0 ? c.day : c.day - 1, before, false);
  } else {
    const uint8_t code[7] = {1, 1, 1, 0, 0, 1, 0};
    for (int i = 0; i < 7; ++i) b[size_t(c.barker + i)] = code[i];
  }
  irig_frame(b, ref, c.day, c.second, c.sixty);
  return pack(b);
}

std::array<uint32_t, 3> sdds(const TcCapture& c) {
  // Count of 0.25 ns in the year, high word first, bytes swapped.
  const uint64_t secs = uint64_t(c.day - 1) * 86400u + uint64_t(c.second);
  const uint64_t count = secs * 4000000000ull + uint64_t(std::llround(c.fraction * 4e9));
  return {0, __builtin_bswap32(uint32_t(count >> 32)), __builtin_bswap32(uint32_t(count))};
}

std::array<uint32_t, 3> words_of(const TcCapture& c, bool y5) {
  switch (c.format) {
  case TcCapture::Serial: return serial(c);
  case TcCapture::IrigB: return irig(c, y5);
  case TcCapture::Sdds: return sdds(c);
  case TcCapture::Raw: return c.raw;
  }
  return {};
}

// The side-2 counter latches its bytes at delays of its own.
uint32_t capture_counter2(uint32_t count) {
  static constexpr uint32_t kDelay[4] = {209, 227, 243, 257};
  uint32_t reg = 0;
  for (uint32_t byte = 0; byte < 4; ++byte) reg |= ((count + kDelay[byte]) << 4) & (0xFFu << (8 * byte));
  return reg;
}

// Bits of the time-code mode register.
constexpr uint32_t kModeIrig = 0x20, kModeSdds = 0x200, kModeSerial = 0x2100, kModeP = 0x10, kModeFlag1 = 0x08;
// I/O controller registers of the time-code mode (sides 1, 2 and both).
constexpr uint32_t kModeReg[3] = {0x47, 0x87, 0xC7};
// Capture registers: card words base | 0x7FF0 + 0..10.
constexpr uint32_t kCaptureAt = 0x7FF0;
// Port type of a tuner port (block word Type).
constexpr int32_t kTunerPort = 4;
// Words of a DMA channel block.
constexpr uint32_t kHsize = 1, kHindex = 2, kHcycle = 3, kCsize = 5, kCindex = 6, kCcycle = 7, kMcfg = 18, kIper = 22,
                   kType = 32, kBits = 34;

bool series5(const Card& c) { return c.desc().type >= 5 && c.desc().type <= 9; }

// A moment of the wall clock in microseconds since 1970, and its time of
// the year.
using WallUs = long double;
void set_time_of_year(TcCapture& c, WallUs t) {
  const long double secs = std::floor(t / 1e6L);
  const std::time_t whole = std::time_t(secs);
  std::tm tm{};
  gmtime_r(&whole, &tm);
  c.day = tm.tm_yday + 1;
  c.second = tm.tm_hour * 3600 + tm.tm_min * 60 + tm.tm_sec;
  c.fraction = double((t - secs * 1e6L) / 1e6L);
}

// The side's sample counter as the capture register shows the count of
// the first captured bit. On series-5 cards Mcfg bit 21 halves it, and so
// does Mcfg bit 20 (two samples a clock: complex samples or a dual link)
// when pairs is set: the serial decoder of SDN timing counts the samples
// themselves, as a tuner port does its module's.
uint32_t shown_count(const Card& card, int side, uint32_t mode, uint32_t mcfg, bool pairs, int64_t count) {
  const int type = card.desc().type;
  if (series5(card)) {
    if (mcfg & (1u << 21)) count = count >> 1;
    if (pairs && (mcfg & (1u << 20))) count = count >> 1;
    if (mode & kModeP) count -= 8;
    return uint32_t(count + (side == 1 ? 127 : 220));
  }
  if (type == 4 || type == 10)
    if (mode & kModeP) count -= (mode & kModeFlag1) ? 8 : 7;
  if (type == 2 || type == 11) {
    // The older counter: eight samples a step, 104 behind.
    const uint32_t v = uint32_t((count + 104) >> 3);
    return (v & 0xFF) == 0xFF ? v + 256 : v;
  }
  const uint32_t c28 = uint32_t(count) & 0x0FFFFFFFu;
  return side == 1 ? capture_counter(c28) : capture_counter2(c28);
}

} // namespace

uint32_t capture_counter(uint32_t count) {
  // Delays of bytes 0-3, in counts of the counter clock.
  static constexpr uint32_t kDelay[4] = {106, 116, 124, 130};
  uint32_t reg = 0;
  for (uint32_t byte = 0; byte < 4; ++byte) {
    const uint32_t latched = (count + kDelay[byte]) << 4;
    reg |= latched & (0xFFu << (8 * byte));
  }
  return reg;
}

TcCircuit::TcCircuit(Card& card) : card_(card) {}

std::shared_ptr<TcCircuit> install_timecode(Card& card) {
  auto tc = std::make_shared<TcCircuit>(card);
  card.set_command(10, [tc](Card& c, const Card::Command& k) { return tc->capture(c, k); });
  card.set_command(31, [tc](Card&, const Card::Command& k) -> std::optional<uint32_t> {
    std::lock_guard lk(tc->m_);
    tc->inserts_.push_back({k[1], k[2], k[3]});
    return 1u;
  });
  card.add_ioc_watch([tc](Card&, uint32_t reg, uint32_t v) {
    std::lock_guard lk(tc->m_);
    if (reg == kModeReg[0] || reg == kModeReg[2]) tc->mode_[0] = v;
    if (reg == kModeReg[1] || reg == kModeReg[2]) tc->mode_[1] = v;
  });
  return tc;
}

bool TcCircuit::attach(TcSource* s) {
  std::lock_guard lk(m_);
  if (source_) return false;
  source_ = s;
  s->inserts0_ = inserts_.size();
  return true;
}

void TcCircuit::set_serial_timing(SerialTiming t) {
  std::lock_guard lk(m_);
  timing_ = t;
}

void TcCircuit::detach(TcSource* s) {
  std::lock_guard lk(m_);
  if (source_ == s) source_ = nullptr;
}

std::vector<std::array<uint32_t, 3>> TcCircuit::inserts() const {
  std::lock_guard lk(m_);
  return inserts_;
}

std::optional<uint32_t> TcCircuit::capture(Card& card, const Card::Command& k) {
  std::lock_guard card_lock(card.mutex());
  std::unique_lock lk(m_);
  if (source_) return source_->capture(card);
  lk.unlock();
  return own_capture(card, k);
}

// Command 10 {channel block, side, ...} from the card's own input: the
// latest frame the side's samples hold whole, and the channel's place in
// its rings at the capture. 0 when the side's capture is not set up, the
// channel does not run or the card has no clock.
std::optional<uint32_t> TcCircuit::own_capture(Card& card, const Card::Command& k) {
  const uint32_t block = k[1];
  const int side = int(k[2]);
  std::optional<uint32_t> mode;
  SerialTiming timing = SerialTiming::Sdn;
  {
    std::lock_guard lk(m_);
    if (side == 1 || side == 2) mode = mode_[side - 1];
    timing = timing_;
  }
  const auto sc = card.dma_engine().sample_clock(block);
  if (!mode || !sc || !(sc->per_us > 0) || card.clock() == nullptr) return 0u;
  // The wall clock in whole microseconds at card time 0.
  const uint64_t now = card.now();
  const long double w0 = std::llround((card.clock()->wall() - double(now) * 1e-6) * 1e6);
  const auto count_at = [&](WallUs t) { return sc->count0 + double(t - w0 - sc->t0_us) * sc->per_us; };
  const auto wall_of = [&](long double n) { return w0 + sc->t0_us + (n - sc->count0) / sc->per_us; };
  const long double counted = sc->count0 + double(now - sc->t0_us) * sc->per_us;
  const bool y5 = series5(card);
  TcCapture c;
  int64_t first = 0; // sample of captured bit 0
  std::array<uint32_t, 3> words{};
  if (*mode & kModeSdds) {
    // The time stamp of the last sample counted.
    const int64_t n = int64_t(std::floor(counted)) - 1;
    set_time_of_year(c, wall_of(n));
    c.format = TcCapture::Sdds;
    words = words_of(c, y5);
    const bool complex = int32_t(card.mem(block + kBits)) < 0;
    c.tcount = uint32_t(complex ? 2 * n : n);
  } else {
    const bool irig = (*mode & kModeIrig) != 0, serial = (*mode & kModeSerial) == kModeSerial;
    const bool dtl = serial && timing == SerialTiming::Dtl;
    // The frame's moment: a whole millisecond (serial), a whole second, or
    // the latch of the frame of a second; the capture is the latest whose
    // 96 bits are counted.
    const long double step = serial ? 1e3L : 1e6L;
    const long double late = irig ? 1e6L + ((*mode & kModeP) ? 0 : 11e3L) : 0;
    const int at = irig ? (y5 ? 32 : 5) : 5; // bit of the moment in the capture
    // The sample of the frame's moment lies lead samples after the first
    // captured bit; the capture begins at a count the counter shows.
    const int lead = serial && !dtl ? at - 1 : at;
    const uint32_t mcfg = card.mem(block + kMcfg);
    const bool tuner = int32_t(card.mem(block + kType)) == kTunerPort;
    const bool pairs = !(serial && !dtl) && !tuner;
    const int64_t step_of_count = y5 ? int64_t(1) << (((mcfg >> 21) & 1) + (pairs ? (mcfg >> 20) & 1 : 0)) : 1;
    // The first sample at or after count x; the sample rate in counts a
    // microsecond is not exact in binary, so x is taken to a millionth.
    const auto first_at = [](long double x) { return int64_t(std::ceil(x - 1e-6L)); };
    long double m = std::floor((wall_of(counted) - late) / step) * step;
    int64_t n = 0;
    for (int tries = 0; tries < 4; ++tries, m -= step) {
      const long double x = count_at(m + late);
      // The middle of a DTL frame's first bit is its moment: the bit starts
      // half a sample before it. IRIG-B under the pulse is latched 6
      // samples after it.
      n = dtl ? first_at(x - 0.5L) : first_at(x) + (irig && (*mode & kModeP) ? 6 : 0);
      first = n - lead;
      const int64_t off = ((first % step_of_count) + step_of_count) % step_of_count;
      if (off != 0) first += step_of_count - off;
      n = first + lead;
      if (first + 96 <= int64_t(counted)) break;
    }
    c.format = irig ? TcCapture::IrigB : TcCapture::Serial;
    // IRIG-B is taken at its reference bit on series-5 cards, at its Barker
    // code on the others.
    c.barker = irig && y5 ? at - 7 : at;
    c.fill = serial ? 1 : 0;
    if (dtl) {
      // The Barker code at the frame's sample, telling the time of the
      // middle of that sample.
      set_time_of_year(c, wall_of(static_cast<long double>(n) + 0.5L));
      words = words_of(c, y5);
    } else if (serial) {
      // The leading 1 at the frame's sample, the Barker code after it.
      set_time_of_year(c, wall_of(n));
      words = words_of(c, y5);
      words[0] |= 1u << (at - 1);
    } else {
      set_time_of_year(c, m);
      c.fraction = 0;
      words = words_of(c, y5);
    }
    c.tcount = shown_count(card, side, *mode, mcfg, pairs, first);
  }
  if (y5) {
    c.cs = card.mem(block + kHindex);
    c.hc = card.mem(block + kHcycle);
  } else {
    // The cycle count of the capture counts the staging passes of the host
    // ring's current pass: the host ring holds a whole number of them (its
    // Iper word), and the passes before it are in the host cycle count.
    c.ci = c.cs = card.mem(block + kCindex);
    c.hc = card.mem(block + kHcycle);
    const uint32_t csize = card.mem(block + kCsize), hsize = card.mem(block + kHsize);
    uint32_t per = card.mem(block + kIper);
    if (per == 0 && csize != 0) per = hsize / csize;
    c.cc = card.mem(block + kCcycle) - per * c.hc;
  }
  const uint32_t regs[11] = {c.ci, c.cc, c.hc, words[0], words[1], words[2], c.tcount, c.cs, 0, 0, 0};
  const uint32_t base = card.desc().cbase | kCaptureAt;
  for (uint32_t i = 0; i < 11; ++i) card.set_mem(base + i, regs[i]);
  return 3u;
}

TcSource::TcSource(Card& card) : card_(card) {
  std::lock_guard card_lock(card.mutex());
  if (!card.time_code().attach(this)) {
    std::fprintf(stderr, "simulated card %d: a second time-code source is refused\n", card.devno());
    return;
  }
  // Command 19 also leaves mailbox words 2 and 3 (driver registers 116 and
  // 120): the bus address the card's DMA is at and the channel status.
  card.set_staging_source([this] {
    std::lock_guard lk(m_);
    if (cap_.bus) card_.set_mailbox_word(1, *cap_.bus);
    if (cap_.dmastatus) card_.set_mailbox_word(2, *cap_.dmastatus);
    return cap_.staging;
  });
  fitted_ = true;
}

TcSource::~TcSource() {
  if (!fitted_) return;
  std::lock_guard card_lock(card_.mutex());
  card_.time_code().detach(this);
  card_.remove_staging_source();
}

uint32_t TcSource::capture(Card& card) {
  std::lock_guard lk(m_);
  if (script_) {
    script_(captures_, cap_);
    cap_.barker = std::clamp(cap_.barker, 0, 29);
  }
  ++captures_;
  if (cap_.status == 0) return 0u;
  const auto code = words_of(cap_, series5(card));
  const uint32_t regs[11] = {cap_.ci,     cap_.cc, cap_.hc,  code[0],  code[1], code[2],
                             cap_.tcount, cap_.cs, cap_.mci, cap_.mcc, cap_.mhc};
  const uint32_t base = card.desc().cbase | kCaptureAt;
  for (uint32_t i = 0; i < 11; ++i) card.set_mem(base + i, regs[i]);
  return cap_.status;
}

void TcSource::set(const TcCapture& c) {
  std::lock_guard lk(m_);
  cap_ = c;
  // The serial frame spans 67 bits of the 96 captured: it starts at bit 29 at the latest.
  cap_.barker = std::clamp(cap_.barker, 0, 29);
}

void TcSource::script(std::function<void(int n, TcCapture& c)> f) {
  std::lock_guard lk(m_);
  script_ = std::move(f);
}

int TcSource::captures() const {
  std::lock_guard lk(m_);
  return captures_;
}

std::vector<std::array<uint32_t, 3>> TcSource::inserts() const {
  auto all = card_.time_code().inserts();
  const size_t from = std::min(inserts0_, all.size());
  return {all.begin() + std::ptrdiff_t(from), all.end()};
}

std::array<uint32_t, 3> TcSource::code_words() const {
  std::lock_guard lk(m_);
  return words_of(cap_, series5(card_));
}

} // namespace qor::sim
