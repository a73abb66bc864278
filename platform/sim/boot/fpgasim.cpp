// Simulated chain devices that take configuration.
#include "platform/sim/boot/fpgasim.h"

#include <algorithm>
#include <utility>

#include "qub.h"

namespace qor::sim {
namespace {

// Models the configuration logic of chain devices. XilinxConfig and StratixConfig are driven by
// instruction and word: a program instruction clears the stored image, data words build a new one,
// and the start-up instruction turns configured on if an image has begun to arrive. AgilexSdm
// decodes raw card commands instead: it gathers mailbox words into packets, queues the answers in
// resp_ for later reads, and unpacks blocks of bits into image words. Its configured flag follows
// from a mailbox query once enough words are in.
uint32_t rev32(uint32_t w) {
  uint32_t r = 0;
  for (int i = 0; i < 32; ++i, w >>= 1) r = (r << 1) | (w & 1u);
  return r;
}

// Xilinx instructions by their low six bits.
enum : uint32_t {
  kXCfgOut = 0x04,
  kXCfgIn = 0x05,
  kXUser = 0x08,
  kXJprogram = 0x0B,
  kXJstart = 0x0C,
  kXJshutdown = 0x0D
};
// Intel instructions.
enum : uint32_t { kIProgram = 0x002, kIStartup = 0x003, kIUser = 0x007 };

// Configuration status words as the library's status read expects them
// (before its bit reversal): done, and not done; the families with 16-bit
// configuration packets answer a 16-bit status.
constexpr uint32_t kStatusDone = 0x10EC, kStatusBusy = 0x00E0;
constexpr uint32_t kStatus16Done = 0x3738, kStatus16Busy = 0x0020;
// The first half of a 16-bit family's status read packet.
constexpr uint32_t kRead16Head = 0x2901;

} // namespace

uint32_t DataPhase::crc() const { return CRC32words(0, words.data(), words.size()); }

std::optional<std::vector<uint32_t>> XilinxConfig::instruction(JtagDevice& d, uint32_t ir) {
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
    // From here word drops its data, so later traffic stays out of the image until a shutdown or
    // program instruction.
    frozen_ = true;
    if (synced_ && !never_done && !configured) {
      configured = true;
      d.usercode = good_usercode;
    }
    // Trailing zero words are flush bits, not image data.
    data.words = raw_;
    while (!data.words.empty() && data.words.back() == 0) data.words.pop_back();
    return std::nullopt;
  case kXCfgOut:
    // Reversing 32 bits leaves a 16-bit status in the upper half, hence the shift: 0x3738 becomes
    // 0x1CEC0000 and then 0x1CEC.
    if (status16_) return std::vector<uint32_t>{rev32(configured ? kStatus16Done : kStatus16Busy) >> 16};
    return std::vector<uint32_t>{rev32(configured ? kStatusDone : kStatusBusy)};
  // Tests configured because keep sets that flag without touching d.usercode.
  case kXUser: return std::vector<uint32_t>{configured ? good_usercode : d.usercode};
  default: return std::nullopt;
  }
}

// Presents the device as already configured with image, with no sync word or start-up needed.
void XilinxConfig::keep(std::vector<uint32_t> image) {
  data.words = std::move(image);
  configured = true;
  frozen_ = true;
}

void XilinxConfig::word(JtagDevice&, uint32_t ir, uint32_t in) {
  if ((ir & 0x3F) != kXCfgIn) return;
  const uint32_t w = rev32(in); // words arrive bit-reversed
  // A status read packet says the width of the status it wants.
  if ((w >> 16) == kRead16Head) status16_ = true;
  else if ((w >> 27) == 5 && ((w >> 13) & 0x3FFF) != 0) status16_ = false; // a 32-bit read
  // Must follow the width test, because status is also read while the device is frozen.
  if (frozen_) return;
  if (w == 0xAA995566u) {
    // Each sync word starts the image afresh, keeping the one word that came before it.
    raw_ = {prev_, w};
    synced_ = true;
  } else if (synced_) {
    raw_.push_back(w);
  }
  prev_ = w;
}

std::optional<std::vector<uint32_t>> StratixConfig::instruction(JtagDevice& d, uint32_t ir) {
  switch (ir & 0x3FF) {
  case kIProgram:
    ++programs;
    configured = false;
    data.words.clear();
    d.usercode = 0;
    return std::nullopt;
  case kIStartup:
    ++startups;
    // Needs at least one data word since the program instruction.
    if (!never_done && !data.words.empty() && !configured) {
      configured = true;
      // The marker fills the upper half: 0x12 gives 0x00120001.
      d.usercode = marker << 16 | 0x0001;
    }
    return std::nullopt;
  case kIUser: return std::vector<uint32_t>{d.usercode};
  default: return std::nullopt;
  }
}

void StratixConfig::word(JtagDevice&, uint32_t ir, uint32_t in) {
  // Words after start-up are ignored, so the finished image stays as it was.
  if ((ir & 0x3FF) == kIProgram && !configured) data.words.push_back(in);
}

// ---------------------------------------------------------------------------
// The secure device manager
// ---------------------------------------------------------------------------
namespace {
constexpr uint32_t kSdmIr = 0x6003, kSdmReset = 0x1F, kDrFirst = 1;
constexpr uint32_t kIrId = 6, kIrData = 2, kIrCmd = 0x201, kIrResp = 0x202, kIrStatus = 0x208;
constexpr uint64_t kLead = 0xE25B0E48DDEBADCCull;
constexpr int kLeadFirst = 29, kLeadBits = 35;
// Response words: valid bit 0, end of packet bit 1, the mailbox word above.
uint64_t resp(uint32_t word, bool last) { return uint64_t(word) << 2 | 1u | (last ? 2u : 0u); }
} // namespace

std::optional<std::vector<uint32_t>> AgilexSdm::instruction(JtagDevice&, uint32_t) { return std::nullopt; }

uint64_t AgilexSdm::value() {
  switch (ir_) {
  case kIrCmd: return used_slots;
  case kIrResp: {
    // Reading a response removes it. An empty queue gives 0, whose clear valid bit tells the host
    // there is nothing yet.
    if (resp_.empty()) return 0;
    const uint64_t r = resp_.front();
    resp_.pop_front();
    return r;
  }
  default: return 0;
  }
}

std::optional<uint32_t> AgilexSdm::command(JtagDevice& d, uint32_t addr, uint32_t data, uint32_t len) {
  const bool read = (len & 0xF00) != 0;
  if (addr == kSdmIr) {
    ir_ = (data >> 4) & 0x3FF;
    // Selecting an instruction abandons an open block, which is then not counted.
    in_block_ = false;
    return 0u;
  }
  if (addr == kSdmReset) return 0u;
  if (in_block_) {
    if (addr == 0 && read) {
      finish_block();
      return 0u;
    }
    if (addr != 0 && !read) {
      // The last bits of a block: address 3 << n carries n bits.
      int n = 0;
      while (n < 32 && (addr >> n) != 3u) ++n;
      // 0x180 is 3 << 7, so the low 7 bits of data are added. An address of another form leaves n
      // at 32 and adds nothing.
      for (int i = 0; i < n && n < 32; ++i) bits_.push_back(uint8_t((data >> i) & 1u));
      return 0u;
    }
    return std::nullopt;
  }
  if (addr == kDrFirst) {
    if (ir_ == kIrData && data == 0xFFFFFFF8u && !read) {
      in_block_ = true;
      bits_.clear();
      return 0u;
    }
    // A long register moves in two shifts. The first carries bits 0 to 28 above three bits that
    // are dropped, the second the rest from bit 29, so first_ and cur_ must last between them.
    first_ = data;
    if (ir_ == kIrId) cur_ = d.idcode;
    else if (ir_ == kIrStatus) {
      cur_ = data_status();
    } else cur_ = read ? value() : 0;
    return uint32_t(cur_ << 3);
  }
  if (addr == 12 || addr == 48 || addr == 0x180) {
    const uint64_t w = (uint64_t(first_) >> 3) | (uint64_t(data) << 29);
    if (!read && ir_ == kIrCmd) push_command(w & 0x3FFFFFFFFull);
    return uint32_t(cur_ >> 29);
  }
  return std::nullopt;
}

uint64_t AgilexSdm::data_status() const {
  const uint64_t err = error && blocks > 0 ? 1 : 0;
  uint64_t busy = 0;
  if (busy_reads < 0 && blocks > 0) busy = 1;
  else if (busy_left_ > 0) {
    // Each status read uses up one busy answer: with busy_reads at 2, two reads after a block say
    // busy and the third says ready.
    --busy_left_;
    busy = 1;
  }
  // Bit 0 is busy, bit 1 error, and the word count starts at bit 2: three words, ready and without
  // error, read as 12.
  return busy | err << 1 | uint64_t(data.count()) << 2;
}

void AgilexSdm::push_command(uint64_t w) {
  // Bits 32 and 33 frame a packet: 3 starts one and discards an unfinished one, 2 ends it, other
  // values continue it. A lone word with flag 2 is a complete one-word command.
  const unsigned flag = unsigned(w >> 32);
  if (flag == 3) {
    cmd_.assign(1, w);
    return;
  }
  cmd_.push_back(w);
  if (flag != 2) return;
  const std::vector<uint64_t> c = cmd_;
  cmd_.clear();
  const uint32_t head = uint32_t(c[0]);
  // The hook sees each packet first; when it returns true, the built-in answers are skipped.
  if (mailbox && mailbox(c, resp_)) return;
  if (c.size() == 2 && (c[0] >> 32) == 3) {
    resp_.push_back(resp(0, true)); // synchronised
  } else if (c.size() == 2 && c[0] == 0x1F0001001ull) {
    if (!refuse && c[1] == argument) {
      resp_.push_back(resp(0xF0001000u, false));
      // reply is queued as stored, not built by resp, so it must carry its own valid bit; only the
      // end mark is added.
      resp_.push_back(reply | 2u);
    } else {
      resp_.push_back(resp(0xF0000005u, true)); // error code 5
    }
  } else if (c.size() == 1 && head == 5) {
    resp_.push_back(resp(0, true));
  } else if (c.size() == 1 && head == 4) {
    if (image_words != 0 && data.count() >= image_words) {
      configured = true;
      resp_.push_back(resp(0x1000u, false));
      resp_.push_back(resp(0, false));
      resp_.push_back(resp(0, false));
      resp_.push_back(resp(0, false));
      resp_.push_back(resp(1, true));
    } else {
      resp_.push_back(resp(0x1005u, true));
    }
  } else {
    resp_.push_back(resp(0x0005u, true));
  }
}

void AgilexSdm::bulk(const std::vector<uint32_t>& words) {
  if (!in_block_) return;
  for (uint32_t w : words)
    for (int i = 0; i < 32; ++i) bits_.push_back(uint8_t((w >> i) & 1u));
}

void AgilexSdm::finish_block() {
  in_block_ = false;
  ++blocks;
  busy_left_ = busy_reads;
  if (bits_.size() < size_t(kLeadBits)) {
    ++bad_leads;
    return;
  }
  // The block's first 35 bits must equal bits 29 to 63 of kLead, lowest first.
  for (int i = 0; i < kLeadBits; ++i)
    if (bits_[size_t(i)] != ((kLead >> (kLeadFirst + i)) & 1u)) {
      ++bad_leads;
      return;
    }
  // blocks already includes this one, so a stall_after of 2 keeps two blocks and drops the third.
  if (stall_after >= 0 && blocks > stall_after) return;
  if (fall_backs > 0 && fall_back_at > 0 && data.words.size() >= fall_back_at) {
    --fall_backs;
    // Takes back up to 1024 stored words and loses the current block as well.
    data.words.resize(data.words.size() - std::min<size_t>(data.words.size(), 1024));
    return;
  }
  const size_t nbits = bits_.size() - size_t(kLeadBits);
  // Rounds up, with zeros filling the last word: 70 bits make 3 words.
  size_t words = (nbits + 31) / 32;
  if (accept_limit) words = std::min<size_t>(words, accept_limit);
  for (size_t k = 0; k < words; ++k) {
    uint32_t w = 0;
    for (int i = 0; i < 32; ++i) {
      const size_t at = size_t(kLeadBits) + 32 * k + size_t(i);
      if (at < bits_.size() && bits_[at]) w |= 1u << i;
    }
    data.words.push_back(w);
  }
}

} // namespace qor::sim
