// The flash layout of a raw configuration file of the newest FPGA family:
// any device, image length, flash address and image bytes. A block is
// refused, or holds exactly what the layout puts there (four copies of the
// boot part in the first 2 MiB, the rest of the image from 0x200000, 0xFF
// elsewhere), and the target digests are those of those blocks.
//
// Input: a selector byte (bits 0-1 the device: the two known boot sizes or
// an unknown IDCODE; bit 2 a raw length), the length word, the block
// address, the digest's first sector and sector count, then the image bytes
// (repeated to the image's length).
#include <openssl/evp.h>

#include <sanitizer/asan_interface.h>

#include <algorithm>
#include <cstring>
#include <span>
#include <vector>

#include "boot/flash/agilex_flash.h"
#include "fuzz_input.h"

QUB_FUZZ_QUIET_INIT()

namespace {

constexpr uint32_t kSector = 0x1000, kBody = 0x200000, kCopy = 0x80000, kWindow = 0x1000000;
constexpr uint32_t kMaxBodyExtra = 0x3E00000; // the longest body past the boot part
constexpr uint32_t kFuzzBody = 0x80000;       // the body lengths this target makes, at most

struct Device {
  uint32_t idcode;
  uint32_t boot; // 0: unknown
};
constexpr Device kDevices[] = {{0x34310DD, 0x60000}, {0x34320DD, 0x61000}, {0x12345678, 0}, {0x34310DD, 0x60000}};

// The block the layout puts at `address` (a multiple of 4 KiB).
std::vector<uint8_t> model_block(std::span<const uint8_t> rbf, uint32_t boot, uint32_t address) {
  std::vector<uint8_t> b(kSector, 0xFF);
  uint64_t from, to;
  if (address < kBody) {
    from = address % kCopy;
    to = std::min<uint64_t>(from + kSector, boot);
  } else {
    from = uint64_t(address) - kBody + boot;
    to = std::min<uint64_t>(from + kSector, rbf.size());
  }
  if (from < to) std::memcpy(b.data(), rbf.data() + from, size_t(to - from));
  return b;
}

// The image buffer: one allocation for the whole run, long enough for the
// longest image this target makes; an image of n bytes is its last n bytes,
// so a read past the image's end runs into the allocation's own guard zone,
// and the bytes before the image are marked unreadable, as with an
// allocation of the image's length (made and zeroed afresh for every
// input, that cost four fifths of an input's time).
constexpr size_t kMostImage = 0x61000 + kFuzzBody; // the longer boot part and the longest body

std::span<uint8_t> image_of(size_t n) {
  static uint8_t* const buffer = new uint8_t[kMostImage];
  ASAN_UNPOISON_MEMORY_REGION(buffer, kMostImage);
  ASAN_POISON_MEMORY_REGION(buffer, kMostImage - n);
  return {buffer + (kMostImage - n), n};
}

// An image of `n` bytes of `fill` over and over (of the bytes 0, 1, ... 255
// when it is empty): the pattern once, then what is made so far copied
// behind itself, so that an image of a megabyte costs a few copies, not a
// loop per byte.
std::span<uint8_t> repeated(std::vector<uint8_t> fill, size_t n) {
  if (fill.empty())
    for (int i = 0; i < 256; ++i) fill.push_back(uint8_t(i));
  const std::span<uint8_t> out = image_of(n);
  if (n == 0) return out;
  size_t done = std::min(n, fill.size());
  std::memcpy(out.data(), fill.data(), done);
  while (done < n) {
    const size_t step = std::min(done, n - done); // done stays a multiple of the pattern
    std::memcpy(out.data() + done, out.data(), step);
    done += step;
  }
  return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  qorfuzz::Input in(data, size);
  const uint8_t sel = in.byte();
  const Device dev = kDevices[sel & 3];
  uint32_t length = in.u32();
  const uint32_t address = in.u32();
  const uint32_t hash_first = in.u32() % (kWindow / kSector + 2);
  const uint32_t hash_count = 1 + in.byte() % 4;
  const std::vector<uint8_t> fill = in.bytes();

  // A length the device takes is kept within what this target allocates; a
  // raw length the device refuses is passed on as it is (the image buffer
  // is then shorter than the length: a refusal must not read it).
  const bool takes = dev.boot != 0 && length >= dev.boot && length - dev.boot <= kMaxBodyExtra;
  if (!(sel & 4) || takes) length = dev.boot + length % (kFuzzBody + 1);
  const bool valid = dev.boot != 0 && length >= dev.boot && length - dev.boot <= kMaxBodyExtra;
  const std::span<uint8_t> rbf = repeated(fill, valid ? length : std::min<uint32_t>(length, kFuzzBody));
  agx_flash_target_idcode = dev.idcode;

  // The image end.
  uint32_t end = 0;
  const int e = agx_rbf_flash_image_end(length, &end);
  QUB_FUZZ_CHECK(e == (valid ? 0 : -1));
  if (valid) QUB_FUZZ_CHECK(end == kBody + length - dev.boot);

  // One block.
  std::vector<uint8_t> block(kSector, 0);
  const int r = agx_rbf_make_flash_block(rbf.data(), length, address, block.data());
  const bool addr_ok = address % kSector == 0 && address <= 0x3FFFFFF;
  QUB_FUZZ_CHECK(r == -1 || r == 0 || r == 1);
  QUB_FUZZ_CHECK((r < 0) == !(valid && addr_ok));
  if (r >= 0) {
    const std::vector<uint8_t> want = model_block(rbf, dev.boot, address);
    QUB_FUZZ_CHECK(block == want);
    const bool blank = std::all_of(want.begin(), want.end(), [](uint8_t c) { return c == 0xFF; });
    QUB_FUZZ_CHECK(r == (blank ? 0 : 1));
    if (address >= end && address >= kBody) QUB_FUZZ_CHECK(r == 0);
  }

  // The digest of a few sectors of the window.
  const uint32_t first = hash_first * kSector, bytes = hash_count * kSector;
  uint8_t digest[64];
  int blank = -1;
  const int h = agx_flash_target_hash(rbf.data(), length, first, bytes, digest, &blank);
  const bool range_ok = uint64_t(first) + bytes <= kWindow;
  QUB_FUZZ_CHECK((h == 0) == (valid && range_ok));
  QUB_FUZZ_CHECK(h == 0 || h == -1);
  if (h == 0) {
    EVP_MD_CTX* m = EVP_MD_CTX_new();
    QUB_FUZZ_CHECK(m != nullptr && EVP_DigestInit_ex(m, EVP_sha512(), nullptr) == 1);
    bool all_blank = true;
    for (uint32_t a = first; a < first + bytes; a += kSector) {
      const std::vector<uint8_t> b = model_block(rbf, dev.boot, a);
      all_blank = all_blank && std::all_of(b.begin(), b.end(), [](uint8_t c) { return c == 0xFF; });
      QUB_FUZZ_CHECK(EVP_DigestUpdate(m, b.data(), b.size()) == 1);
    }
    uint8_t want[64];
    unsigned n = 0;
    QUB_FUZZ_CHECK(EVP_DigestFinal_ex(m, want, &n) == 1 && n == 64);
    EVP_MD_CTX_free(m);
    QUB_FUZZ_CHECK(std::memcmp(digest, want, 64) == 0);
    QUB_FUZZ_CHECK(blank == (all_blank ? 1 : 0));
  }
  return 0;
}
