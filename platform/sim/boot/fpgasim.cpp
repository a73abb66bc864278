// Simulated chain devices that take configuration.
#include "platform/sim/boot/fpgasim.h"

#include "qub.h"

namespace qor::sim {
namespace {

uint32_t rev32(uint32_t w) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i, w >>= 1) r = (r << 1) | (w & 1u);
  return r;
}

// Xilinx instructions by their low six bits.
enum : uint32_t { kXCfgOut = 0x04, kXCfgIn = 0x05, kXUser = 0x08, kXJprogram = 0x0B, kXJstart = 0x0C, kXJshutdown = 0x0D };
// Intel instructions.
enum : uint32_t { kIProgram = 0x002, kIStartup = 0x003, kIUser = 0x007 };

// Configuration status words as the library's status read expects them
// (before its bit reversal): done, and not done.
constexpr uint32_t kStatusDone = 0x10EC, kStatusBusy = 0x00E0;

} // namespace

uint32_t DataPhase::crc() const { return CRC32words(0, words.data(), words.size()); }

std::optional<std::vector<uint32_t>> XilinxConfig::instruction(JtagDevice &d, uint32_t ir) {
  switch (ir & 0x3F) {
  case kXJshutdown: frozen_ = false; return std::nullopt;
  case kXJprogram:
    ++programs;
    frozen_ = false;
    configured = false;
    synced_ = false;
    raw_.clear();
    data.words.clear();
    d.usercode = usercode_before;
    return std::nullopt;
  case kXJstart:
    ++starts;
    frozen_ = true;
    if (synced_ && !never_done && !configured) {
      configured = true;
      d.usercode = good_usercode;
    }
    // Trailing zero words are flush bits, not image data.
    data.words = raw_;
    while (!data.words.empty() && data.words.back() == 0) data.words.pop_back();
    return std::nullopt;
  case kXCfgOut: return std::vector<uint32_t>{rev32(configured ? kStatusDone : kStatusBusy)};
  case kXUser: return std::vector<uint32_t>{d.usercode};
  default: return std::nullopt;
  }
}

void XilinxConfig::word(JtagDevice &, uint32_t ir, uint32_t in) {
  if ((ir & 0x3F) != kXCfgIn || frozen_) return;
  const uint32_t w = rev32(in); // words arrive bit-reversed
  if (w == 0xAA995566u) {
    raw_ = {prev_, w};
    synced_ = true;
  } else if (synced_) {
    raw_.push_back(w);
  }
  prev_ = w;
}

std::optional<std::vector<uint32_t>> StratixConfig::instruction(JtagDevice &d, uint32_t ir) {
  switch (ir & 0x3FF) {
  case kIProgram:
    ++programs;
    configured = false;
    data.words.clear();
    d.usercode = 0;
    return std::nullopt;
  case kIStartup:
    ++startups;
    if (!never_done && !data.words.empty() && !configured) {
      configured = true;
      d.usercode = marker << 16 | 0x0001;
    }
    return std::nullopt;
  case kIUser: return std::vector<uint32_t>{d.usercode};
  default: return std::nullopt;
  }
}

void StratixConfig::word(JtagDevice &, uint32_t ir, uint32_t in) {
  if ((ir & 0x3FF) == kIProgram && !configured) data.words.push_back(in);
}

} // namespace qor::sim
