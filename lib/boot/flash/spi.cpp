// The SPI NOR flash that an FPGA boots from, reached through the FPGA's
// user register 1: one JTAG data shift per SPI command. Identification,
// erase, program and read of the flash, the check whether a processor
// module's flash holds a given image, and the reboots from flash.
#include "boot/flash/spi.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "boot/boot.h"
#include "boot/flash/flash.h"
#include "device/handle.h"
#include "os/clock.h"

namespace qor::boot::flash {
namespace {

constexpr int kIrUser1 = 0x3FC2, kIrUsercode = 0x3FC8;
constexpr int kSpiMaxData = 4096; // data bytes of one command at most

// SPI opcodes.
constexpr int kOpResetEnable = 0x66, kOpReset = 0x99, kOpReadId = 0x9F, kOpFourByte = 0xB7;
constexpr int kOpWriteEnable = 0x06, kOpWriteDisable = 0x04, kOpStatus = 0x05, kOpFlagStatus = 0x70;
constexpr int kOpErase4k = 0x20, kOpErase64k = 0xD8, kOpBulkErase = 0xC7, kOpProgram = 0x02, kOpRead = 0x03;

constexpr int kPage = 256;
// Read pieces: a long shift is staged through card memory, which shifts in
// only its first word as given; a 4-byte address ends in the second word,
// so such reads stay short enough to need no staging.
constexpr int kShortShiftBytes = 32;
uint32_t read_piece(int abytes) { return abytes > 3 ? uint32_t(kShortShiftBytes - 2 - abytes) : uint32_t(kPage); }
constexpr uint32_t kSector = 0x1000, kBlock = 0x10000;

// Flag-status waits, each well above the device's worst case (page 5 ms,
// 4 KiB sector 0.4 s, 64 KiB sector 3 s, whole device 250 s).
struct Wait {
  const char* what;
  uint64_t timeout_us;
  uint64_t step_us;
};
constexpr Wait kPageWait{"page program", 50'000, 20};
constexpr Wait kSectorWait{"4 KiB erase", 2'000'000, 1'000};
constexpr Wait kBlockWait{"64 KiB erase", 10'000'000, 5'000};
constexpr Wait kBulkWait{"bulk erase", 600'000'000, 1'000'000};

// The reboot packets: an internal program with warm-boot start address 0.
constexpr uint32_t kReboot[8] = {0xFFFFFFFFu, 0xAA995566u, 0x20000000u, 0x30020001u,
                                 0x00000000u, 0x30008001u, 0x0000000Fu, 0x20000000u};
constexpr uint32_t kReloadUsercode = 0x5A71D;

bool progress(const QUBSTRUCT* p) { return (p->verbose & QUBV_PROGRESS) != 0; }
void dot(const QUBSTRUCT* p) {
  if (progress(p)) std::fputc('.', stderr);
}

int cmd(QUBSTRUCT* p, int op, uint32_t addr = 0, int abytes = 0, void* buf = nullptr, int len = 0) {
  return spi_flash(p, op, addr, abytes, buf, len);
}

uint8_t flag_status(QUBSTRUCT* p) {
  uint8_t f = 0;
  cmd(p, kOpFlagStatus, 0, 0, &f, -1);
  return f;
}

// Polls the flag status until the device is ready; false (with a message)
// once the wait's time-out has passed.
bool wait_ready(QUBSTRUCT* p, const Wait& w, bool dots) {
  for (uint64_t t = 0;; t += w.step_us) {
    if (flag_status(p) & 0x80) return true;
    if (t >= w.timeout_us) {
      std::printf("Err: SPI flash %s not ready after %llu ms\n", w.what, (unsigned long long)(t / 1000));
      return false;
    }
    qor::clock().sleep_us(w.step_us);
    if (dots) dot(p);
  }
}

// Reads bytes from the flash in pieces of a page at most (data as it
// travels: no bit reversal). False when a piece's shift failed.
bool read_raw(QUBSTRUCT* p, int abytes, uint32_t addr, uint8_t* out, uint32_t bytes) {
  const uint32_t piece = read_piece(abytes);
  for (uint32_t off = 0; off < bytes; off += piece) {
    const int n = int(std::min<uint32_t>(piece, bytes - off));
    if (cmd(p, kOpRead, addr + off, abytes, out + off, -n) < 0) return false;
  }
  return true;
}

// Reads the bytes an erase takes with it but the image does not cover, so
// that they can be written back; false (with a message) when the read
// failed: what was not read must not be programmed back.
bool keep_bytes(QUBSTRUCT* p, int abytes, uint32_t addr, std::vector<uint8_t>& out) {
  if (read_raw(p, abytes, addr, out.data(), uint32_t(out.size()))) return true;
  std::printf("Err: SPI flash read of the %zu bytes at 0x%x kept across the erase failed. Load refused\n", out.size(),
              addr);
  return false;
}

// Programs bytes in pieces that never cross a page boundary (the device
// wraps inside its page). False when a page did not finish in time.
bool program_raw(QUBSTRUCT* p, int abytes, uint32_t addr, const uint8_t* data, uint32_t bytes, bool dots) {
  for (uint32_t off = 0; off < bytes;) {
    const uint32_t at = addr + off;
    const uint32_t n = std::min<uint32_t>(kPage - (at % kPage), bytes - off);
    cmd(p, kOpWriteEnable);
    cmd(p, kOpProgram, at, abytes, const_cast<uint8_t*>(data + off), int(n));
    const bool ok = wait_ready(p, kPageWait, false);
    cmd(p, kOpWriteDisable);
    if (!ok) return false;
    if (dots && off % kBlock == 0) dot(p);
    off += n;
  }
  return true;
}

struct Piece {
  uint32_t addr, bytes;
  bool block; // a 64 KiB erase
};

// The erase pieces of [start, start + bytes): 64 KiB at a 64 KiB boundary
// while more than a sector remains, else up to the next sector boundary.
std::vector<Piece> pieces(uint32_t start, uint32_t bytes) {
  std::vector<Piece> v;
  uint32_t at = start, left = bytes;
  while (left > 0) {
    Piece pc{at, 0, false};
    if (at % kBlock == 0 && left > kSector) {
      pc.bytes = std::min(kBlock, left);
      pc.block = true;
    } else {
      pc.bytes = std::min(kSector - at % kSector, left);
    }
    v.push_back(pc);
    at += pc.bytes;
    left -= pc.bytes;
  }
  return v;
}

bool bad_range(const char* what, const void* buf, int start, int bytes) {
  if (start >= 0 && bytes >= 0 && (bytes == 0 || buf)) return false;
  std::printf("Err: SPI flash %s of %d bytes at %d refused\n", what, bytes, start);
  return true;
}

void dump_bytes(const char* title, const uint8_t* b, int n) {
  std::fprintf(stderr, "%s", title);
  for (int i = 0; i < n; ++i) std::fprintf(stderr, " %02x", b[i]);
  std::fputc('\n', stderr);
}

void register_dump(QUBSTRUCT* p, int abytes) {
  uint8_t b[16] = {};
  cmd(p, 0x5A, 0, 3, b, -16);
  dump_bytes("Flash SFPD ", b, 16);
  cmd(p, 0xB5, 0, 0, b, -2);
  std::fprintf(stderr, "Flash NVCFG %02x%02x\n", b[1], b[0]);
  cmd(p, 0x85, 0, 0, b, -1);
  std::fprintf(stderr, "Flash VCFG  %02x 7:4=DumClks 3=DisXIP 1:0=Wrap\n", b[0]);
  cmd(p, 0x65, 0, 0, b, -1);
  std::fprintf(stderr, "Flash EVCFG %02x 7=DisQSPI 6=DisDSPI 5=DisDTR 4=EnResHold 2:0=OutDrv\n", b[0]);
  cmd(p, 0x2C, 0, 0, b, -2);
  std::fprintf(stderr, "Flash SPSR  %02x%02x 2=DisPassword 1=EnSectorProt\n", b[1], b[0]);
  cmd(p, 0xA7, 0, 0, b, -1);
  std::fprintf(stderr, "Flash GFRZB %02x 0=DisableGlobalFreeze\n", b[0]);
  cmd(p, 0xE8, 0, abytes, b, -1);
  std::fprintf(stderr, "Flash VLB   %02x 1=LockDownEnabled 0=WriteLockEnabled\n", b[0]);
  cmd(p, 0xE2, 0, 4, b, -1);
  std::fprintf(stderr, "Flash NVLB  %02x 1=LockDownDisabled 0=WriteLockDisabled\n", b[0]);
  cmd(p, kOpFlagStatus, 0, 0, b, -1);
  std::fprintf(stderr, "Flash FLAG  %02x 7=Ready 6=EraSus 5=EraErr 4=PrgErr 2=ProSus 1=ProErr 0=4byt\n", b[0]);
  cmd(p, 0x96, 0, 0, b, -9);
  dump_bytes("Flash GPRR ", b, 9);
  for (int op : {kOpWriteEnable, kOpWriteDisable}) {
    cmd(p, op);
    cmd(p, kOpStatus, 0, 0, b, -1);
    std::fprintf(stderr, "Flash STAT  %02x 7=DisWSR 5=ProBotUp 6,4:2=ProRegion[3:0] 1=WrEna 0=WrProg\n", b[0]);
  }
}

} // namespace

int spi_address_bytes(int kind) { return kind >= 2 ? 4 : 3; }
uint32_t spi_capacity(int kind) { return kind == 3 ? 0x8000000u : kind == 2 ? 0x2000000u : 0x1000000u; }

} // namespace qor::boot::flash

using namespace qor::boot::flash;

extern "C" {

int spi_flash(QUBSTRUCT* p, int opcode, uint32_t address, int abytes, void* buffer, int length) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  const int n = length < 0 ? -length : length;
  if (abytes < 0 || abytes > 4 || n > kSpiMaxData || (n > 0 && !buffer)) {
    std::printf("Err: SPI flash command %02x with %d address and %d data bytes refused\n", opcode & 0xFF, abytes,
                length);
    return -1;
  }
  const bool raw = opcode == kOpProgram || opcode == kOpRead;
  std::vector<uint8_t> f;
  f.push_back(uint8_t(opcode));
  for (int i = abytes - 1; i >= 0; --i) f.push_back(uint8_t(address >> (8 * i)));
  if (opcode == 0x5A || opcode == 0x96) f.push_back(0);
  const size_t head = f.size();
  for (uint8_t& b : f) b = bitrev[b];
  auto* data = static_cast<uint8_t*>(buffer);
  if (length >= 0) {
    for (int i = 0; i < n; ++i) f.push_back(raw ? data[i] : bitrev[data[i]]);
  } else {
    f.resize(head + size_t(n) + 1, 0);
  }
  std::vector<uint32_t> words((f.size() + 3) / 4, 0);
  std::memcpy(words.data(), f.data(), f.size());
  const int bits = int(f.size() * 8);
  const int port = p->flashport;
  if (length >= 0) return qub_jtag(p, port, kIrUser1, reinterpret_cast<int32_t*>(words.data()), bits, 0) < 0 ? -1 : 0;
  if (qub_jtag(p, port, kIrUser1, reinterpret_cast<int32_t*>(words.data()), -bits, 0) < 0) return -1;
  std::memcpy(f.data(), words.data(), f.size());
  // The reply arrives one bit late: every byte takes its own bits 1-7 and
  // the next byte's bit 0.
  for (size_t j = 0; j < f.size(); ++j) {
    const uint8_t next = j + 1 < f.size() ? f[j + 1] : 0;
    f[j] = uint8_t((f[j] >> 1) | ((next & 1u) << 7));
  }
  for (int i = 0; i < n; ++i) data[i] = raw ? f[head + size_t(i)] : bitrev[f[head + size_t(i)]];
  return 0;
}

int spi_flash_wrena(QUBSTRUCT* p, int enable) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  const bool want = enable > 0;
  for (int t = 0; t < 127; ++t) {
    cmd(p, want ? kOpWriteEnable : kOpWriteDisable);
    uint8_t s = 0;
    cmd(p, kOpStatus, 0, 0, &s, -1);
    if (((s & 2) != 0) == want) return 1;
  }
  std::printf("Could not set write enable=%d on flash\n", enable);
  return 0;
}

int spi_checkflash(QUBSTRUCT* p) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  cmd(p, kOpResetEnable);
  cmd(p, kOpReset);
  uint8_t id[20] = {};
  cmd(p, kOpReadId, 0, 0, id, -20);
  if (p->verbose & QUBV_DETAIL) dump_bytes("Flash ID   ", id, 20);
  const uint32_t word = uint32_t(id[0]) | uint32_t(id[1]) << 8 | uint32_t(id[2]) << 16 | uint32_t(id[3]) << 24;
  int kind;
  switch (word & ~0x100u) {
  case 0x1018BA20u: kind = 1; break;
  case 0x1019BA20u: kind = 2; break;
  case 0x1021BA20u: kind = 3; break;
  default: std::printf("Bad SPI Flash status=%x\n", word); return -1;
  }
  if (kind >= 2) cmd(p, kOpFourByte);
  if (p->verbose == 2) register_dump(p, spi_address_bytes(kind));
  return kind;
}

int qub_loadflash_spi(QUBSTRUCT* p, void* image, int start, int bytes) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  if (bad_range("load", image, start, bytes)) return 0;
  int kind = spi_checkflash(p);
  if (kind < 0) return 0;
  const int ab = spi_address_bytes(kind);
  const uint64_t end = uint64_t(start) + uint64_t(bytes);
  if (end > spi_capacity(kind)) {
    std::printf("Err: SPI flash load of %d bytes at 0x%x exceeds the flash's 0x%x bytes\n", bytes, start,
                spi_capacity(kind));
    return 0;
  }
  const bool v = progress(p);
  auto* img = static_cast<uint8_t*>(image);
  const uint32_t s = uint32_t(start), n = uint32_t(bytes);
  // The bytes of the erased sectors outside the image, kept across the erase.
  uint32_t lo = s, hi = s + n;
  std::vector<uint8_t> before, after;
  bool ok = true;

  qub_lock(p, 3);
  if (v) std::fprintf(stderr, "Erasing SPI FLASH m=%d ", kind);
  if (qub_getintflagdef(p, "NOERASE", 0) <= 0 && n > 0) {
    if (kind > 1 || n <= kBlock) {
      const std::vector<Piece> pcs = pieces(s, n);
      const Piece &first = pcs.front(), &last = pcs.back();
      lo = first.block ? first.addr & ~(kBlock - 1) : first.addr & ~(kSector - 1);
      const uint32_t last_base = last.block ? last.addr & ~(kBlock - 1) : last.addr & ~(kSector - 1);
      hi = last_base + (last.block ? kBlock : kSector);
      before.resize(s - lo);
      after.resize(hi - (s + n));
      if (!keep_bytes(p, ab, lo, before) || !keep_bytes(p, ab, s + n, after)) {
        qub_lock(p, 4);
        return 0;
      }
      for (const Piece& pc : pcs) {
        cmd(p, kOpWriteEnable);
        cmd(p, pc.block ? kOpErase64k : kOpErase4k, pc.addr, ab);
        ok = wait_ready(p, pc.block ? kBlockWait : kSectorWait, false);
        cmd(p, kOpWriteDisable);
        dot(p);
        if (!ok) break;
      }
    } else {
      cmd(p, kOpWriteEnable);
      cmd(p, kOpBulkErase);
      ok = wait_ready(p, kBulkWait, true);
      cmd(p, kOpWriteDisable);
    }
  }
  if (v) std::fprintf(stderr, " done\n");
  qub_lock(p, 4);
  if (!ok) return bytes; // the read-back shows what is missing

  kind = spi_checkflash(p);
  if (kind < 0) return 0;
  qub_lock(p, 3);
  if (v) std::fprintf(stderr, "Loading SPI FLASH ");
  if (qub_getintflagdef(p, "NOLOAD", 0) > 0) {
    if (n > 0) std::memset(img, 0xFF, n);
  } else {
    ok = program_raw(p, ab, s, img, n, true);
  }
  if (ok && !before.empty()) ok = program_raw(p, ab, lo, before.data(), uint32_t(before.size()), false);
  if (ok && !after.empty()) program_raw(p, ab, s + n, after.data(), uint32_t(after.size()), false);
  if (v) std::fprintf(stderr, " done\n");
  qub_lock(p, 4);
  return bytes;
}

int qub_unloadflash_spi(QUBSTRUCT* p, void* buffer, int start, int bytes) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  if (bad_range("read", buffer, start, bytes)) return 0;
  const int kind = spi_checkflash(p);
  if (kind < 0) return 0;
  // No more than the device holds.
  const uint32_t cap = spi_capacity(kind);
  const uint32_t s = uint32_t(start);
  const uint32_t n = s >= cap ? 0 : std::min<uint32_t>(uint32_t(bytes), cap - s);
  const bool v = progress(p);
  if (v) std::fprintf(stderr, "Unloading SPI FLASH - %d bytes ", int(n));
  auto* out = static_cast<uint8_t*>(buffer);
  const int ab = spi_address_bytes(kind);
  const uint32_t piece = read_piece(ab);
  for (uint32_t off = 0; off < n;) {
    const uint32_t k = std::min(piece, n - off);
    cmd(p, kOpRead, s + off, ab, out + off, -int(k));
    if (off / kBlock != (off + k - 1) / kBlock || off % kBlock == 0) dot(p);
    off += k;
  }
  if (v) std::fprintf(stderr, " done\n");
  return int(n);
}

int ispmreloadable(QUBSTRUCT* p, int port, uint32_t crc) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  // The design's user code (the UIDCODE key of the port).
  int32_t user = 0;
  if (qub_jtag(p, port, kIrUsercode, &user, -32, 0) < 0 || uint32_t(user) != kReloadUsercode) return 0;
  const uint8_t keep = p->flashport;
  p->flashport = uint8_t(port);
  int result = 0;
  const int kind = spi_checkflash(p);
  if (kind > 0) {
    uint32_t w[2] = {};
    cmd(p, kOpRead, 0, spi_address_bytes(kind), w, -8);
    const uint32_t stored = bitrev4(w[0]);
    if (p->verbose & QUBV_DETAIL)
      std::printf("Flash port=%d read %08x %08x CRC flash=%08x file=%08x\n", port, w[0], w[1], stored, crc);
    result = stored == crc;
  }
  p->flashport = keep;
  return result;
}

int pmreload(QUBSTRUCT* p, int port, uint32_t crc) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  if (qub_getintflagdef(p, "PMRELOAD", 1) == 0) return 0;
  int mask;
  if (port == 15) mask = ispmreloadable(p, 11, crc) && ispmreloadable(p, 12, crc) ? 3 : 0;
  else mask = ispmreloadable(p, port, crc) ? (port == 12 ? 2 : 1) : 0;
  if (mask == 0) return 0;
  qub_disable_nvme(p, port);
  if (progress(p)) std::fprintf(stderr, "Reloading PM port=%d from PROM with crc=%08x\n", port, crc);
  setflash(p, port);
  const int32_t sel = int32_t(getJTAGsel(p, port));
  qub_acmd(p, 17, sel | 0xF03, 0, 1);
  qub_acmd(p, 17, sel | 0xF40, 0, 1);
  return mask;
}

int setflash(QUBSTRUCT* p, int port) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  if (p->type == 8 && port > 10) {
    for (int i = 0; i < 8; ++i) qub_wpbx(p, port - 10, 0x700000, int32_t(bitrevN(kReboot[i], 4)));
    qor::clock().sleep_us(500'000);
  } else if (p->type == 7 || p->type == 8) {
    for (int i = 0; i < 8; i += 2) {
      qub_acmd(p, 23, int32_t(bitrevN(kReboot[i], 4)), int32_t(bitrevN(kReboot[i + 1], 4)), 0);
      qor::clock().sleep_us(10'000);
    }
    qor::clock().sleep_us(2'000'000);
    qub_test(p, 91, 0);
  } else {
    qub_acmd(p, 20, int32_t(0x180000DFu), 0xEE000, int32_t(getJTAGsel(p, port) | 0x8000000Fu));
  }
  return 0;
}

int pmrestart(QUBSTRUCT* p, int pm) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  if (progress(p)) std::fprintf(stderr, "Restarting PM=%d with PROM load\n", pm);
  const int32_t sel = int32_t(getJTAGsel(p, pm + 10));
  qub_acmd(p, 17, sel | 0xF03, 0, 1);
  qub_acmd(p, 17, sel | 0xF40, 0, 1);
  return 1;
}

} // extern "C"
