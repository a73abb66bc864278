// The boot-flash update of the newest FPGA family. Every flash operation is
// a command to the secure device manager's mailbox; only sectors whose
// SHA-512 differs from the target image are erased and programmed, the body
// first, the redundant boot copies next and the primary boot copy last, and
// the whole 16 MiB window is verified at the end.
#include "boot/flash/agilex_flash.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "boot/sdm.h"
#include "hw/firmware_hw.h"

// Picks the RBF-to-flash mapping used by the image-end, block and hash functions. The loader
// clears it at the start and sets it once the device's IDCODE is accepted; while it is 0,
// boot_size() gives -1 and those functions return -1.
uint32_t agx_flash_target_idcode = 0;
agx_v5_profile_t agx_v5_profile;
// Running totals: apply() clears agx_v5_profile before it writes but leaves these adding up, so a
// second update in one process prints the sum of both.
unsigned long agx_flash_bulk_batches = 0, agx_flash_bulk_words = 0;
// Becomes 1 once check_controller() has had the expected answer to all four of its queries.
int agx_flash_bulk_checked = 0;
unsigned agx_v61_frames_in_command = 0;

namespace {

namespace hw = qor::hw;

// A raw response has bit 0 set when a word is present, bit 1 on the last word of a packet and the
// 32-bit payload in bits 2 to 33. This mask leaves out bits 1 and 25, so a header matches with or
// without the end mark.
constexpr uint64_t kLoose = 0x3FDFFFFFDull; // a response word, its end-of-packet and one reserved bit aside
constexpr uint32_t kIrResponse = 0x202;     // the response register
// Read budget of a short exchange. With the 20 ms pause used in the loops here, 75 empty reads
// last about 1.5 s.
constexpr int kPolls = 75;
constexpr uint32_t kEchoWord = 0x00C0FFEE; // the word the synchronisation's echo returns

// The window holds 4096 sectors of 4 KiB, or 256 regions of 64 KiB, so region r covers sectors 16r
// to 16r+15.
constexpr uint32_t kSector = 0x1000, kRegion = 0x10000, kWindow = 0x1000000;
constexpr unsigned kSectors = kWindow / kSector, kRegions = kWindow / kRegion;
// The boot part is stored four times below kBody (0x200000 / 0x80000 = 4), and the rest of the
// image starts at kBody.
constexpr uint32_t kBody = 0x200000, kCopy = 0x80000;
// 3584 sectors are 14 MiB of the 16 MiB window; a plan that changes more is refused before the
// first erase. kListed only caps the printed listing.
constexpr unsigned kChangedLimit = 3584, kListed = 24;

// Command words are 34 bits: the low 32 carry data and bits 32-33 the framing, 1 on a word with
// more to follow and 2 on the last. These commands are one word long, so they carry 2 at once.
constexpr uint64_t kOpen = 0x200000032ull, kClose = 0x200000033ull, kInfo = 0x200000074ull;

// Size of the boot part at the head of the RBF, which is also where the body starts in the file.
// -1 marks an unsupported IDCODE, and length_ok() turns that into a refusal.
int boot_size(uint32_t id) {
  if (id == 0x34320DD) return 0x61000;
  if (id == 0x34310DD) return 0x60000;
  return -1;
}

// The upper limit keeps the mapped end at or below 64 MiB: 0x200000 + 0x3E00000 = 0x4000000. The
// lower one guarantees that the whole boot part is present, so copying it cannot read past the
// input.
bool length_ok(uint32_t length, int b) { return b > 0 && length >= uint32_t(b) && length <= uint32_t(b) + 0x3E00000u; }

// Does not wait for room. The callers first use agx_sdm_wait_command_space() with the same word
// count.
void write_words(QUBSTRUCT* h, uint32_t jsel, const uint64_t* w, int n) {
  for (int i = 0; i < n; ++i) agx_dr34_write(h, jsel, w[i]);
}

// Drops the two flag bits and keeps the payload: 0x10001 becomes 0x4000.
uint32_t mword(uint64_t r) { return uint32_t(r >> 2); }

bool sha512(const void* data, size_t n, uint8_t out[64]) {
  agx_sha512_ctx c{};
  return agx_sha512_init(&c) == 0 && agx_sha512_update(&c, data, n) == 0 && agx_sha512_final(&c, out) == 0;
}

// The 129 bytes are 128 digits and a terminator. Each snprintf ends with a zero byte that the next
// pair overwrites, so the last one terminates the string.
void hex(const uint8_t* d, char out[129]) {
  for (int i = 0; i < 64; ++i) std::snprintf(out + 2 * i, 3, "%02x", d[i]);
}

int open_flash(QUBSTRUCT* h, uint32_t jsel) {
  const uint64_t w[] = {kOpen};
  return agx_flash_ack(h, jsel, w, 1, 3);
}
int close_flash(QUBSTRUCT* h, uint32_t jsel) {
  const uint64_t w[] = {kClose};
  return agx_flash_ack(h, jsel, w, 1, 3);
}
// Needs an open interface. The loader selects once for detection and again after the reopen.
int select_chip(QUBSTRUCT* h, uint32_t jsel) {
  const uint64_t w[] = {0x100001034ull, 0x200000000ull};
  return agx_flash_ack(h, jsel, w, 2, 3);
}

// Reads 4 words at a byte address.
int read4(QUBSTRUCT* h, uint32_t jsel, uint32_t address, uint32_t out[4]) {
  const uint64_t w[] = {0x10000203Aull, 0x100000000ull | address, 0x200000004ull};
  // A header for four words, then the words themselves. The first three must not carry the end
  // mark and the fourth must, so a short or overlong packet is rejected.
  const uint64_t e[] = {0x10001, 1, 1, 1, 3};
  const uint64_t m[] = {kLoose, 3, 3, 3, 3};
  uint64_t r[5] = {};
  if (agx_flash_transaction(h, jsel, w, 3, e, m, 5, r) < 0) return -1;
  for (int i = 0; i < 4; ++i) out[i] = mword(r[i + 1]);
  return 0;
}

// Reads one flash register: the low `bits` of its word.
int read_reg(QUBSTRUCT* h, uint32_t jsel, uint32_t opcode, uint32_t bytes, uint32_t* v) {
  const uint64_t w[] = {0x100002035ull, 0x100000000ull | opcode, 0x200000000ull | bytes};
  const uint64_t e[] = {0x4001, 1};
  // Only the present bit of the data word is checked, because its value is what the caller wants
  // to learn.
  const uint64_t m[] = {kLoose, 1};
  uint64_t r[2] = {};
  if (agx_flash_transaction(h, jsel, w, 3, e, m, 2, r) < 0) return -1;
  *v = mword(r[1]);
  return 0;
}

// Brings both ends to a known point before any flash command. It sends the open/last pair and
// waits for its answer, then sends a command with a known argument and insists on seeing that
// argument come back.
int sync_mailbox(QUBSTRUCT* h, uint32_t jsel) {
  if (agx_sdm_wait_command_space(h, jsel, 2, kPolls) < 0) return -1;
  agx_dr34_write(h, jsel, hw::kSdmSyncOpen);
  agx_dr34_write(h, jsel, hw::kSdmSyncLast);
  if (agx_sdm_wait_response(h, jsel, 3, kLoose, kPolls) < 0) return -1;
  if (agx_sdm_wait_command_space(h, jsel, 2, kPolls) < 0) return -1;
  agx_dr34_write(h, jsel, 0x1F0001001ull);
  agx_dr34_write(h, jsel, 0x200000000ull | kEchoWord);
  agx_ir(h, jsel, kIrResponse);
  bool header = false;
  for (int i = 0; i < kPolls; ++i) {
    const uint64_t r = agx_dr34(h, jsel, 0);
    // Words before the expected header are passed over, which drains answers left from earlier
    // traffic. After the header, the payload must equal kEchoWord shifted up by 2 with bit 0 set;
    // other words are skipped until the polls run out.
    if (!header) header = ((r ^ 0x3C0004001ull) & kLoose) == 0;
    else if (((r ^ ((uint64_t(kEchoWord) << 2) | 1)) & 0x3FFFFFFFDull) == 0) return 0;
    udelay(20000);
  }
  return -1;
}

// The detection of step 6 between the open and the close; 0 or -1 (the
// caller closes).
int detect(QUBSTRUCT* h, uint32_t jsel, uint32_t* id1, uint32_t* id2) {
  if (select_chip(h, jsel) < 0) {
    std::printf("Flash chip select failed\n");
    return -1;
  }
  if (agx_flash_read_ident(h, jsel, 0, id1) < 0) {
    std::printf("Flash ID1 read failed\n");
    return -1;
  }
  if (agx_flash_read_ident(h, jsel, 1, id2) < 0) {
    std::printf("Flash ID2 read failed\n");
    return -1;
  }
  std::printf("Flash ID1 = 0x%08X\n", *id1);
  std::printf("Flash ID2 = 0x%08X\n", *id2);
  {
    const uint64_t w[] = {kInfo};
    // One header and eight data words. Only the framing is checked, with the end mark required on
    // the ninth word; the geometry values are neither kept nor compared.
    uint64_t e[9], m[9];
    for (int i = 0; i < 9; ++i) {
      e[i] = i == 8 ? 3 : 1;
      m[i] = 3;
    }
    if (agx_flash_transaction(h, jsel, w, 1, e, m, 9, nullptr) < 0) {
      std::printf("FLASH_GET_INFO (0x74) failed\n");
      std::printf("Flash geometry query failed\n");
      return -1;
    }
  }
  uint32_t nvcr = 0, vcr = 0;
  if (read_reg(h, jsel, 0xB5, 2, &nvcr) < 0) {
    std::printf("Flash NVCR read failed\n");
    return -1;
  }
  nvcr &= 0xFFFF;
  std::printf("Flash NVCR = 0x%04X\n", nvcr);
  if (read_reg(h, jsel, 0x85, 1, &vcr) < 0) {
    std::printf("Flash VCR read failed\n");
    return -1;
  }
  vcr &= 0xFF;
  std::printf("Flash VCR = 0x%02X\n", vcr);
  // A different configuration is only reported and the update goes on; a failed register read does
  // end detection.
  if (nvcr != 0xFFEF || vcr != 0xFB) std::printf("Flash configuration differs from JAM expected values\n");
  // A trial of the read path: the four words are dropped, only success counts.
  uint32_t w4[4];
  if (read4(h, jsel, 0, w4) < 0) {
    std::printf("QSPI_READ failed at byte offset 0x%08X\n", 0u);
    std::printf("Initial flash memory read failed\n");
    return -1;
  }
  return 0;
}

// The sector plan.
struct Plan {
  // One entry per 4 KiB sector: 0 matches already, 1 erase only, 2 program only, 3 erase then
  // program.
  std::vector<uint8_t> cls = std::vector<uint8_t>(kSectors, 0);
  // Set only at the first sector of a region that gets a single 64 KiB erase, so look it up by the
  // region's base and not by the sector at hand.
  std::vector<uint8_t> group = std::vector<uint8_t>(kSectors, 0);
  // n.erase counts classes 1 and 3, n.program classes 2 and 3, and n.changed every nonzero class.
  // A sector of class 3 is therefore in both of the first two.
  agx_flash_plan_counts n{};
  unsigned groups = 0;
};

// Group-erase flags: body regions whose 16 sectors all need erasing.
unsigned mark_groups(Plan& p) {
  // Starting from zero lets the function run repeatedly on one plan, as check_plan() and apply()
  // do, with the same result.
  std::fill(p.group.begin(), p.group.end(), 0);
  unsigned groups = 0;
  for (unsigned r = 0; r < kRegions; ++r) {
    const uint32_t base = r * kRegion;
    // Regions below kBody are left out, so the boot copies are erased 4 KiB at a time and their
    // unchanged sectors stay untouched.
    if (base < kBody || base > 0xFF0000) continue;
    bool all = true;
    // One sector of class 0 or 2 rules the region out. Erasing a class 0 sector would destroy data
    // that already matches, and nothing would write it back.
    for (unsigned s = 0; s < 16 && all; ++s) {
      const uint8_t c = p.cls[r * 16 + s];
      all = c == 1 || c == 3;
    }
    if (all) {
      p.group[r * 16] = 1;
      ++groups;
    }
  }
  return groups;
}

const char* class_name(uint8_t c) { return c == 1 ? "ERASE" : c == 2 ? "WRITE" : "ERASE+WRITE"; }

// Step 9: the read-only comparison; 0 or -1.
int make_plan(QUBSTRUCT* h, uint32_t jsel, const uint8_t* rbf, uint32_t length, uint32_t end, Plan& p) {
  std::printf("FLASH PLAN: read-only comparison of 16 MiB against incoming RBF, image ends 0x%08X\n", end);
  uint8_t erased[64];
  agx_flash_erased_digest(erased);
  unsigned listed = 0;
  for (unsigned r = 0; r < kRegions; ++r) {
    const uint32_t base = r * kRegion;
    uint8_t host[64], dev[64];
    // Hashing whole regions first saves commands: a matching region costs one device hash, a
    // differing one costs 17 (itself and its 16 sectors).
    if (agx_flash_target_hash(rbf, length, base, kRegion, host, nullptr) < 0 ||
        agx_flash_sha512_mailbox(h, jsel, base, kRegion, dev) < 0) {
      std::printf("FLASH PLAN: hash operation failed at 0x%08X\n", base);
      return -1;
    }
    if (std::memcmp(host, dev, 64) == 0) continue;
    p.n.regions++;
    for (unsigned s = 0; s < 16; ++s) {
      const uint32_t a = base + s * kSector;
      int blank = 0;
      if (agx_flash_target_hash(rbf, length, a, kSector, host, &blank) < 0 ||
          agx_flash_sha512_mailbox(h, jsel, a, kSector, dev) < 0) {
        std::printf("FLASH PLAN: 4 KiB hash failed at 0x%08X\n", a);
        return -1;
      }
      if (std::memcmp(host, dev, 64) == 0) continue;
      // The device's data is not read back; a digest equal to that of 4096 bytes of FF shows that
      // the sector is erased.
      const bool flash_blank = std::memcmp(dev, erased, 64) == 0;
      // The default is erase and program, kept when both the image and the flash hold data but
      // differ.
      uint8_t c = 3;
      // If both sides were blank their digests would be equal and the sector skipped above, so
      // reaching this means that a hash result cannot be relied on.
      if (blank && flash_blank) {
        std::printf("FLASH PLAN: inconsistent erased comparison at 0x%08X\n", a);
        return -1;
      }
      if (blank) {
        c = 1;
        p.n.erase++;
      } else if (flash_blank) {
        // The sector is already FF, so it can be programmed without an erase. apply_sector()
        // checks again that it is still blank before writing.
        c = 2;
        p.n.program++;
        p.n.program_no_erase++;
      } else {
        p.n.erase++;
        p.n.program++;
      }
      p.n.changed++;
      p.cls[a / kSector] = c;
      if (listed < kListed) {
        ++listed;
        std::printf("FLASH PLAN: 0x%08X %-13s%s\n", a, class_name(c), a < kBody ? " [boot copies]" : "");
      }
    }
    // One progress line for each 32 regions, or 2 MiB.
    if (r % 32 == 31) std::printf("FLASH PLAN: scanned through 0x%08X\n", base + kRegion - 1);
  }
  if (p.n.changed > kListed)
    std::printf("FLASH PLAN: %u additional changed sectors omitted from listing\n", p.n.changed - kListed);
  std::printf(
      "FLASH PLAN: %u/%u changed 64 KiB regions; %u changed 4 KiB sectors; erase=%u program=%u "
      "(program-without-erase=%u)\n",
      p.n.regions, kRegions, p.n.changed, p.n.erase, p.n.program, p.n.program_no_erase);
  if (p.n.changed == 0) std::printf("FLASH PLAN: image already matches; nothing to update\n");
  return 0;
}

// Step 10: the group erases and the plan check; 0 or -1.
int check_plan(Plan& p) {
  p.groups = mark_groups(p);
  // Each flagged region adds 16 to n.erase, so a smaller count means that plan and flags disagree.
  // The check also keeps the unsigned subtraction below from wrapping. With 40 erases and 2
  // groups, 8 single-sector erases remain, 10 commands in all.
  if (p.n.erase < 16 * p.groups) {
    std::printf("FLASH V4: erase geometry planning refused\n");
    return -1;
  }
  std::printf("FLASH V4 PLAN: %u eligible 64 KiB erases + %u remaining 4 KiB erases; %u total erase commands\n",
              p.groups, p.n.erase - 16 * p.groups, p.groups + p.n.erase - 16 * p.groups);
  return agx_flash_validate_protected_plan(p.cls.data(), &p.n);
}

// Step 15: the read-only verification of the window; 0 or -1.
int verify_window(QUBSTRUCT* h, uint32_t jsel, const uint8_t* rbf, uint32_t length, uint32_t end) {
  std::printf("FLASH FULL SHA512: read-only verify 0x00000000..0x%08X (%u regions of %u KiB), image ends 0x%08X\n",
              kWindow - 1, kRegions, kRegion / 1024, end);
  // Covers regions that were not written too, and the space past the image end, which must read as
  // FF because agx_flash_target_hash() fills it so.
  for (unsigned r = 0; r < kRegions; ++r) {
    const uint32_t base = r * kRegion;
    uint8_t host[64], dev[64];
    if (agx_flash_target_hash(rbf, length, base, kRegion, host, nullptr) < 0) {
      std::printf("FLASH FULL SHA512: mapping failure at 0x%08X\n", base);
      return -1;
    }
    if (agx_flash_sha512_mailbox(h, jsel, base, kRegion, dev) < 0) {
      std::printf("FLASH FULL SHA512: SDM command failed at 0x%08X (region %u/%u)\n", base, r + 1, kRegions);
      return -1;
    }
    if (std::memcmp(host, dev, 64) != 0) {
      std::printf("FLASH FULL SHA512: MISMATCH at 0x%08X..0x%08X (region %u/%u)\n", base, base + kRegion - 1, r + 1,
                  kRegions);
      char a[129], b[129];
      hex(host, a);
      hex(dev, b);
      std::printf("  host:  %s\n  flash: %s\n", a, b);
      return -1;
    }
    if ((r + 1) % 16 == 0)
      std::printf("FLASH FULL SHA512: PASS %u/%u regions (through 0x%08X)\n", r + 1, kRegions, base + kRegion - 1);
  }
  std::printf("FLASH FULL SHA512: PASS, all %u regions / %u bytes match the input RBF flash layout\n", kRegions,
              kWindow);
  std::printf("FLASH UPDATE: PASS, complete 16 MiB image verified\n");
  return 0;
}

// The link controller's capabilities; 0 or -1 (nothing written).
int check_controller(QUBSTRUCT* h, uint32_t jsel) {
  // Queries go to the link controller through qub_acmd(). Each answer must equal its constant
  // exactly, so a controller that supports only part of the protocol is turned away before the
  // first erase.
  auto ask = [&](int cmd) { return uint32_t(qub_acmd(h, cmd, 0, 0, int32_t(jsel | 0xF))); };
  uint32_t v = ask(22);
  if (v != 0x53444D31u) {
    std::printf(
        "FLASH FAST: controller capability query failed: got 0x%08X expected 0x%08X. No writes. Update QORUIC "
        "firmware first.\n",
        v, 0x53444D31u);
    return -1;
  }
  v = ask(23);
  if (v != 0x53444D32u) {
    std::printf("FLASH V2: capability missing: got 0x%08X expected 0x%08X; no writes\n", v, 0x53444D32u);
    return -1;
  }
  std::printf("FLASH V2: MCU-managed FIFO + 40-clock DR capability verified (0x%08X)\n", v);
  v = ask(25);
  if (v != 0x53444D33u) {
    std::printf("FLASH V3: packed SDM capability missing 0x%08X expected 0x%08X; no writes\n", v, 0x53444D33u);
    return -1;
  }
  std::printf("FLASH V3: packed 34-bit SDM + 128-word frame verified (0x%08X)\n", v);
  v = ask(27);
  if (v != 0x53444D51u) {
    std::printf("FLASH V6.1: capability missing 0x%08X; NO WRITES\n", v);
    return -1;
  }
  std::printf("FLASH V6.1: sticky completion capability 0x%08X verified\n", v);
  // Set only here, after the last query, so a partial match leaves it unchanged.
  agx_flash_bulk_checked = 1;
  std::printf("FLASH FAST: controller bulk SDM capability confirmed (0x%08X)\n", 0x53444D31u);
  return 0;
}

// Streams one program command in packed frames; 0 or -1 (with its line).
int stream_program(QUBSTRUCT* h, uint32_t jsel, const uint64_t* words, int n) {
  agx_v61_frames_in_command = 0;
  std::vector<uint32_t> frame;
  // A sector's 1027 words go out as eight frames of 128 and one of 3, nine frames in total.
  for (int off = 0; off < n; off += 128) {
    const int cnt = std::min(128, n - off);
    double t0 = agx_wall_secs();
    frame.clear();
    // The transfer carries 32-bit values, so the two framing bits of up to 16 words are gathered
    // into one leading flag word: word i uses bits 2i and 2i+1. A full frame is 8 groups of 17
    // values, 136 in all; the final 3-word frame takes 4.
    for (int g = 0; g < cnt; g += 16) {
      const int k = std::min(16, cnt - g);
      uint32_t flags = 0;
      for (int i = 0; i < k; ++i) {
        const uint64_t w = words[off + g + i];
        // Anything above bit 33 would spill into the neighbouring word's flags once shifted.
        if (w >> 34) {
          std::printf("FLASH V3: invalid 34-bit SDM command; no transfer\n");
          return -1;
        }
        flags |= uint32_t(w >> 32) << (2 * i);
      }
      frame.push_back(flags);
      for (int i = 0; i < k; ++i) frame.push_back(uint32_t(words[off + g + i]));
    }
    agx_v5_profile.pack_secs += agx_wall_secs() - t0;
    t0 = agx_wall_secs();
    // The first frame of a command has its own tag and the later ones share another, so the frames
    // must be sent in order and from offset 0.
    const uint32_t tag = off == 0 ? 0x53444D41u : 0x53444D42u;
    const int st = extjtag(h, hw::kUsbBulk, int32_t(tag), int32_t(frame.size()), int32_t(jsel | 0xF),
                           reinterpret_cast<int32_t*>(frame.data()));
    agx_v5_profile.usb_secs += agx_wall_secs() - t0;
    if (st < 0) {
      std::printf("FLASH V3: bulk transfer failed %d after %u SDM words\n", st, unsigned(cnt));
      return -1;
    }
    agx_v5_profile.frames++;
    agx_v5_profile.words += unsigned(cnt);
    agx_flash_bulk_batches++;
    agx_flash_bulk_words += unsigned(cnt);
    agx_v61_frames_in_command++;
  }
  const double t0 = agx_wall_secs();
  // The controller is asked for errors once per command and not after each frame. The status is
  // sticky, so a fault in an early frame still shows here; without this query such a fault would
  // go unnoticed at this point.
  const uint32_t sticky = uint32_t(qub_acmd(h, 28, 0, 0, int32_t(jsel | 0xF)));
  agx_v5_profile.status_secs += agx_wall_secs() - t0;
  agx_v5_profile.status_queries++;
  if (sticky != 0) {
    std::printf("FLASH V6.1: sticky controller error %u after %u frames, STOP\n", sticky, agx_v61_frames_in_command);
    return -1;
  }
  return 0;
}

// Programs one sector and checks it by its digest; 0 or -1.
int program_sector(QUBSTRUCT* h, uint32_t jsel, uint32_t a, const uint8_t* block, const uint8_t* want) {
  // 0xFFF000 is the last sector of the 16 MiB window.
  if (a > 0xFFF000) {
    std::printf("FLASH V6.2: program address outside enabled update range: 0x%08X; refused\n", a);
    return -1;
  }
  double t0 = agx_wall_secs();
  agx_v5_profile.program_calls++;
  // A header, the address, the word count and 1024 data words. The header's length field, 0x402 =
  // 1026, counts everything after the header and must change with the layout.
  std::vector<uint64_t> w(1027);
  w[0] = 0x100402039ull;
  w[1] = 0x100000000ull | a;
  w[2] = 0x100000400ull;
  // Framing 2 on word 1023 ends the command; the words before it carry 1.
  for (uint32_t i = 0; i < 1024; ++i)
    w[3 + i] = (i == 1023 ? 0x200000000ull : 0x100000000ull) | agx_rbf_flash_word_le(block, 4 * i);
  agx_v5_profile.prepare_secs += agx_wall_secs() - t0;
  t0 = agx_wall_secs();
  const int st = stream_program(h, jsel, w.data(), int(w.size()));
  agx_v5_profile.stream_secs += agx_wall_secs() - t0;
  t0 = agx_wall_secs();
  // A failed stream is not followed by a wait, since no complete command was delivered. Otherwise
  // 5000 polls at 1 ms allow about 5 s.
  const int ack = st < 0 ? -1 : agx_flash_wait_ack_long(h, jsel, 5000, "PROGRAM");
  agx_v5_profile.ack_secs += agx_wall_secs() - t0;
  if (ack < 0) {
    std::printf("FLASH UPDATE: PROGRAM FAILED at 0x%08X; STOP\n", a);
    return -1;
  }
  uint8_t dev[64];
  // An acknowledgement alone is not accepted as proof of the contents: the device's digest must
  // equal that of the image block.
  if (agx_flash_sha512_mailbox(h, jsel, a, kSector, dev) < 0 || std::memcmp(dev, want, 64) != 0) {
    std::printf("FLASH UPDATE: PROGRAM SHA FAILED at 0x%08X; STOP\n", a);
    return -1;
  }
  return 0;
}

// An erase of `words` 32-bit words at a; 0 or -1 (the caller prints).
int erase(QUBSTRUCT* h, uint32_t jsel, uint32_t a, uint32_t words, const char* fifo_line, const char* name) {
  // The first string is itself a printf format that takes the address, so a new message must keep
  // exactly one matching conversion.
  if (agx_sdm_wait_command_space(h, jsel, 3, kPolls) < 0) {
    std::printf(fifo_line, a);
    return -1;
  }
  // The size is in 32-bit words here, while the hash command takes bytes: 4 KiB is 0x400 and 64
  // KiB is 0x4000.
  const uint64_t w[] = {0x100002038ull, 0x100000000ull | a, 0x200000000ull | words};
  write_words(h, jsel, w, 3);
  // 1500 polls at 20 ms allow about 30 s.
  return agx_flash_wait_ack_long(h, jsel, 1500, name);
}

// verified counts every finished sector, including those skipped because they matched (rechecked).
// It must reach n.changed by the end.
struct Apply {
  unsigned verified = 0, rechecked = 0, done64 = 0, done4 = 0;
  double begin = 0, erase_secs = 0, program_secs = 0, prewrite_secs = 0;
};

// The lines and limits of the two erases.
struct EraseKind {
  // bytes is the erase size; lowest and highest bound the start address, both inclusive. The
  // refused, fifo, failed and sha strings are printf formats for one address, while name is a
  // plain label.
  uint32_t bytes, lowest, highest;
  const char *refused, *fifo, *name, *failed, *sha;
};
// The lower bound kBody repeats the rule of mark_groups(), so even a wrong group flag cannot start
// a 64 KiB erase over the boot copies.
constexpr EraseKind kGroupErase{kRegion,
                                kBody,
                                0xFF0000,
                                "FLASH V4: refused unsafe 64 KiB erase at 0x%08X\n",
                                "FLASH V4: 64 KiB erase FIFO timeout at 0x%08X\n",
                                "64 KiB ERASE",
                                "FLASH V4: 64 KiB erase FAILED at 0x%08X; STOP\n",
                                "FLASH V4: 64 KiB erase SHA FAILED at 0x%08X; STOP\n"};
constexpr EraseKind kSectorErase{kSector,
                                 0,
                                 0xFFF000,
                                 "FLASH ERASE: address 0x%08X outside enabled update range; refused\n",
                                 "FLASH ERASE: command FIFO timeout at 0x%08X\n",
                                 "4 KiB ERASE",
                                 "FLASH UPDATE: ERASE FAILED at 0x%08X; STOP\n",
                                 "FLASH UPDATE: ERASE SHA FAILED at 0x%08X; STOP\n"};

// An erase checked by its digest afterwards; 0 or -1 (with its lines).
int erase_checked(QUBSTRUCT* h, uint32_t jsel, uint32_t a, const EraseKind& k, const uint8_t* erased, Apply& st) {
  // erase_secs ends before the digest check, so the time of that check appears under "other" in
  // the summary.
  const double t0 = agx_wall_secs();
  int r = -1;
  if (a < k.lowest || a > k.highest) std::printf(k.refused, a);
  else r = erase(h, jsel, a, k.bytes / 4, k.fifo, k.name);
  st.erase_secs += agx_wall_secs() - t0;
  if (r < 0) {
    std::printf(k.failed, a);
    return -1;
  }
  uint8_t dev[64];
  // The reference digest must cover as many bytes as the erase did: erased64 goes with kGroupErase
  // and erased4 with kSectorErase.
  if (agx_flash_sha512_mailbox(h, jsel, a, k.bytes, dev) < 0 || std::memcmp(dev, erased, 64) != 0) {
    std::printf(k.sha, a);
    return -1;
  }
  return 0;
}

// One sector of class other than 0; 0 or -1.
int apply_sector(QUBSTRUCT* h, uint32_t jsel, const uint8_t* rbf, uint32_t length, const Plan& p, uint32_t a,
                 const uint8_t* erased4, const uint8_t* erased64, Apply& st) {
  const unsigned s = a / kSector;
  const uint8_t c = p.cls[s];
  // For a = 0x213000 the region base is 0x210000, so the flag is read at sector 0x210.
  const uint32_t gbase = a & ~(kRegion - 1);
  const bool in_group = p.group[gbase / kSector] != 0;
  uint8_t block[kSector], want[64];
  // Both the block and its digest come from the image alone; want is later the measure for the
  // recheck and for the programmed result.
  const int filled = agx_rbf_make_flash_block(rbf, length, a, block);
  if (filled < 0 || !sha512(block, kSector, want)) {
    std::printf("FLASH UPDATE: source block error at 0x%08X; STOP\n", a);
    return -1;
  }
  // The region is erased when its first sector comes up, before any of its sectors is programmed.
  // This relies on ascending addresses and on all 16 sectors having a nonzero class, which
  // mark_groups() ensures.
  if (in_group && a == gbase) {
    if (erase_checked(h, jsel, a, kGroupErase, erased64, st) < 0) return -1;
    st.done64++;
  }
  uint8_t pre[64];
  if (in_group) {
    // The whole region has just been proved blank by its digest, so the blank digest stands in for
    // a device hash of each sector. The check of the finished group makes up for the hashes left
    // out.
    std::memcpy(pre, erased4, 64);
    agx_v5_profile.prewrite_omitted++;
  } else {
    const double t0 = agx_wall_secs();
    // Outside a group the sector is hashed again, because the plan is older than this step and the
    // flash may already match by now.
    const int r = agx_flash_sha512_mailbox(h, jsel, a, kSector, pre);
    st.prewrite_secs += agx_wall_secs() - t0;
    if (r < 0) {
      std::printf("FLASH UPDATE: pre-write SHA failed at 0x%08X; STOP\n", a);
      return -1;
    }
  }
  const bool matched = std::memcmp(pre, want, 64) == 0;
  // An erase-only sector inside a group also ends up here, because blank is its target. It
  // therefore counts as rechecked although the group erase has just changed it.
  if (matched) {
    st.rechecked++;
  } else {
    if (c == 1 || c == 3) {
      if (in_group) {
        if (std::memcmp(pre, erased4, 64) != 0) {
          std::printf("FLASH V4: expected FF after group erase at 0x%08X; STOP\n", a);
          return -1;
        }
      } else {
        if (erase_checked(h, jsel, a, kSectorErase, erased4, st) < 0) return -1;
        st.done4++;
      }
    } else if (std::memcmp(pre, erased4, 64) != 0) {
      std::printf("FLASH UPDATE: unexpected nonblank sector at 0x%08X; STOP\n", a);
      return -1;
    }
    if (c == 1) {
      // Class 1 means that the image has only FF here; a block with other bytes contradicts the
      // plan, and stopping avoids leaving them unwritten.
      if (filled != 0) {
        std::printf("FLASH UPDATE: internal blank-block inconsistency at 0x%08X; STOP\n", a);
        return -1;
      }
    } else {
      const double t0 = agx_wall_secs();
      const int r = program_sector(h, jsel, a, block, want);
      st.program_secs += agx_wall_secs() - t0;
      if (r < 0) return -1;
    }
  }
  // The sector at offset 0xF000 is the last of the 16 and is visited in every group, so this check
  // runs once per group, after all its programming.
  if (in_group && (a & 0xFFFF) == 0xF000 && agx_flash_v5_verify_finished_group(h, jsel, rbf, length, a) < 0) return -1;
  st.verified++;
  // A line appears at every 32nd sector or at the last one, but not when that sector was skipped
  // as matching.
  if (!matched && (st.verified % 32 == 0 || st.verified == p.n.changed)) {
    const double el = agx_wall_secs() - st.begin;
    // Each sector is 4 KiB: 64 sectors in 8 s give 32 KiB/s, and 192 more sectors then need 768 /
    // 32 = 24 s. The small thresholds avoid dividing by zero.
    const double avg = el > 0.001 ? 4.0 * st.verified / el : 0.0;
    const double eta = avg > 0.001 ? 4.0 * (p.n.changed - st.verified) / avg : 0.0;
    std::printf("FLASH UPDATE: verified %u/%u sectors through 0x%08X; elapsed %.0fs, avg %.1f KiB/s, ETA %.0fs\n",
                st.verified, p.n.changed, a, el, avg, eta);
    std::fflush(stdout);
  }
  return 0;
}

// Steps 12-14: the writes; 0 or -1 (the caller closes).
int apply(QUBSTRUCT* h, uint32_t jsel, const uint8_t* rbf, uint32_t length, Plan& p, double* secs) {
  std::printf("FLASH UPDATE: DESTRUCTIVE MODE; chip may fail to boot if programming is interrupted\n");
  if (check_plan(p) < 0) return -1;
  agx_v5_profile = agx_v5_profile_t{};
  Apply st;
  st.begin = agx_wall_secs();
  // Comes before the first erase, so an unsuitable controller leaves the flash as it was.
  if (check_controller(h, jsel) < 0) return -1;
  p.groups = mark_groups(p);
  if (p.n.erase < 16 * p.groups) {
    std::printf("FLASH V4: unsafe erase geometry; STOP\n");
    return -1;
  }
  uint8_t erased4[64], erased64[64];
  agx_flash_erased_digest(erased4);
  {
    // agx_flash_erased_digest() covers only 4 KiB, so the digest of a blank 64 KiB region is
    // computed separately.
    const std::vector<uint8_t> ff(kRegion, 0xFF);
    sha512(ff.data(), ff.size(), erased64);
  }
  const unsigned rest = p.n.erase - 16 * p.groups;
  std::printf("FLASH V4 ERASE PLAN: %u x 64 KiB and %u x 4 KiB (%u commands, %u sectors covered)\n", p.groups, rest,
              p.groups + rest, p.n.erase);
  std::printf(
      "FLASH UPDATE: programming %u changed 4 KiB sectors; SHA verification of every erase region and "
      "programmed sector\n",
      p.n.changed);
  struct Phase {
    // Both ends are inclusive. The loop's a < to still reaches the last sector, because that
    // sector starts at to - 0xFFF.
    uint32_t from, to;
    const char* suffix;
  };
  // The order limits the harm of an interruption: the copy at address 0 stays untouched until the
  // body and the other copies have been written and checked. Do not reorder the entries.
  static constexpr Phase kPhases[] = {
      {kBody, kWindow - 1, ""}, {kCopy, kBody - 1, ""}, {0, kCopy - 1, " (PRIMARY BOOT COPY LAST)"}};
  for (unsigned ph = 0; ph < 3; ++ph) {
    const Phase& f = kPhases[ph];
    std::printf("FLASH UPDATE: phase %u/3, 0x%08X..0x%08X%s\n", ph + 1, f.from, f.to, f.suffix);
    for (uint32_t a = f.from; a < f.to; a += kSector)
      if (p.cls[a / kSector] != 0 && apply_sector(h, jsel, rbf, length, p, a, erased4, erased64, st) < 0) return -1;
  }
  // Catches a plan whose counts disagree with its classes, or a sector that the phases did not
  // reach.
  if (st.verified != p.n.changed) {
    std::printf("FLASH UPDATE: incomplete %u/%u; STOP\n", st.verified, p.n.changed);
    return -1;
  }
  *secs = agx_wall_secs() - st.begin;
  const agx_v5_profile_t& v = agx_v5_profile;
  std::printf(
      "FLASH UPDATE: sector-level SHA verification passed for %u changed sectors (already matched on "
      "recheck: %u)\n",
      p.n.changed, st.rechecked);
  // Program time includes the digest check after each program. "Other" holds the checks after
  // erases, the finished-group hashes and the remaining overhead.
  std::printf("FLASH TIMING: apply %.2fs; erase %.2fs; program %.2fs; prewrite SHA %.2fs; other %.2fs\n", *secs,
              st.erase_secs, st.program_secs, st.prewrite_secs,
              *secs - st.erase_secs - st.program_secs - st.prewrite_secs);
  std::printf("FLASH V4 ERASES: completed %u x 64 KiB, %u x 4 KiB (planned %u + %u)\n", st.done64, st.done4, p.groups,
              rest);
  std::printf("FLASH TRANSPORT: %lu bulk transfers, %lu SDM data words\n", agx_flash_bulk_batches,
              agx_flash_bulk_words);
  std::printf("FLASH V5 PROFILE: program calls=%lu, prepare=%.3fs, stream=%.3fs, ACK=%.3fs\n", v.program_calls,
              v.prepare_secs, v.stream_secs, v.ack_secs);
  std::printf(
      "FLASH V6.2 TRANSPORT: frames=%lu words=%lu, pack=%.3fs, USB extjtag=%.3fs, status ACMD=%.3fs "
      "(queries=%lu)\n",
      v.frames, v.words, v.pack_secs, v.usb_secs, v.status_secs, v.status_queries);
  // The comparison figure is simply the number of frames, one query per frame, against the single
  // query per command made here.
  std::printf(
      "FLASH V6.2 BENCHMARK: programmed=%lu 4KiB blocks, status queries=%lu (V3 would use %lu at 9 "
      "frames/block)\n",
      v.program_calls, v.status_queries, v.frames);
  std::printf("FLASH V5 SHA: omitted %lu redundant pre-write 4KiB hashes, completed %lu extra full-group hashes\n",
              v.prewrite_omitted, v.extra_group_hashes);
  return 0;
}

} // namespace

extern "C" {

// On success the context owns an OpenSSL digest, released only by agx_sha512_final(). On failure
// c->md is left as it was.
int agx_sha512_init(agx_sha512_ctx* c) {
  if (!c) return -1;
  EVP_MD_CTX* m = EVP_MD_CTX_new();
  if (!m) return -1;
  if (EVP_DigestInit_ex(m, EVP_sha512(), nullptr) != 1) {
    EVP_MD_CTX_free(m);
    return -1;
  }
  c->md = m;
  return 0;
}

int agx_sha512_update(agx_sha512_ctx* c, const void* data, size_t bytes) {
  // Null data is accepted with a length of 0; a context that was not started or is already
  // finished is refused.
  if (!c || !c->md || (!data && bytes)) return -1;
  return EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(c->md), data, bytes) == 1 ? 0 : -1;
}

int agx_sha512_final(agx_sha512_ctx* c, uint8_t digest[64]) {
  if (!c || !c->md) return -1;
  auto* m = static_cast<EVP_MD_CTX*>(c->md);
  unsigned n = 0;
  // A null digest gives -1, but the OpenSSL context is freed either way, so callers can use final
  // to clean up after an error. Clearing md makes a second final or a later update fail instead of
  // touching freed memory.
  const int ok = digest && EVP_DigestFinal_ex(m, digest, &n) == 1 && n == 64;
  EVP_MD_CTX_free(m);
  c->md = nullptr;
  return ok ? 0 : -1;
}

// Sends a command and matches its answer word by word. A response bit counts only where its mask
// bit is 1. Callers give one expected value and one mask per response word; out may be null.
int agx_flash_transaction(QUBSTRUCT* h, uint32_t jsel, const uint64_t* words, int n, const uint64_t* expected,
                          const uint64_t* masks, int nresp, uint64_t* out) {
  if (agx_sdm_wait_command_space(h, jsel, n, kPolls) < 0) {
    std::printf("FLASH: command FIFO timeout\n");
    return -1;
  }
  write_words(h, jsel, words, n);
  agx_ir(h, jsel, kIrResponse);
  int got = 0;
  // Words and empty reads share the one budget of 75. An answer of 9 words thus leaves room for 66
  // empty reads, about 1.3 s.
  for (int reads = 0; reads < kPolls && got < nresp; ++reads) {
    const uint64_t r = agx_dr34(h, jsel, 0);
    // Bit 0 clear means that no word was ready, so the read is repeated for the same position.
    if (!(r & 1)) {
      udelay(20000);
      continue;
    }
    if (((r ^ expected[got]) & masks[got]) != 0) {
      std::printf("FLASH unexpected response: expected=0x%09llX mask=0x%09llX\n", (unsigned long long)expected[got],
                  (unsigned long long)masks[got]);
      return -1;
    }
    // The raw word is stored with its flag bits, and the caller removes them with mword(). After a
    // failure only the entries before the failing one have been filled.
    if (out) out[got] = r;
    ++got;
  }
  if (got < nresp) {
    std::printf("FLASH: transaction failed at response %d/%d\n", got, nresp);
    return -1;
  }
  return 0;
}

int agx_flash_ack(QUBSTRUCT* h, uint32_t jsel, const uint64_t* words, int n, uint64_t expected) {
  // Since kLoose ignores bit 1, the expected value 3 also accepts an answer without the end mark.
  const uint64_t mask = kLoose;
  return agx_flash_transaction(h, jsel, words, n, &expected, &mask, 1, nullptr);
}

int agx_flash_read_ident(QUBSTRUCT* h, uint32_t jsel, int which, uint32_t* id) {
  uint32_t v = 0;
  // The two identification opcodes return different lengths, 4 bytes and 3. The loader compares
  // only the low 24 bits, which both provide.
  if (read_reg(h, jsel, which == 0 ? 0x9F : 0xAF, which == 0 ? 4 : 3, &v) < 0) return -1;
  if (id) *id = v;
  return 0;
}

int agx_flash_sha512_mailbox(QUBSTRUCT* h, uint32_t jsel, uint32_t address, uint32_t bytes, uint8_t* digest) {
  // The sum is taken in 64 bits so that a large address plus length cannot wrap past the 64 MiB
  // limit.
  if (!digest || address % 4 || bytes % 4 || bytes == 0 || uint64_t(address) + bytes > 0x4000000u) return -1;
  if (agx_sdm_wait_command_space(h, jsel, 3, kPolls) < 0) return -1;
  const uint64_t w[] = {0x10000206Eull, 0x100000000ull | address, 0x200000000ull | bytes};
  write_words(h, jsel, w, 3);
  agx_ir(h, jsel, kIrResponse);
  int k = 0;
  // The device needs time to hash, so up to 30000 reads with 1 ms pauses are allowed, about 30 s.
  // The answer has 17 words: a header and 16 words of 4 digest bytes.
  for (int i = 0; i < 30000 && k < 17; ++i) {
    const uint64_t r = agx_dr34(h, jsel, 0);
    if (!(r & 1)) {
      udelay(1000);
      continue;
    }
    if (k == 0) {
      if (((r ^ 0x40001ull) & kLoose) != 0) {
        std::printf("FLASH SHA512: unexpected header 0x%09llX\n", (unsigned long long)r);
        return -1;
      }
    } else {
      // Exact framing is required: words 1 to 15 without the end mark and word 16 with it.
      if ((r & 3) != (k == 16 ? 3u : 1u)) {
        std::printf("FLASH SHA512: invalid response flags at %d: 0x%09llX\n", k, (unsigned long long)r);
        return -1;
      }
      const uint32_t m = mword(r);
      // The low byte comes first, so word k fills digest bytes 4(k-1) to 4(k-1)+3. A failure
      // midway leaves the digest partly written; use it only after a return of 0.
      for (int j = 0; j < 4; ++j) digest[4 * (k - 1) + j] = uint8_t(m >> (8 * j));
    }
    ++k;
  }
  if (k < 17) {
    std::printf("FLASH SHA512: response timeout at %d/17\n", k);
    return -1;
  }
  return 0;
}

// Only waits: the command must already have been sent. The first word present decides the result,
// success if its payload is zero apart from the ignored bit.
int agx_flash_wait_ack_long(QUBSTRUCT* h, uint32_t jsel, int polls, const char* what) {
  agx_ir(h, jsel, kIrResponse);
  // The label also sets the pace: exactly "PROGRAM" polls every 1 ms, other names or null every 20
  // ms. Changing the text changes the timeout.
  const bool program = what && std::strcmp(what, "PROGRAM") == 0;
  for (int i = 0; i < polls; ++i) {
    const uint64_t r = agx_dr34(h, jsel, 0);
    if (r & 1) {
      if (((r ^ 1) & kLoose) != 0) {
        std::printf("FLASH %s: unexpected SDM response 0x%09llX\n", what ? what : "", (unsigned long long)r);
        return -1;
      }
      return 0;
    }
    udelay(program ? 1000 : 20000);
  }
  std::printf("FLASH %s: timed out waiting for ACK\n", what ? what : "");
  return -1;
}

// The end is exclusive. With IDCODE 0x34320DD and a length of 0x261000, the body is 0x200000 bytes
// and the image ends at 0x400000. end may be null when only the length is to be checked.
int agx_rbf_flash_image_end(uint32_t length, uint32_t* end) {
  const int b = boot_size(agx_flash_target_idcode);
  if (!length_ok(length, b)) return -1;
  if (end) *end = kBody + length - uint32_t(b);
  return 0;
}

// Builds what one 4 KiB sector should hold. Returns 1 if the block has a byte other than FF, 0 if
// it is blank and -1 on bad input.
int agx_rbf_make_flash_block(const uint8_t* rbf, uint32_t length, uint32_t address, uint8_t* block) {
  const int b = boot_size(agx_flash_target_idcode);
  if (!rbf || !block || address % kSector || address > 0x3FFFFFF || !length_ok(length, b)) return -1;
  // Bytes that the image does not cover stay FF, the erased state, so gaps and the tail of a
  // partial block compare equal to erased flash.
  std::memset(block, 0xFF, kSector);
  uint64_t from = 0, to = 0; // the RBF bytes mapped into the block
  if (address < kBody) {
    // The remainder makes all four copies read the same RBF bytes: 0x0E0000 and 0x060000 both give
    // offset 0x60000. With a boot size of 0x61000 that sector is full; with 0x60000 the range is
    // empty and the sector is blank.
    const uint32_t off = address % kCopy;
    from = off;
    to = std::min<uint64_t>(uint64_t(off) + kSector, uint32_t(b));
  } else {
    // Address 0x200000 maps to the first byte after the boot part. Past the image end, from is not
    // below to, so nothing is copied.
    from = uint64_t(address) - kBody + uint32_t(b);
    to = std::min<uint64_t>(from + kSector, length);
  }
  if (from < to) std::memcpy(block, rbf + from, size_t(to - from));
  for (uint32_t i = 0; i < kSector; ++i)
    if (block[i] != 0xFF) return 1;
  return 0;
}

uint32_t agx_rbf_flash_word_le(const uint8_t* block, uint32_t offset) {
  // The low byte comes first, as in the digest words. The caller must keep offset + 3 within the
  // block.
  return uint32_t(block[offset]) | uint32_t(block[offset + 1]) << 8 | uint32_t(block[offset + 2]) << 16 |
         uint32_t(block[offset + 3]) << 24;
}

int agx_flash_target_hash(const uint8_t* rbf, uint32_t length, uint32_t address, uint32_t bytes, uint8_t* digest,
                          int* blank) {
  // Whole sectors inside the 16 MiB window only, a tighter limit than the 64 MiB of the block
  // function.
  if (!digest || address % kSector || bytes % kSector || bytes == 0 || uint64_t(address) + bytes > kWindow) return -1;
  agx_sha512_ctx c{};
  if (agx_sha512_init(&c) < 0) return -1;
  uint8_t block[kSector];
  bool all_blank = true;
  for (uint32_t a = address; a < address + bytes; a += kSector) {
    const int r = agx_rbf_make_flash_block(rbf, length, a, block);
    if (r < 0 || agx_sha512_update(&c, block, kSector) < 0) {
      uint8_t scrap[64];
      // The result is thrown away; the call is there to free the hash context.
      agx_sha512_final(&c, scrap);
      return -1;
    }
    if (r) all_blank = false;
  }
  if (agx_sha512_final(&c, digest) < 0) return -1;
  // Written only on success; it is 1 when every sector of the range is blank in the image.
  if (blank) *blank = all_blank ? 1 : 0;
  return 0;
}

void agx_flash_erased_digest(uint8_t digest[64]) {
  uint8_t ff[kSector];
  std::memset(ff, 0xFF, sizeof ff);
  sha512(ff, sizeof ff, digest);
}

// Refuses only on missing input or too many changed sectors. Differences in the boot copies are
// counted and announced but do not stop the update. plan must have at least 512 entries, the
// sectors below kBody.
int agx_flash_validate_protected_plan(const uint8_t* plan, const agx_flash_plan_counts* counts) {
  if (!plan || !counts) return -1;
  if (counts->changed > kChangedLimit) {
    std::printf("FLASH UPDATE: REFUSED: %u changed sectors exceeds limit %u\n", counts->changed, kChangedLimit);
    return -1;
  }
  unsigned boot = 0;
  for (unsigned s = 0; s < kBody / kSector; ++s)
    if (plan[s] != 0) ++boot;
  if (boot) {
    std::printf("FLASH UPDATE: boot prefix differs in %u sectors; boot writes ENABLED\n", boot);
    std::printf("FLASH UPDATE: order is body first, redundant boot copies next, primary boot copy last\n");
  } else {
    std::printf("FLASH UPDATE: boot prefix already matches; no boot-copy writes required\n");
  }
  std::printf("FLASH UPDATE: enabled update range 0x00000000..0x00FFFFFF; changed sectors=%u\n", counts->changed);
  return 0;
}

int agx_flash_v5_verify_finished_group(QUBSTRUCT* h, uint32_t jsel, const uint8_t* rbf, uint32_t length,
                                       uint32_t address) {
  // Any address inside the region works; the caller passes that of the last sector.
  const uint32_t base = address & ~(kRegion - 1);
  uint8_t host[64], dev[64];
  if (agx_flash_target_hash(rbf, length, base, kRegion, host, nullptr) < 0 ||
      agx_flash_sha512_mailbox(h, jsel, base, kRegion, dev) < 0 || std::memcmp(host, dev, 64) != 0) {
    std::printf("FLASH V5: group-final SHA FAILED at 0x%08X; STOP\n", base);
    return -1;
  }
  agx_v5_profile.extra_group_hashes++;
  return 0;
}

int qub_loadagilex_flash(QUBSTRUCT* h, int port, void* image, int bytes, int flags) {
  (void)flags;
  const double t_begin = agx_wall_secs();
  if (!h || !image || bytes < 1) {
    std::printf("FLASH: invalid RBF input or unsupported length %d\n", bytes);
    return -1;
  }
  const auto* rbf = static_cast<const uint8_t*>(image);
  const uint32_t length = uint32_t(bytes);
  // Cleared first so that a failed identification cannot leave the mapping of an earlier device in
  // force.
  agx_flash_target_idcode = 0;
  const uint32_t jsel = getJTAGsel(h, port < 1 ? 1 : port);
  // The mask drops the top four bits, the version field of a JTAG IDCODE, so every silicon
  // revision matches the table.
  const uint32_t id = agilex_getuuid(h, jsel) & 0xFFFFFFF;
  if (boot_size(id) < 0) {
    std::printf("FLASH: Unexpected Agilex IDCODE 0x%08X\n", id);
    return -1;
  }
  agx_flash_target_idcode = id;
  uint32_t end = 0;
  if (agx_rbf_flash_image_end(length, &end) < 0) {
    std::printf("FLASH: invalid RBF input or unsupported length %d for IDCODE 0x%08X\n", bytes, id);
    return -1;
  }
  // The length check alone allows images up to 64 MiB, but planning and verification cover just 16
  // MiB.
  if (end > kWindow) {
    std::printf("FLASH BASELINE: image exceeds the supported 16 MiB configuration layout; no writes\n");
    return -1;
  }
  {
    uint8_t d[64];
    char x[129] = "";
    if (sha512(rbf, length, d)) hex(d, x);
    std::printf("FLASH BASELINE INPUT: unwrapped RBF bytes=%u SHA512=%s\n", length, x);
  }
  std::printf("FLASH MAP: %s mapping selected for IDCODE 0x%08X; mapped image ends at 0x%08X\n",
              id == 0x34320DD ? "QUB9P Quartus JIC" : "QUB9", id, end);
  std::printf("FLASH BASELINE: GENERIC FULL-MAP UPDATE (%u RBF bytes); no per-image SHA approval required\n", length);
  // Must succeed before the first flash command, because the exchanges that follow match answers
  // strictly in order.
  if (sync_mailbox(h, jsel) < 0) {
    std::printf("FLASH: SDM synchronization failed\n");
    return -1;
  }
  std::printf("SYNC2 completed successfully\n");

  // Detection.
  if (open_flash(h, jsel) < 0) {
    std::printf("Flash interface open failed\n");
    std::printf("FLASH: detection failed\n");
    return -1;
  }
  // Detection has an open and close of its own, and the identifiers are judged only after that
  // close, so the refusal below has nothing to release.
  uint32_t id1 = 0, id2 = 0;
  if (detect(h, jsel, &id1, &id2) < 0) {
    if (close_flash(h, jsel) < 0) std::printf("Flash interface close failed\n");
    std::printf("FLASH: detection failed\n");
    return -1;
  }
  if (close_flash(h, jsel) < 0) {
    std::printf("Flash interface close failed\n");
    std::printf("FLASH: detection failed\n");
    return -1;
  }
  // Either identifier is enough; the flash is refused only when both differ.
  if ((id1 & 0xFFFFFF) != 0x20BB20 && (id2 & 0xFFFFFF) != 0x20BB20) {
    std::printf("FLASH: unsupported flash ID1=0x%08X ID2=0x%08X\n", id1, id2);
    return -1;
  }

  // From the reopen on, every exit closes the interface.
  if (open_flash(h, jsel) < 0) return -1;
  // Reports a failed close but returns -1 regardless, so the first error decides the outcome.
  auto fail = [&]() {
    if (close_flash(h, jsel) < 0) std::printf("FLASH: close failed\n");
    return -1;
  };
  if (select_chip(h, jsel) < 0) return fail();

  std::printf("FLASH RBF: input=%u bytes, populated image ends at 0x%08X\n", length, end);
  {
    // Seven addresses with four words each give the 28 samples: the boot copies, the sector at
    // 0x060000, the start of the body and the image's last sector. Mismatches are only counted,
    // while a failed read ends the update.
    const uint32_t at[] = {0x000000, 0x060000, 0x080000, 0x100000, 0x180000, kBody, (end - 1) & ~(kSector - 1)};
    int match = 0;
    uint8_t block[kSector];
    for (uint32_t a : at) {
      uint32_t w[4];
      if (read4(h, jsel, a, w) < 0) {
        std::printf("QSPI_READ failed at byte offset 0x%08X\n", a);
        return fail();
      }
      if (agx_rbf_make_flash_block(rbf, length, a, block) < 0) return fail();
      for (uint32_t i = 0; i < 4; ++i)
        if (w[i] == agx_rbf_flash_word_le(block, 4 * i)) ++match;
    }
    std::printf("FLASH RBF: %d/%u sampled words match existing flash\n", match, 28u);
  }

  const double t_plan = agx_wall_secs();
  Plan plan;
  if (make_plan(h, jsel, rbf, length, end, plan) < 0 || check_plan(plan) < 0) return fail();
  const double plan_secs = agx_wall_secs() - t_plan;

  double apply_secs = 0;
  // With nothing changed, the writes and the controller check are skipped, but the full
  // verification below still runs.
  if (plan.n.changed > 0 && apply(h, jsel, rbf, length, plan, &apply_secs) < 0) return fail();

  const double t_final = agx_wall_secs();
  if (verify_window(h, jsel, rbf, length, end) < 0) return fail();
  const double final_secs = agx_wall_secs() - t_final;
  // Closes directly and not through fail(), which would send a second close after a failed one.
  if (close_flash(h, jsel) < 0) {
    std::printf("FLASH: close failed\n");
    return -1;
  }
  const double total = agx_wall_secs() - t_begin;
  std::printf("FLASH BASELINE PHASES: total %.2fs; plan %.2fs; apply %.2fs; final SHA %.2fs; setup/cleanup %.2fs\n",
              total, plan_secs, apply_secs, final_secs, total - plan_secs - apply_secs - final_secs);
  return 0;
}

} // extern "C"
