// The ELF loader of the processor modules' processors and of the main
// processor of card type 10: program headers into the processor's boot RAM,
// the body last, then the processor released (and, on a module, its
// heartbeat checked).
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "boot/boot.h"
#include "boot/bridge_io.h"
#include "device/cardport.h"
#include "hw/bridge.h"
#include "hw/commands.h"
#include "hw/firmware_hw.h"
#include "qub.h"

namespace hw = qor::hw;

// The public header names the ELF regions for programs that build images.
static_assert(QUB_ELF_LOW == hw::kElfLowFrom && QUB_ELF_BODY == hw::kElfBodyFrom);

namespace {

using qor::boot::mcsr;

// Loads a big-endian 32-bit ELF image into a held processor and then lets it run. qub_loadppc
// walks the program headers and places segments by virtual address: those in the low and high
// ranges are sent to boot RAM at once, while the first one in the body range is merely noted.
// After that the body's block count is written, the processor is released and the body follows in
// whole blocks. The hold must come first and the count must precede the release. Port 0 is the
// main processor; module ports also have their heartbeat read.
uint32_t be32(const uint8_t* b) { return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3]; }
uint32_t be16(const uint8_t* b) { return uint32_t(b[0]) << 8 | b[1]; }

// Bytes of the image (and zeros behind them) as RAM words, each holding its
// four bytes most significant first, as qub_ram sends them.
std::vector<int32_t> ram_words(const uint8_t* data, uint32_t filesz, uint32_t total) {
  // The size rounds up to whole words: 5 bytes take two, the fifth in the top byte of the second.
  // Callers keep filesz within total, or the loop would write past the vector.
  std::vector<int32_t> w((total + 3) / 4, 0);
  for (uint32_t i = 0; i < filesz; ++i) w[i / 4] |= int32_t(uint32_t(data[i]) << (8 * (3 - i % 4)));
  return w;
}

// Where the body lies in the image; it is kept because the body can be sent only after the
// release.
struct Body {
  bool have = false;
  uint32_t offset = 0, filesz = 0, memsz = 0;
};

} // namespace

extern "C" {

int qub_loadppc(QUBSTRUCT* p, int port, void* image, int bytes, int /*flags*/) {
  const bool main = port == 0;
  // Modules may be named 1-3 or 11-13; both forms end as 11-13.
  if (port >= 1 && port <= 3) port += 10;
  if (!main && port < 11) {
    std::printf("Err: no processor at port %d\n", port);
    return -1;
  }
  const uint32_t sel = main ? 0 : getJTAGsel(p, port);
  const bool talk = (p->verbose & QUBV_PROGRESS) != 0;
  // Hold the processor.
  if (main) {
    mcsr(p, hw::kMcsrHold);
    const int32_t zero = 0;
    for (int i = 0; i < hw::kPpcHoldWords; ++i) qub_write(p, hw::kRegFifo, const_cast<int32_t*>(&zero));
    mcsr(p, hw::kMcsrHold);
    mcsr(p, hw::kMcsrPpcHold);
  } else {
    // The reads are made for their effect on the module, and their results are dropped.
    qub_acmd(p, hw::kCmdNodeRead, int32_t(sel | hw::kPpcHoldA), 0, 1);
    qub_acmd(p, hw::kCmdNodeRead, int32_t(sel | hw::kPpcHoldB), 0, 1);
  }
  const auto* b = static_cast<const uint8_t*>(image);
  Body body;
  // With no image the processor is held and released again without a write to its RAM.
  if (bytes > 0 && b != nullptr) {
    if (bytes < hw::kElfHeader || b[1] != 'E' || b[2] != 'L' || b[3] != 'F') {
      std::printf("PPC load must be an ELF file\n");
      return -1;
    }
    const uint32_t phoff = be32(b + 28), phsize = be16(b + 42), phnum = be16(b + 44);
    if (talk)
      std::fprintf(stderr, "ELF port=%d PSECs=%u Offset=%u PHdrSize=%u \n", port, unsigned(phnum), unsigned(phoff),
                   unsigned(phsize));
    // The sum is taken in 64 bits, since a large offset would wrap in 32 and pass the test. A file
    // with no program headers is accepted.
    if (phnum > 0 &&
        (phsize < uint32_t(hw::kElfProgram) || uint64_t(phoff) + uint64_t(phnum) * phsize > uint64_t(bytes))) {
      std::printf("Err: ELF program headers past the end of the %d-byte file\n", bytes);
      return -1;
    }
    const int mode = p->verbose == 3 ? 0 : hw::kRamWriteOnly;
    for (uint32_t n = 0; n < phnum; ++n) {
      const uint8_t* h = b + phoff + n * phsize;
      const uint32_t type = be32(h), off = be32(h + 4), va = be32(h + 8), pa = be32(h + 12), filesz = be32(h + 16),
                     memsz = be32(h + 20);
      if (p->verbose & 2)
        std::fprintf(stderr, "ELF Program=%u Type=%u VAddr=%x Paddr=%08x Offset=%08x FilSz=%08x MemSz=%08x\n",
                     unsigned(n), unsigned(type), unsigned(va), unsigned(pa), unsigned(off), unsigned(filesz),
                     unsigned(memsz));
      // Signed, so a segment with more file bytes than memory comes out negative (0x100 - 0x180 =
      // -128) and is refused below.
      const int64_t zeros = int64_t(memsz) - int64_t(filesz);
      if (zeros > hw::kElfMaxZeros) {
        std::printf("UhOh - too many zeros=%lld to insert ELF program - see MAXZEROS\n", static_cast<long long>(zeros));
        continue;
      }
      const uint32_t a = va & hw::kElfAddrMask;
      const uint64_t end = uint64_t(a) + memsz;
      uint32_t ram = 0;
      bool ok = zeros >= 0 && uint64_t(off) + filesz <= uint64_t(bytes);
      bool is_body = false;
      // A segment must fit one range entirely. A second segment in the body range is reported and
      // skipped, and the load goes on with the next header.
      if (a >= hw::kElfLowFrom && end <= hw::kElfLowTo) ram = a - hw::kElfLowFrom;
      else if (a >= hw::kElfHighFrom && end <= hw::kElfHighTo) ram = a - hw::kElfHighRam;
      else if (a >= hw::kElfBodyFrom && end <= hw::kElfBodyTo && !body.have) is_body = true;
      else ok = false;
      if (!ok) {
        std::printf("Problem Loading ELF PSec=%u Type=%u VAddr=%x Paddr=%x Offset=%x Size=%u %u\n", unsigned(n),
                    unsigned(type), unsigned(va), unsigned(pa), unsigned(off), unsigned(filesz), unsigned(memsz));
        continue;
      }
      if (is_body) {
        body = {true, off, filesz, memsz};
        continue;
      }
      if (memsz == 0) continue;
      std::vector<int32_t> w = ram_words(b + off, filesz, memsz);
      qub_ram(p, main ? 0 : port, w.data(), int32_t(ram), int(w.size() * 4), mode);
    }
  }
  // The body's block count, then the processor released and the body sent.
  int32_t blocks = body.have ? int32_t((body.memsz + hw::kElfBlock - 1) / hw::kElfBlock + 1) : 0;
  if (bytes > 0 && b != nullptr) qub_ram(p, main ? 0 : port, &blocks, hw::kElfBlockWord, 4, hw::kRamWriteOnly);
  if (main) mcsr(p, 0);
  else qub_acmd(p, hw::kCmdNodeRead, int32_t(sel | hw::kPpcRelease), 0, 1);
  if (body.have) {
    // Rounded up to whole blocks, so ram_words fills the tail of the last one with zeros.
    const uint32_t total = (body.memsz + hw::kElfBlock - 1) / hw::kElfBlock * hw::kElfBlock;
    std::vector<int32_t> w = ram_words(b + body.offset, body.filesz, total);
    for (uint32_t k = 0; k < total / hw::kElfBlock; ++k)
      qub_ram(p, main ? 0 : port, w.data() + k * (hw::kElfBlock / 4), int32_t(hw::kElfBodyRam + k * hw::kElfBlock),
              hw::kElfBlock, hw::kRamWriteBody);
  }
  if (main) return bytes;
  // A module's processor answers with a running heartbeat.
  uint32_t beat = 0;
  const int reads = p->verbose == 2 ? 4 : 1;
  for (int i = 0; i < reads; ++i) {
    // The write at sel | 4 selects the heartbeat that the read at sel then fetches, so the pair
    // stays in this order.
    qub_acmd(p, hw::kCmdNodeWrite, int32_t(sel | 4), int32_t(hw::kPpcHeartbeat), 2);
    beat = uint32_t(qub_acmd(p, hw::kCmdNodeRead, int32_t(sel), 0, 4));
    if (p->verbose != 0) std::printf(" HBT%d=%08x", i, unsigned(beat));
  }
  if (p->verbose != 0) std::printf("\n");
  // The last value read decides: zero means the processor is not running.
  return beat == 0 ? -1 : bytes;
}

} // extern "C"
