// The DSP boot loader of the card controller on cards before series 5: the
// boot kernel through the FIFO while the processor comes out of reset, then
// the image's sections into card memory, each read back on request.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "boot/boot.h"
#include "boot/bridge_io.h"
#include "device/cardport.h"
#include "device/handle.h"
#include "hw/bridge.h"
#include "hw/commands.h"
#include "hw/drvfunc.h"
#include "hw/firmware_hw.h"
#include "os/wait.h"
#include "qub.h"

namespace hw = qor::hw;

namespace {

using qor::boot::mcsr;
using qor::boot::talk;

// The 48-bit image word n (byte 5 is bits 47-40).
uint64_t word48(const uint8_t* img, size_t n) {
  uint64_t v = 0;
  for (int b = 5; b >= 0; --b) v = v << 8 | img[6 * n + size_t(b)];
  return v;
}

uint32_t card_word(QUBSTRUCT* p, uint32_t a) { return uint32_t(qub_acmd(p, hw::kCmdRead, int32_t(a), 0, 0)); }

// One section as the header word gives it.
struct Section {
  int tag = 0;
  uint32_t count = 0, address = 0;
  size_t data = 0; // first data word in the image
  size_t next = 0; // the next header word
  enum Kind { Data48, Data32, Zero32, Zero48, Skip, Final, Invalid } kind = Invalid;
};

Section section_at(const uint8_t* img, size_t w, uint32_t base) {
  const uint8_t* h = img + 6 * w;
  Section s;
  s.tag = h[0];
  s.count = uint32_t(h[6]) | uint32_t(h[7]) << 8;
  s.address = uint32_t(h[8]) | uint32_t(h[9]) << 8 | uint32_t(h[10]) << 16 | uint32_t(h[11]) << 24;
  s.data = w + hw::kSharcHeaderWords;
  size_t inside = 0; // data words the section holds in the image
  if (s.tag == hw::kSharcSkipTag || h[2] == '*') {
    s.kind = Section::Skip;
    inside = hw::kSharcSkipWords;
  } else {
    switch (s.tag) {
    case 0:
      s.kind = Section::Final;
      s.count = hw::kSharcKernelWords;
      s.address = base;
      inside = s.count;
      break;
    case 14:
      s.kind = Section::Data48;
      inside = s.count;
      break;
    case 5:
    case 12:
      s.kind = Section::Data32;
      inside = s.count;
      break;
    case 2:
    case 8: s.kind = Section::Zero32; break;
    case 10: s.kind = Section::Zero48; break;
    default: s.kind = Section::Invalid; break;
    }
  }
  s.next = s.data + inside;
  return s;
}

// The section walk over the image before anything is written: every
// section's data lies between the unused words and the kernel. Stops at the
// final section or an invalid tag (which the load itself reports).
bool sections_inside(const uint8_t* img, size_t words, uint32_t base) {
  const size_t end = words - hw::kSharcKernelWords; // the kernel's first word
  for (size_t w = hw::kSharcFirstSection; w + hw::kSharcWalkStop < words;) {
    const Section s = section_at(img, w, base);
    if (s.kind == Section::Invalid) return true;
    if (s.next > end) {
      std::printf("Err: SHARC section tag=%d at word %zu runs %zu words past the sections' end\n", s.tag, w,
                  s.next - end);
      return false;
    }
    if (s.kind == Section::Final) return true;
    w = s.next;
  }
  return true;
}

// 48-bit words of the image to card memory, in pieces the FIFO block takes.
void send48(QUBSTRUCT* p, const uint8_t* data, uint32_t count, uint32_t address) {
  for (uint32_t at = 0; at < count; at += hw::kSharcPiece48) {
    const uint32_t n = std::min<uint32_t>(hw::kSharcPiece48, count - at);
    std::vector<uint8_t> piece(data + 6 * size_t(at), data + 6 * size_t(at + n));
    qub_transfer(p, piece.data(), int(6 * n), int(address + at), 2, 3);
  }
}

void send32(QUBSTRUCT* p, std::vector<uint32_t>& w, uint32_t address) {
  for (size_t at = 0; at < w.size(); at += hw::kSharcPiece32) {
    const size_t n = std::min<size_t>(hw::kSharcPiece32, w.size() - at);
    qub_transfer(p, w.data() + at, int(4 * n), int(address + uint32_t(at)), 2, 1);
  }
}

// Boots the kernel: the processor released while the FIFO feeds it. 1 the
// kernel answered, 0 abandon this attempt, -1 give up.
int boot_attempt(QUBSTRUCT* p, const std::vector<uint32_t>& kernel, int attempt) {
  mcsr(p, hw::kMcsrHold);
  const int32_t zero = 0;
  for (int i = 0; i < hw::kSharcFlushWords; ++i) qub_write(p, hw::kRegFifo, const_cast<int32_t*>(&zero));
  mcsr(p, hw::kMcsrHold);
  udelay(10);
  if (attempt > 0) {
    mcsr(p, hw::kMcsrSharcReboot);
    udelay(10);
    mcsr(p, hw::kMcsrHold);
    udelay(50);
  }
  mcsr(p, 0);
  if (talk(p)) std::fprintf(stderr, "/boot/ ");
  size_t sent = 0;
  int stalls = 0, early_waits = 0;
  std::vector<uint32_t> rest;
  while (sent < kernel.size()) {
    rest.assign(kernel.begin() + long(sent), kernel.end());
    const int st = io_ctl(p, hw::kDrvRegWrite, hw::kRegFifo, rest.data(), int(rest.size() * 4));
    // Only whole words are progress: a write the driver reports as taking
    // 1-3 bytes waits like one that took nothing.
    const size_t took = st > 0 ? std::min<size_t>(size_t(st) / 4, rest.size()) : 0;
    if (took > 0) {
      sent += took;
      stalls = 0;
      continue;
    }
    udelay(hw::kSharcFifoWaitUs);
    ++stalls;
    if (sent < hw::kSharcEarlyWords && ++early_waits >= hw::kSharcEarlyWaits) return 0;
    if (qor::break_set(p) || stalls >= hw::kSharcFifoStalls) {
      if (stalls >= hw::kSharcFifoStalls)
        std::printf("Err: SHARC boot kernel stalled at word %zu of %zu on card %d\n", sent, kernel.size(), p->devno);
      mcsr(p, hw::kMcsrHold);
      return -1;
    }
  }
  if (talk(p)) std::fprintf(stderr, "O.");
  for (int i = 0;; ++i) {
    if (qor::break_set(p) || i >= hw::kSharcAnswerPolls) {
      mcsr(p, hw::kMcsrHold);
      return -1;
    }
    int32_t m = 0;
    qub_read(p, hw::kRegMcsr, &m);
    if (uint32_t(m) & hw::kMcsrImb1Full) break;
    udelay(hw::kSharcFifoWaitUs);
  }
  int32_t answer = 0;
  qub_read(p, hw::kRegImb1, &answer);
  if (talk(p)) std::fprintf(stderr, "K. ");
  return 1;
}

} // namespace

extern "C" {

int verify48(QUBSTRUCT* p, const void* words, int count, int32_t address) {
  if (p == nullptr || words == nullptr || p->verbose != 2 || p->isY4) return 0;
  const auto* b = static_cast<const uint8_t*>(words);
  for (int i = 0; i < count; ++i) {
    const uint32_t a = uint32_t(address) + uint32_t(i);
    const uint32_t hi = card_word(p, p->cbase | a);
    const uint32_t lo = card_word(p, p->cbase | (a + hw::kSharcLowHalf)) >> 16;
    const uint64_t want = word48(b, size_t(i));
    if ((uint64_t(hi) << 16 | lo) != want) {
      const uint8_t* w = b + 6 * size_t(i);
      std::printf("Bad data=%08x%04x buf=%02x%02x%02x%02x%02x%02x at %d\n", unsigned(hi), unsigned(lo), w[5], w[4],
                  w[3], w[2], w[1], w[0], i);
    }
  }
  return 0;
}

int verify32(QUBSTRUCT* p, const void* words, int count, int32_t address) {
  if (p == nullptr || words == nullptr || p->verbose != 2) return 0;
  const auto* w = static_cast<const uint32_t*>(words);
  for (int i = 0; i < count; ++i) {
    const uint32_t got = card_word(p, p->cbase | (uint32_t(address) + uint32_t(i)));
    if (got != w[i]) std::printf("Bad data=%08x buf=%08x at %d\n", unsigned(got), unsigned(w[i]), i);
  }
  return 0;
}

int qub_loadsharc(QUBSTRUCT* p, void* image, int words, int flags) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  const auto* img = static_cast<const uint8_t*>(image);
  if (img == nullptr || words < hw::kSharcMinWords) {
    std::printf("Err: SHARC image of %d words is too short for its kernel\n", words);
    return -1;
  }
  const size_t n = size_t(words);
  // Nothing is written before every section is known to lie in the image.
  if (!sections_inside(img, n, p->cbase)) return -1;
  if (talk(p)) std::fprintf(stderr, "Loading ");
  const uint8_t* kimg = img + 6 * (n - hw::kSharcKernelWords);
  int attempts = 1;
  if ((uint32_t(flags) | p->flags) & QUBF_BOOT) {
    std::vector<uint32_t> kernel(kimg, kimg + 6 * hw::kSharcKernelWords);
    int r = 0;
    for (attempts = 1; attempts <= hw::kSharcBootAttempts; ++attempts) {
      r = boot_attempt(p, kernel, attempts - 1);
      if (r != 0) break;
    }
    if (r < 0) return -1;
    if (r == 0) {
      std::printf("Retry reset %d times on card %d\n", hw::kSharcBootAttempts - 1, p->devno);
      mcsr(p, hw::kMcsrHold);
      return -1;
    }
  }
  verify48(p, kimg, hw::kSharcKernelWords, 0);
  if (p->flags & QUBF_TEST) return -1;

  for (size_t w = hw::kSharcFirstSection; w + hw::kSharcWalkStop < n && !qor::break_set(p);) {
    const Section s = section_at(img, w, p->cbase);
    if (s.kind == Section::Invalid) {
      if (talk(p)) std::fprintf(stderr, "UH OH !!! \n");
      return -1;
    }
    if (talk(p)) std::fprintf(stderr, "%x/%u/0x%x ", unsigned(s.tag), unsigned(s.count), unsigned(s.address));
    const uint8_t* data = img + 6 * s.data;
    switch (s.kind) {
    case Section::Data48:
    case Section::Final:
      send48(p, data, s.count, s.address);
      verify48(p, data, int(s.count), int32_t(s.address));
      break;
    case Section::Data32: {
      std::vector<uint32_t> v(s.count);
      for (uint32_t i = 0; i < s.count; ++i) v[i] = uint32_t(word48(data, i) >> 16);
      send32(p, v, s.address);
      verify32(p, v.data(), int(s.count), int32_t(s.address));
      break;
    }
    case Section::Zero32: {
      std::vector<uint32_t> v(s.count, 0);
      send32(p, v, s.address);
      verify32(p, v.data(), int(s.count), int32_t(s.address));
      break;
    }
    case Section::Zero48: {
      std::vector<uint8_t> v(6 * size_t(s.count), 0);
      send48(p, v.data(), s.count, s.address);
      verify48(p, v.data(), int(s.count), int32_t(s.address));
      break;
    }
    case Section::Skip:
    case Section::Invalid: break;
    }
    if (s.kind == Section::Final) break;
    w = s.next;
  }
  if (talk(p)) std::fprintf(stderr, "done\n");
  if (attempts > 1) std::printf("Retry reset %d times on card %d\n", attempts - 1, p->devno);
  return words - hw::kSharcWalkStop;
}

} // extern "C"
