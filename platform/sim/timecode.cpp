#include "platform/sim/timecode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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

std::array<uint32_t, 3> irig(const TcCapture& c) {
  std::array<uint8_t, 96> b{};
  const uint8_t code[7] = {1, 1, 1, 0, 0, 1, 0};
  for (int i = 0; i < 7; ++i) b[size_t(c.barker + i)] = code[i];
  const int ref = c.barker + 7;
  auto put = [&](int off, int n, int digit) {
    for (int j = 0; j < n; ++j) b[size_t(ref + off + j)] = uint8_t((digit >> j) & 1);
  };
  const int s = c.sixty ? 60 : c.second % 60, m = (c.second / 60) % 60, h = c.second / 3600;
  put(1, 4, s % 10);
  put(6, 3, s / 10);
  put(10, 4, m % 10);
  put(15, 3, m / 10);
  put(20, 4, h % 10);
  put(25, 2, h / 10);
  put(30, 4, c.day % 10);
  put(35, 4, (c.day / 10) % 10);
  put(40, 2, c.day / 100);
  return pack(b);
}

std::array<uint32_t, 3> sdds(const TcCapture& c) {
  // Count of 0.25 ns in the year, high word first, bytes swapped.
  const uint64_t secs = uint64_t(c.day - 1) * 86400u + uint64_t(c.second);
  const uint64_t count = secs * 4000000000ull + uint64_t(std::llround(c.fraction * 4e9));
  return {0, __builtin_bswap32(uint32_t(count >> 32)), __builtin_bswap32(uint32_t(count))};
}

std::array<uint32_t, 3> words_of(const TcCapture& c) {
  switch (c.format) {
  case TcCapture::Serial: return serial(c);
  case TcCapture::IrigB: return irig(c);
  case TcCapture::Sdds: return sdds(c);
  case TcCapture::Raw: return c.raw;
  }
  return {};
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

TcSource::TcSource(Card& card) : card_(card) {
  std::lock_guard card_lock(card.mutex());
  if (card.has_command(10) || card.has_command(31)) {
    std::fprintf(stderr, "simulated card %d: a second time-code source is refused\n", card.devno());
    return;
  }
  card.set_command(10, [this](Card& c, const Card::Command& k) { return capture(c, k); });
  card.set_command(31, [this](Card&, const Card::Command& k) -> std::optional<uint32_t> {
    std::lock_guard lk(m_);
    inserts_.push_back({k[1], k[2], k[3]});
    return 1u;
  });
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
  card_.remove_command(10);
  card_.remove_command(31);
  card_.remove_staging_source();
}

std::optional<uint32_t> TcSource::capture(Card& card, const Card::Command&) {
  std::lock_guard lk(m_);
  if (script_) {
    script_(captures_, cap_);
    cap_.barker = std::clamp(cap_.barker, 0, 29);
  }
  ++captures_;
  if (cap_.status == 0) return 0u;
  const auto code = words_of(cap_);
  const uint32_t regs[11] = {cap_.ci,     cap_.cc, cap_.hc,  code[0],  code[1], code[2],
                             cap_.tcount, cap_.cs, cap_.mci, cap_.mcc, cap_.mhc};
  const uint32_t base = card.desc().cbase | 0x7FF0u;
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
  std::lock_guard lk(m_);
  return inserts_;
}

std::array<uint32_t, 3> TcSource::code_words() const {
  std::lock_guard lk(m_);
  return words_of(cap_);
}

} // namespace qor::sim
