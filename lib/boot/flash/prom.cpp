// The boot storage of the older card families: a Platform Flash PROM on a
// card JTAG chain, or the SPI flash behind an FPGA. Load with read-back
// and compare, unload, and the two user areas (the user segment at the top
// of the device, the user record scattered over the stored bitstream).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "boot/flash/flash.h"
#include "boot/flash/spi.h"
#include "device/handle.h"
#include "hw/modfacts.h"
#include "os/clock.h"

namespace qor::boot::flash {
namespace {

// One row of the device table. A nonzero required is the exact image size a load outside the two
// user areas must have, read_size is what an unload with a count of -1 asks for, and start is
// where plain loads and unloads begin.
struct Device {
  uint32_t idcode;
  int family;
  uint32_t capacity;
  uint32_t required; // 0: any size
  uint32_t read_size;
  uint32_t start;
};

constexpr Device kDevices[] = {
    {0x5044093, 1, 0x20000, 0, 0x20000, 0},
    {0x5058093, 2, 0x200000, 0, 0x200000, 0},
    {0x5059093, 4, 0x400000, 0x400000, 0x400000, 0},
    {0x3651093, 7, 0x1000000, 0xAE9D70, 0xAE9D70, 0},
    {0x3822093, 8, 0x1000000, 0xF43EB0, 0xF43EB0, 0},
    {0x2E250DD, 8, 0x2000000, 0x2000000, 0x2000000, 0},
    {0x4A52093, 8, 0x2000000, 0x1B5F000, 0x1B5F000, 0},
    {0xAAAAAAA, 8, 0x8000000, 0, 0x8000000, 0x1002000},
};

constexpr int kIrIdcode = 0x3FC9;
// Both area sizes double as selectors: qub_loadflash and qub_unloadflash recognise an area by its
// byte count alone. The record area ends at 0x238C00, so a 0x200000-byte device cannot hold it.
constexpr uint32_t kUserSegment = 0x10000, kRecordArea = 0x2C00, kRecordAreaStart = 0x236000;
// A record is 64 pieces of 32 bytes, one per frame. The last frame starts at 800 + 63 * 164 =
// 11132 and mem2prom touches it up to byte 38, so the highest byte changed is 11170, inside the
// 0x2C00 (11264) bytes of the area.
constexpr int kRecordBytes = 2048, kRecordAt = 800, kFrameBytes = 164;
constexpr uint32_t kEraseDone = 0xF00567FFu;
constexpr int kMaxListed = 23;
constexpr uint32_t kSeriesPromMax = 0x400000; // a series card's PROM holds no more

bool progress(const QUBSTRUCT* p) { return (p->verbose & QUBV_PROGRESS) != 0; }
void dot(const QUBSTRUCT* p) {
  if (progress(p)) std::fputc('.', stderr);
}

// The value goes out from a local copy, so whatever a shift brings back is dropped; callers that
// need the data call qub_jtag themselves. With no bits the data pointer is null.
int jtag(QUBSTRUCT* p, int port, int ir, int bits = 0, uint32_t value = 0, int delay = 0) {
  int32_t w = int32_t(value);
  return qub_jtag(p, port, ir, bits ? &w : nullptr, bits, delay);
}

// The top four bits, the version field of a JTAG IDCODE, are masked off so that table rows match
// any device version. If the shift leaves id untouched, the resulting 0 matches no row.
uint32_t read_idcode(QUBSTRUCT* p, int port) {
  int32_t id = 0;
  qub_jtag(p, port, kIrIdcode, &id, -32, 0);
  return uint32_t(id) & 0x0FFFFFFFu;
}

const Device* find_device(uint32_t id) {
  for (const Device& d : kDevices)
    if (d.idcode == id) return &d;
  return nullptr;
}

bool spi_family(const Device& d) { return d.family >= 7; }
// Load and read-back must take the same decision here, or the compare in qub_loadflash would set
// reordered words against unreordered ones.
bool keep_order(const QUBSTRUCT* p, const Device& d) { return d.family == 8 && p->revision == 10; }
bool diode_site2(const QUBSTRUCT* p) { return hw::module_is_diode(p->mtype[1]); }

// Words of an image, padded with all ones to whole words of `round` bytes.
std::vector<uint32_t> padded(const void* image, uint32_t bytes, uint32_t round) {
  // Rounds up to a multiple of round: 100 bytes with a round of 32 give 128 bytes, or 32 words.
  // Zero bytes still give one word of ones, so the vector is never empty.
  const uint32_t total = (bytes + round - 1) / round * round;
  std::vector<uint32_t> w(std::max<uint32_t>(total, 4) / 4, 0xFFFFFFFFu);
  if (bytes) std::memcpy(w.data(), image, bytes);
  return w;
}

bool check_idcode_after(QUBSTRUCT* p, int port, const char* what) {
  clock().sleep_us(1000);
  // Clearing bit 12 folds 0x5059093 onto 0x5058093, so two comparisons cover all three Platform
  // Flash rows. Both callers ignore the result; a mismatch only prints the message.
  const uint32_t id = read_idcode(p, port) & ~0x1000u;
  if (id != 0x5044093 && id != 0x5058093) {
    std::printf("Bad PF IDCODE=%08x after %s \n", id, what);
    return false;
  }
  return true;
}

// Reads bytes of a Platform Flash from start into out (file order).
void unload_prom(QUBSTRUCT* p, int port, const Device& d, uint32_t start, uint8_t* out, uint32_t bytes) {
  const uint32_t block = d.family == 1 ? 512 : 1024;
  qub_lock(p, 3);
  if (progress(p)) std::fprintf(stderr, "Reading PF - %d bytes ", int(bytes));
  jtag(p, port, 0x00);
  jtag(p, port, 0xE8, 8, 3);
  std::vector<uint32_t> words(block / 4, 0);
  std::vector<uint32_t> all((bytes + 3) / 4 + 1, 0);
  for (uint32_t off = 0; off < bytes; off += block) {
    const uint32_t a = start + off;
    // Family 1 takes a 16-bit address in units of 8 bytes: the user segment at 0x10000 is sent as
    // 0x2000. The other families take the byte address in 24 bits.
    if (d.family == 1) jtag(p, port, 0xEB, 16, a >> 3);
    else jtag(p, port, 0xEB, 24, a);
    std::fill(words.begin(), words.end(), 0);
    qub_jtag(p, port, 0xEF, reinterpret_cast<int32_t*>(words.data()), -int(block * 8), 15);
    // A last block is cut to what was asked.
    std::memcpy(reinterpret_cast<uint8_t*>(all.data()) + off, words.data(), std::min(block, bytes - off));
    if (off % 0x4000 == 0) dot(p);
  }
  jtag(p, port, 0xE3, 8, 0);
  jtag(p, port, 0xF0, 0, 0, 50);
  check_idcode_after(p, port, "unload");
  if (progress(p)) std::fprintf(stderr, " done\n");
  qub_lock(p, 4);
  // Reordering happens once over the whole collected buffer, after the JTAG sequence, and only the
  // requested bytes are then copied, so out is never written past its length.
  prepBitStream(all.data(), int(all.size() * 4));
  if (bytes) std::memcpy(out, all.data(), bytes);
}

// identify fills port and dev but leaves start alone; the caller sets it from the row or the
// chosen area before unload_from, which dereferences dev without a check.
struct Target {
  int port = 0;
  const Device* dev = nullptr;
  uint32_t start = 0;
};

// The device on the port, by its IDCODE (given back); t.dev stays null for
// an IDCODE outside the table.
uint32_t identify(QUBSTRUCT* p, int port, Target& t) {
  t.port = port;
  const uint32_t id = read_idcode(p, port);
  qub_acmd(p, 20, 0, 0, 0);
  t.dev = find_device(id);
  return id;
}

// Reads bytes from the identified device into out (file order); the count
// read.
int unload_from(QUBSTRUCT* p, const Target& t, uint8_t* out, uint32_t bytes) {
  const Device& d = *t.dev;
  if (!spi_family(d)) {
    unload_prom(p, t.port, d, t.start, out, bytes);
    return int(bytes);
  }
  std::vector<uint32_t> w((bytes + 3) / 4 + 1, 0xFFFFFFFFu);
  // The SPI path goes by p->flashport, not t.port. It returns 0 when the flash is not recognised,
  // and then out stays untouched.
  const int n = qub_unloadflash_spi(p, w.data(), int(t.start), int(bytes));
  if (!keep_order(p, d)) prepBitStream(w.data(), int(w.size() * 4));
  if (n > 0) std::memcpy(out, w.data(), size_t(n));
  return n;
}

// Programs a Platform Flash; the card's value of the closing card command 0
// and the host transfer CRC.
void load_prom(QUBSTRUCT* p, int port, const Device& d, uint32_t start, const void* image, uint32_t bytes,
               uint32_t& card, uint32_t& crc) {
  const bool v = progress(p);
  const int fam = d.family;
  const uint32_t block = fam == 1 ? 256 : 32;
  std::vector<uint32_t> w = padded(image, bytes, block);
  // w is a private copy, so the caller's image stays in file order for the later compare.
  prepBitStream(w.data(), int(w.size() * 4));
  qub_lock(p, 3);
  // Only a load at address 0 erases. Loads of the user segment or the record area start higher and
  // must leave the stored bitstream around them intact.
  if (start == 0) {
    if (v) std::fprintf(stderr, "Erasing PF ");
    jtag(p, port, 0x00);
    if (fam == 1) {
      jtag(p, port, 0xE8, 8, 0x34);
      jtag(p, port, 0xEB, 16, 1);
      jtag(p, port, 0xEC);
    } else {
      const uint32_t a = fam == 2 ? 3 : 0xD0, b = fam == 2 ? 3 : 0x3F;
      jtag(p, port, 0xE8, 8, a);
      jtag(p, port, 0xAA55, 24, b);
      jtag(p, port, 0xEC, 24, b);
    }
    // One poll a second, up to 64 for family 4 and 24 for the others. Running out of polls does
    // not end the load; the final compare in qub_loadflash shows the outcome.
    const int steps = fam == 4 ? 64 : 24;
    for (int i = 0; i < steps; ++i) {
      clock().sleep_us(1'000'000);
      if (v) std::fputc('.', stderr);
      if (uint32_t(jtag(p, port, 0xFE)) == kEraseDone) break;
    }
    if (v) std::fprintf(stderr, " done\n");
  }
  if (v) std::fprintf(stderr, "Loading PF - %d bytes ", int(bytes));
  const int pdelay = qub_getintflagdef(p, "PDELAY", fam == 1 ? 2000 : fam == 2 ? 400 : 300);
  // The result is dropped here; the same command after the program loop delivers the card value.
  qub_acmd(p, 0, 0, 0, 0);
  if (fam == 1) {
    jtag(p, port, 0xF0, 0, 0, 50);
    jtag(p, port, 0xE8, 8, 0x34, 100);
  } else if (fam == 2) {
    jtag(p, port, 0xE8, 8, 3);
    jtag(p, port, 0x04, 16, 0);
    jtag(p, port, 0xF7, 16, 0);
    jtag(p, port, 0xF2, 32, 0xFFFFFFE4u);
    jtag(p, port, 0xEA, 0, 0, 120);
  } else {
    jtag(p, port, 0xF0, 0, 0, 50);
    jtag(p, port, 0xE8, 8, 0xD0);
    jtag(p, port, 0xE8, 8, 3);
    jtag(p, port, 0xF2, 32, 0xFFFFFFECu);
    jtag(p, port, 0xEA, 0, 0, 120);
    jtag(p, port, 0xE8, 8, 0xD0);
  }
  const uint32_t nw = block / 4;
  std::vector<uint32_t> back(nw);
  // The loop counts image bytes, yet each shift sends a full block. That stays in bounds because
  // padded rounded the buffer up: 100 bytes in blocks of 32 make four passes, the last one using
  // words 24 to 31.
  for (uint32_t off = 0; off < bytes; off += block) {
    uint32_t* blk = w.data() + off / 4;
    const uint32_t a = start + off;
    for (int attempt = 0; attempt < 3; ++attempt) {
      // The CRC runs over every shift sent, repeats included, so a retried block counts more than
      // once.
      crc = CRC32words(crc, blk, nw);
      qub_jtag(p, port, 0xED, reinterpret_cast<int32_t*>(blk), int(block * 8), 0);
      if (fam == 1) {
        jtag(p, port, 0xEB, 16, a >> 3);
        jtag(p, port, 0xEA, 0, 0, pdelay);
        jtag(p, port, 0xEB, 16, a >> 3);
      } else {
        jtag(p, port, 0xEB, 24, a);
        jtag(p, port, 0xEA, 0, 0, pdelay);
        if (fam == 4) jtag(p, port, 0xEB, 24, a);
      }
      // Family 2 gets a single attempt without a block read-back, so its errors show up only in
      // the compare of qub_loadflash.
      if (fam == 2) break;
      std::fill(back.begin(), back.end(), 0);
      qub_jtag(p, port, 0xEF, reinterpret_cast<int32_t*>(back.data()), -int(block * 8), 15);
      // Both sides are still in device bit order here, so no reordering is needed. After a third
      // mismatch the load prints R and moves on to the next block.
      if (std::equal(back.begin(), back.end(), blk)) break;
      if (v) std::fputc(attempt < 2 ? 'r' : 'R', stderr);
    }
    if (off % 0x4000 == 0) dot(p);
  }
  card = uint32_t(qub_acmd(p, 0, 0, 0, 0));
  if (fam == 1) {
    jtag(p, port, 0xEB, 16, 1);
    jtag(p, port, 0x0A);
    jtag(p, port, 0xF0, 0, 0, 50);
  } else if (fam == 2) {
    jtag(p, port, 0xE3, -8);
    jtag(p, port, 0x0E, 16, 0xFFFC);
    jtag(p, port, 0xEA, 0, 0, 60);
    jtag(p, port, 0x0C, 16, 0xFFFF);
    jtag(p, port, 0xEA, 0, 0, 60);
    jtag(p, port, 0x09, 8, 0xCC);
    jtag(p, port, 0xEA, 0, 0, 60);
    jtag(p, port, 0xF0, 0, 0, 50);
  } else {
    jtag(p, port, 0xE8, 8, 3);
    jtag(p, port, 0x0E, 16, 0xFFFC);
    jtag(p, port, 0xEA, 0, 0, 60);
    jtag(p, port, 0xE8, 8, 3);
    jtag(p, port, 0xE8, 8, 3);
    jtag(p, port, 0x0C, 16, 0xFFFF);
    jtag(p, port, 0xEA, 0, 0, 60);
    jtag(p, port, 0xF0, 0, 0, 50);
    jtag(p, port, 0xE8, 8, 3);
    jtag(p, port, 0x09, 8, 0xC0);
    jtag(p, port, 0xEA, 0, 0, 60);
  }
  check_idcode_after(p, port, "load");
  if (v) std::fprintf(stderr, " done\n");
  qub_lock(p, 4);
  if (fam == 1) clock().sleep_us(1'000'000);
}

// The port of a load or unload; -1 (with the message) when the card has no
// boot storage of this kind.
int choose_port(QUBSTRUCT* p, uint32_t bytes, bool load) {
  const bool gen = p->fgen != 0;
  int port;
  if (p->isY5) {
    // The whole "or" is the condition of the choice. Without fgen, a load of 0x400000 bytes still
    // goes to port 4, one byte more goes to flashport, and an unload uses port 4 whatever its
    // size.
    port = gen || (load && bytes > kSeriesPromMax) ? p->flashport : 4;
  } else if (gen) {
    port = p->flashport;
  } else {
    std::printf(load ? "Flash only exists on QUB-5 or later series cards. Load aborted\n"
                     : "Flash only exists on QUB5+ series cards. Unload aborted\n");
    return -1;
  }
  // Ports 11 to 14 map to pmtype[0] to pmtype[3]. The range test must come first, since port 15
  // would index pmtype[4].
  if (load && port > 10 && gen && (port - 11 >= 4 || p->pmtype[port - 11] == 0)) {
    std::printf("No PM defined for port=%d\n", port);
    return -1;
  }
  // This override comes last and beats the choices above. A whole-device unload passes 0 bytes and
  // is therefore sent to port 2 as well.
  if (diode_site2(p) && bytes <= 0x20000) port = 2;
  return port;
}

} // namespace
} // namespace qor::boot::flash

using namespace qor::boot::flash;

extern "C" {

int mem2prom(const void* record32, void* frame) {
  static const int kP[16] = {15, 13, 11, 9, 1, 3, 5, 7, 6, 4, 2, 0, 8, 10, 12, 14};
  static const int kRun[4] = {0, 2, 5, 7};
  const auto* src = static_cast<const uint8_t*>(record32);
  auto* dst = static_cast<uint8_t*>(frame);
  for (int i = 0; i < 256; ++i) {
    // kP is a permutation of 0 to 15, so each of the 256 record bits is used exactly once. For i =
    // 0, s is 255: bit 7 of src[31] decides bit 0 of dst[0]. For i = 255, s is 224: bit 0 of
    // src[28] decides bit 7 of dst[38], as kRun leaves gaps between runs of 8 bytes.
    const int s = 16 * kP[i % 16] + 15 - (i >> 4);
    if ((src[s >> 3] >> (s & 7)) & 1) continue;
    dst[(i >> 3) + kRun[i >> 6]] &= uint8_t(~(1u << (i & 7)));
  }
  return 0;
}

int qub_unloadflash(QUBSTRUCT* p, void* buffer, int bytes, int flags) {
  (void)flags;
  if (!qor::good_magic(p)) return qub_badmagic(p);
  if (bytes < -1 || (bytes != 0 && !buffer)) {
    std::printf("Err: flash unload of %d bytes refused\n", bytes);
    return -1;
  }
  const int port = choose_port(p, uint32_t(std::max(bytes, 0)), false);
  if (port < 0) return -1;
  Target t;
  const uint32_t id = identify(p, port, t);
  if (!t.dev) {
    std::printf("Bad PF IDCODE=%08x unload aborted - check JTAG select jumper\n", id);
    return -1;
  }
  const Device& d = *t.dev;
  // For -1 the buffer must have room for the row's read_size, less whatever the clipping below
  // takes off.
  uint32_t n = bytes == -1 ? d.read_size : uint32_t(bytes);
  t.start = d.start;
  if (port != 2 && n == kUserSegment) t.start = d.capacity - kUserSegment;
  else if (port != 2 && n == kRecordArea) t.start = kRecordAreaStart;
  else if (n > d.capacity)
    std::printf("Platform Flash IDCODE=%08x - nprog=%d > nprom=%d\n", id, int(n), int(d.capacity));
  // Never past the device's end, nor past the caller's buffer.
  if (uint64_t(t.start) + n > d.capacity) n = t.start >= d.capacity ? 0 : d.capacity - t.start;
  // With the 0xAAAAAAA row and a count of -1, n was cut from 0x8000000 to 0x6FFE000, because
  // reading starts at 0x1002000.
  const int r = unload_from(p, t, static_cast<uint8_t*>(buffer), n);
  qub_acmd(p, 20, 0, 0, 0);
  return r;
}

int qub_loadflash(QUBSTRUCT* p, void* image, int bytes, int flags) {
  (void)flags;
  if (!qor::good_magic(p)) return qub_badmagic(p);
  if (bytes < 0 || (bytes > 0 && !image)) {
    std::printf("Err: flash load of %d bytes refused\n", bytes);
    return -1;
  }
  const uint32_t n = uint32_t(bytes);
  const int port = choose_port(p, n, true);
  if (port < 0) return -1;
  Target t;
  const uint32_t id = identify(p, port, t);
  if (!t.dev) {
    std::printf("Bad Platform Flash IDCODE=%08x on port=%d - check File or JTAG select jumper\n", id, port);
    return -1;
  }
  const Device& d = *t.dev;
  t.start = d.start;
  if (port != 2) {
    // The area sizes are tested before the exact-size rule, which would otherwise refuse them.
    // Port 2 skips this block, so there a 0x10000-byte image is an ordinary load at the row's
    // start.
    if (n == kUserSegment) t.start = d.capacity - kUserSegment;
    else if (n == kRecordArea) t.start = kRecordAreaStart;
    else if (n > d.capacity) {
      std::printf("Platform Flash IDCODE=%08x nprog=%d > nprom=%d - check File\n", id, int(n), int(d.capacity));
      return -1;
    } else if (d.required && n != d.required) {
      std::printf("Platform Flash IDCODE=%08x nprog=%d != nexpect=%d - check File\n", id, int(n), int(d.required));
      return -1;
    }
  }
  // The sum is taken in 64 bits so that it cannot wrap. This also stops a record area load on a
  // device that ends below 0x238C00.
  if (uint64_t(t.start) + n > d.capacity) {
    std::printf("Platform Flash IDCODE=%08x nprog=%d at 0x%x > nprom=%d - check File\n", id, int(n), t.start,
                int(d.capacity));
    return -1;
  }
  uint32_t card = 0, crc = 0;
  if (spi_family(d)) {
    if (spi_checkflash(p) < 0) {
      std::printf("Err: no SPI flash known behind port=%d. Load aborted\n", p->flashport);
      return -1;
    }
    std::vector<uint32_t> w = padded(image, n, 4);
    if (!keep_order(p, d)) prepBitStream(w.data(), int(w.size() * 4));
    // qub_loadflash_spi also returns the full count after an erase time-out; that case goes on to
    // the compare below.
    if (qub_loadflash_spi(p, w.data(), int(t.start), int(n)) != int(n)) { // refused, with its message
      qub_acmd(p, 20, 0, 0, 0);
      return -1;
    }
    // Under NOLOAD the image became all ones: the erased flash is checked.
    if (qub_getintflagdef(p, "NOLOAD", 0) > 0 && n > 0) std::memset(image, 0xFF, n);
  } else {
    load_prom(p, port, d, t.start, image, n, card, crc);
  }

  // Read back and compare; what the read-back did not fill counts as
  // differing.
  const std::vector<uint32_t> want = padded(image, n, 4);
  // Filling with ones, as padded does, lets a partial last word match: for 6 bytes, bytes 6 and 7
  // are 0xFF on both sides.
  std::vector<uint32_t> got(want.size(), 0xFFFFFFFFu);
  const int filled = n ? unload_from(p, t, reinterpret_cast<uint8_t*>(got.data()), n) : 0;
  const uint32_t nwords = (n + 3) / 4;
  const uint32_t read_words = (uint32_t(std::max(filled, 0)) + 3) / 4;
  int errors = 0;
  for (uint32_t i = 0; i < nwords; ++i) {
    // Equality alone is not enough: unread words still hold the initial ones and would match blank
    // parts of the image.
    if (i < read_words && got[i] == want[i]) continue;
    if (errors < kMaxListed)
      std::printf("Err at i=%08x of n=%08x  r=%08x w=%08x d=%08x\n", i, nwords, got[i], want[i], got[i] ^ want[i]);
    ++errors;
  }
  // On these ports the first word is blanked for the CRC only, after it has been compared.
  // ispmreloadable takes the first flash word as a stored CRC, and qub_uflash blanks the same word
  // on a read.
  if (port > 10 && !got.empty()) got[0] = 0xFFFFFFFFu;
  const uint32_t rcrc = CRC32words(0, got.data(), std::min<size_t>(read_words, got.size()));
  std::printf("Flash loaded with %d errors. CRC=0x%x\n", errors, rcrc);
  if (!spi_family(d)) std::printf("Reverse CRC=0x%08x Card=0x%08x\n", crc, card);
  qub_acmd(p, 20, 0, 0, 0);
  return -errors;
}

int qub_uflash(QUBSTRUCT* p, void* data, int bytes, int dir) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  if (bytes != 0 && bytes != -1 && !data) {
    std::printf("Err: flash user area of %d bytes without a buffer\n", bytes);
    return -1;
  }
  // On a card with a diode module at site 2, every size from 1 to 0x20000 ends here, 2048
  // included, so the record paths below are not reached.
  if (bytes == int(kUserSegment) || (diode_site2(p) && bytes > 0 && bytes <= 0x20000))
    return dir <= 0 ? qub_unloadflash(p, data, bytes, 0) : qub_loadflash(p, data, bytes, 0);
  if (bytes == kRecordBytes && dir > 0) {
    std::vector<uint8_t> area(0x10000, 0xFF);
    // The area is read first because the record shares its frames with stored bitstream bytes that
    // must be written back unchanged. mem2prom only clears bits, so a record bit already 0 in the
    // flash stays 0.
    if (qub_unloadflash(p, area.data(), int(kRecordArea), 0) != int(kRecordArea)) {
      std::printf("Err: the flash user record area could not be read. Not written\n");
      return -1;
    }
    const auto* rec = static_cast<const uint8_t*>(data);
    for (int f = 0; f < kRecordBytes / 32; ++f) mem2prom(rec + 32 * f, area.data() + kRecordAt + kFrameBytes * f);
    return qub_loadflash(p, area.data(), int(kRecordArea), 0);
  }
  if (bytes == kRecordBytes) {
    auto* rec = static_cast<uint8_t*>(data);
    int32_t w = int32_t(0x100000B4);
    qub_write(p, 84, &w);
    int32_t r = 0;
    qub_read(p, 84, &r);
    w = int32_t(0x100000B0);
    qub_write(p, 84, &w);
    // Register 84 is set up by the two control words above, in that order; each read then yields
    // one record byte in its low 8 bits.
    for (int i = 0; i < kRecordBytes; ++i) {
      qub_read(p, 84, &r);
      rec[i] = uint8_t(r);
    }
    return 0;
  }
  if (dir < 0) {
    const int r = qub_unloadflash(p, data, bytes, 0);
    // The r >= 4 test keeps a failed or very short read from touching data, which may be null when
    // bytes is -1.
    if (p->flashport > 10 && r >= 4) static_cast<uint32_t*>(data)[0] = 0xFFFFFFFFu;
    return r;
  }
  std::printf("Illegal usr flash segment size=%d\n", bytes);
  return 0;
}

} // extern "C"
