// The quad-SPI flash behind the secure device manager, and the link
// controller's side of its update.
#include "platform/sim/boot/qspisim.h"

#include "platform/sim/boot/fpgasim.h"
#include "platform/sim/jtag/jtagsim.h"
#include "platform/sim/jtag/usbctl.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

namespace qor::sim {

namespace {

// Response words: valid bit 0, end of packet bit 1, the mailbox word above.
uint64_t resp(uint32_t word, bool last) { return uint64_t(word) << 2 | 1u | (last ? 2u : 0u); }

// The count sits from bit 12 of the mailbox word, below resp's own shift: a count of 1 is pushed
// as 0x4001.
void header(std::deque<uint64_t>& out, uint32_t count, bool last) { out.push_back(resp(count << 12, last)); }

} // namespace

AgilexQspi::AgilexQspi(size_t bytes) : mem(bytes, 0xFF) {}

// Until the first command mem is empty, so code that indexes it directly must wait for that.
std::shared_ptr<AgilexQspi> AgilexQspi::erased_on_first_use(size_t bytes) {
  auto q = std::make_shared<AgilexQspi>(0);
  q->unmade_ = bytes;
  return q;
}

// False means the command was not recognised and nothing was pushed. Recognised commands pass the
// silent fault, then open and close, then the open check. A failed argument check breaks out of
// the last switch to the error reply at the end.
bool AgilexQspi::mailbox(const std::vector<uint64_t>& c, std::deque<uint64_t>& out) {
  if (c.empty()) return false;
  if (unmade_ != 0) {
    mem.assign(unmade_, 0xFF);
    unmade_ = 0;
  }
  // The echo is matched before the silent fault and the open check, so it answers in either state.
  if (c.size() == 2 && c[0] == 0x1F0001001ull) { // echo
    out.push_back(resp(0xF0001000u, false));
    out.push_back(resp(uint32_t(c[1]), true));
    return true;
  }
  const uint32_t code = uint32_t(c[0]) & 0x7FF;
  // A missing argument reads as 0, which the length checks below reject.
  auto arg = [&](size_t i) { return i < c.size() ? uint32_t(c[i]) : 0u; };
  auto empty = [&] { out.push_back(resp(0, true)); };
  // The sum is 64 bits wide: address 0xFFFFFFFC plus 4 gives 0x100000000 and is refused, where 32
  // bits would wrap to 0 and pass.
  auto in_range = [&](uint64_t a, uint64_t n) { return a + n <= mem.size(); };
  // Unknown codes are turned away before the silent fault, so they still return false while it is
  // set.
  switch (code) {
  case 0x032:
  case 0x033:
  case 0x034:
  case 0x035:
  case 0x074:
  case 0x03A:
  case 0x038:
  case 0x039:
  case 0x06E: break;
  default: return false;
  }
  // The command counts as handled but pushes no response, and neither counters nor the open state
  // change.
  if (silent) return true;
  switch (code) {
  case 0x032:
    ++opens;
    open_ = true;
    empty();
    return true;
  case 0x033:
    ++closes;
    open_ = false;
    empty();
    return true;
  case 0x034: empty(); return true;
  default: break;
  }
  if (!open_) {
    out.push_back(resp(0x0005u, true)); // the interface is closed
    return true;
  }
  switch (code) {
  case 0x035: {
    uint32_t v = 0;
    switch (arg(1)) {
    case 0x9F:
    case 0xAF: v = jedec; break;
    case 0xB5: v = nvcr; break;
    case 0x85: v = vcr; break;
    default: break;
    }
    header(out, 1, false);
    out.push_back(resp(v, true));
    return true;
  }
  case 0x074:
    header(out, 8, false);
    for (uint32_t i = 0; i < 8; ++i) out.push_back(resp(0x100 + i, i == 7));
    return true;
  case 0x03A: {
    const uint32_t a = arg(1), n = arg(2);
    // The count is in words here, so the range check uses four times as many bytes.
    if (a % 4 || n == 0 || n > 1024 || !in_range(a, 4ull * n)) break;
    ++reads;
    header(out, n, false);
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t w = 0;
      std::memcpy(&w, &mem[a + 4 * i], 4);
      out.push_back(resp(w, i + 1 == n));
    }
    return true;
  }
  case 0x038: {
    const uint32_t a = arg(1), words = arg(2);
    const uint32_t n = 4 * words;
    // The size must be tested first: it guarantees that n is 0x1000 or 0x10000, never zero, before
    // it divides the address. The address must be a multiple of the erase size.
    if ((words != 0x400 && words != 0x4000) || a % n || !in_range(a, n)) break;
    (n == 0x10000 ? erased_64k : erased_4k).push_back(a);
    // The address is logged even under write protection, so the lists show what was requested, not
    // what changed.
    if (!write_protect) std::fill_n(mem.begin() + a, n, uint8_t(0xFF));
    empty();
    return true;
  }
  case 0x039: {
    const uint32_t a = arg(1), words = arg(2);
    // The command must be complete: code, address and count, then 0x400 data words, 1027 in all.
    if (words != 0x400 || c.size() != 3 + words || a % 0x1000 || !in_range(a, 0x1000)) break;
    programmed.push_back(a);
    if (!write_protect)
      for (uint32_t i = 0; i < words; ++i) {
        // Bytes go out lowest first. Programming 0x0F over 0xF0 leaves 0x00, so a sector needs an
        // erase before new content.
        const uint32_t w = uint32_t(c[3 + i]);
        for (uint32_t j = 0; j < 4; ++j) mem[a + 4 * i + j] &= uint8_t(w >> (8 * j)); // programming clears bits
      }
    // This runs after programming so that the stuck bit wins. The default of -1 matches no sector.
    if (stuck_at >= int64_t(a) && stuck_at < int64_t(a) + 0x1000) mem[size_t(stuck_at)] |= 1;
    empty();
    return true;
  }
  case 0x06E: {
    const uint32_t a = arg(1), n = arg(2);
    // Unlike the read, the length here is in bytes, and must be a multiple of four.
    if (a % 4 || n % 4 || n == 0 || !in_range(a, n)) break;
    ++hashes;
    uint8_t d[64];
    unsigned len = 0;
    EVP_Digest(&mem[a], n, d, &len, EVP_sha512(), nullptr);
    header(out, 16, false);
    for (int k = 0; k < 16; ++k) {
      // The 64 digest bytes become 16 words, with the earliest byte of each group lowest.
      const uint32_t w = uint32_t(d[4 * k]) | uint32_t(d[4 * k + 1]) << 8 | uint32_t(d[4 * k + 2]) << 16 |
                         uint32_t(d[4 * k + 3]) << 24;
      out.push_back(resp(w, k == 15));
    }
    return true;
  }
  default: break;
  }
  out.push_back(resp(0x0004u, true)); // bad argument
  return true;
}

bool FlashLink::card_cmd(const uint32_t cmd[5], uint32_t* answer) {
  switch (cmd[0]) {
  case 22: *answer = cap22; break;
  case 23: *answer = cap23; break;
  case 25: *answer = cap25; break;
  case 27: *answer = cap27; break;
  // The sticky error returns early so that it is not counted as a capability query.
  case 28: *answer = sticky; return true;
  default: return false;
  }
  ++queries;
  return true;
}

// Each group is a flags word followed by up to 16 low words, and every low word takes two flag
// bits as its bits 32 and 33. With flags 0x6, the first word gets 2 and the second gets 1. The
// last group may be short.
std::vector<uint64_t> FlashLink::unpack(const std::vector<uint32_t>& words) {
  std::vector<uint64_t> out;
  size_t i = 0;
  while (i < words.size()) {
    const uint32_t flags = words[i++];
    const size_t k = std::min<size_t>(16, words.size() - i);
    for (size_t j = 0; j < k; ++j) out.push_back(uint64_t((flags >> (2 * j)) & 3u) << 32 | words[i + j]);
    i += k;
  }
  return out;
}

std::shared_ptr<AgilexBootFlash> fit_agilex_boot_flash(JtagDevice& fpga) {
  auto f = std::make_shared<AgilexBootFlash>();
  f->qspi = AgilexQspi::erased_on_first_use();
  f->sdm = std::make_shared<AgilexSdm>();
  // The closure captures only the flash. Capturing f would form an ownership cycle through sdm,
  // and neither would be freed.
  f->sdm->mailbox = [q = f->qspi](const std::vector<uint64_t>& c, std::deque<uint64_t>& out) {
    return q->mailbox(c, out);
  };
  fpga.config = f->sdm;
  return f;
}

void link_agilex_boot_flash(UsbController& ctl, std::shared_ptr<AgilexBootFlash> flash) {
  constexpr int kBulkFrame = 21;
  constexpr uint32_t kSdma = 0x53444D41, kSdmb = 0x53444D42; // the tags SDMA and SDMB
  // The earlier handler is moved into the new closure, which calls it for whatever the link does
  // not answer.
  auto card_cmd = std::move(ctl.card_cmd);
  ctl.card_cmd = [flash, card_cmd](const uint32_t c[5]) -> uint32_t {
    uint32_t answer = 0;
    // Command 28 is offered to the link whatever its arguments. The capability numbers must carry
    // zero address and data, otherwise they go to the earlier handler.
    const bool query = c[0] == 28 || (c[1] == 0 && c[2] == 0);
    if (query && flash->link.card_cmd(c, &answer)) return answer;
    return card_cmd ? card_cmd(c) : 0u;
  };
  auto bulk_write = std::move(ctl.bulk_write);
  ctl.bulk_write = [flash, bulk_write](int type, uint32_t tag, uint32_t lanes, const std::vector<uint32_t>& w) {
    if (type == kBulkFrame && (tag == kSdma || tag == kSdmb)) flash->link.bulk(tag, w, *flash->sdm);
    else if (bulk_write) bulk_write(type, tag, lanes, w);
  };
}

} // namespace qor::sim
