// DMA behaviour of a simulated card; see dma.h.
#include "platform/sim/dma/dma.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "hw/firmware_hw.h"
#include "hw/memory.h"
#include "platform/sim/card.h"
#include "platform/sim/dma/dmaengine.h"

namespace qor::sim {

namespace {

namespace hw = qor::hw;

bool series5(const Card& c) { return c.desc().type >= 5 && c.desc().type <= 9; }

// A FIFO block transfer into card memory that is waiting for host words.
struct Sink {
  bool active = false;
  uint32_t addr = 0, form = 0, e = 0, w = 0, got = 0;
  std::vector<uint8_t> stream; // packed 48-bit form
  uint32_t stored = 0;         // 48-bit words stored from the stream
  uint64_t part = 0;           // the 48-bit word being gathered (16-bit parts)
};

void put16(Card& c, uint32_t a, bool high, uint32_t v) {
  const uint32_t old = c.mem(a);
  c.set_mem(a, high ? (old & 0xFFFFu) | (v << 16) : (old & 0xFFFF0000u) | (v & 0xFFFFu));
}

// A 48-bit word at card address a, as the host reads it back: bits 47-16
// in the word at a, bits 15-0 in the upper half of the word kSharcLowHalf on.
void put48(Card& c, uint32_t a, uint64_t v) {
  c.set_mem(a, uint32_t(v >> 16));
  const uint32_t low = a + hw::kSharcLowHalf;
  c.set_mem(low, (c.mem(low) & 0xFFFFu) | uint32_t(v & 0xFFFFu) << 16);
}

uint64_t get48(Card& c, uint32_t a) { return uint64_t(c.mem(a)) << 16 | (c.mem(a + hw::kSharcLowHalf) >> 16); }

// One FIFO word into card memory.
void sinkWord(Card& c, Sink& s, uint32_t word) {
  const uint32_t k = s.got++;
  switch (s.form) {
  case 0x01: c.set_mem(s.addr + k, word); break;
  case 0x41: put16(c, s.addr + k / 2, k & 1, word & 0xFFFFu); break;
  case 0xA1: {
    // Three 16-bit parts per 48-bit word, the lowest first.
    const uint32_t j = k / 3, q = k % 3;
    if (q == 0) s.part = 0;
    s.part |= uint64_t(word & 0xFFFFu) << (16 * q);
    if (q == 2) put48(c, s.addr + j, s.part);
    break;
  }
  case 0xE1: {
    for (int b = 0; b < 4; ++b) s.stream.push_back(uint8_t(word >> (8 * b)));
    for (; s.stored < s.w && s.stream.size() >= 6 * size_t(s.stored + 1); ++s.stored) {
      uint64_t v = 0;
      for (int b = 5; b >= 0; --b) v = (v << 8) | s.stream[6 * size_t(s.stored) + size_t(b)];
      put48(c, s.addr + s.stored, v);
    }
    break;
  }
  default: break;
  }
  if (s.got >= s.e) {
    s.active = false;
    s.stream.clear();
  }
}

// The FIFO words of a read from card memory.
std::vector<uint32_t> source(Card& c, uint32_t addr, uint32_t form, uint32_t e, uint32_t w) {
  std::vector<uint32_t> out;
  out.reserve(e);
  switch (form) {
  case 0x01:
    for (uint32_t k = 0; k < e; ++k) out.push_back(c.mem(addr + k));
    break;
  case 0x41:
    for (uint32_t k = 0; k < e; ++k) {
      const uint32_t v = c.mem(addr + k / 2);
      out.push_back((k & 1) ? v >> 16 : v & 0xFFFFu);
    }
    break;
  case 0xA1:
    for (uint32_t k = 0; k < e; ++k) {
      const uint64_t v = get48(c, addr + k / 3);
      out.push_back(uint32_t(v >> (16 * (k % 3))) & 0xFFFFu);
    }
    break;
  case 0xE1: {
    std::vector<uint8_t> bytes(size_t(e) * 4, 0);
    for (uint32_t j = 0; j < w && 6 * j + 6 <= bytes.size(); ++j) {
      const uint64_t v = get48(c, addr + j);
      for (int b = 0; b < 6; ++b) bytes[6 * j + uint32_t(b)] = uint8_t(v >> (8 * b));
    }
    for (uint32_t k = 0; k < e; ++k)
      out.push_back(uint32_t(bytes[4 * k]) | uint32_t(bytes[4 * k + 1]) << 8 | uint32_t(bytes[4 * k + 2]) << 16 |
                    uint32_t(bytes[4 * k + 3]) << 24);
    break;
  }
  default: break;
  }
  return out;
}

// Words of a FIFO block transfer out of card memory not yet in the FIFO.
struct Source {
  std::vector<uint32_t> words;
  size_t next = 0;
};

// Tops the card-to-host FIFO up, a FIFO's depth at a time, once it ran empty.
void refill(Card& c, Source& s) {
  if (s.next >= s.words.size() || !c.to_host_empty()) return;
  const size_t n = std::min<size_t>(c.desc().fifo_words, s.words.size() - s.next);
  c.push_to_host(std::span<const uint32_t>(s.words.data() + s.next, n));
  s.next += n;
}

bool s5IndexWord(const Card& c, uint32_t a) { return series5(c) && a >= kS5IndexWord && a < kS5IndexWord + 76; }

} // namespace

void install_dma(Card& card) {
  auto sink = std::make_shared<Sink>();
  auto src = std::make_shared<Source>();

  // Card command 4: FIFO block transfer {address, e << 16 | w, mode}.
  card.set_command(4, [sink, src](Card& c, const Card::Command& k) -> std::optional<uint32_t> {
    const uint32_t e = k[2] >> 16, w = k[2] & 0xFFFFu, mode = k[3];
    const uint32_t form = mode & 0xFBu;
    if (mode & 4) {
      src->words = source(c, k[1], form, e, w);
      src->next = 0;
      refill(c, *src);
    } else {
      *sink = Sink{};
      sink->active = e > 0;
      sink->addr = k[1];
      sink->form = form;
      sink->e = e;
      sink->w = w;
    }
    return k[2];
  });
  // (The hook runs on the host's FIFO accesses, once the card, its DMA
  // engine among its parts, is built.)
  card.set_fifo_hook([sink, src](Card& c) {
    refill(c, *src);
    if (!sink->active) {
      c.dma_engine().fifo_moved();
      return;
    }
    for (uint32_t word : c.take_from_host()) {
      if (!sink->active) break;
      sinkWord(c, *sink, word);
    }
  });

  // Card words 1 and 2 with the series-5 index registers and queue count.
  card.set_command(1, [](Card& c, const Card::Command& k) -> std::optional<uint32_t> {
    if (auto v = c.word_port(k[1], true, k[2], k[3])) return v;
    const uint32_t a = k[1] & 0x0FFFFFFFu;
    if (s5IndexWord(c, a)) {
      const uint32_t off = kS5IndexReg + 4 * (a - kS5IndexWord);
      const uint32_t v = (c.peek(off) & ~k[3]) | (k[2] & k[3]);
      c.poke(off, v);
      return v;
    }
    if (c.fifo_loopback() && (a == hw::kFifoAddrS5 || a == c.desc().cbase2 + hw::kFifoOffset)) {
      // The controller's FIFO address, looped back to the host.
      const uint32_t w = k[2] & k[3];
      c.push_to_host(std::span<const uint32_t>(&w, 1));
      return w;
    }
    const uint32_t v = (c.mem(a) & ~k[3]) | (k[2] & k[3]);
    c.set_mem(a, v);
    const uint32_t q = c.desc().cbase | 0x7F80u;
    if (series5(c) && a >= q && a < q + 76) {
      uint32_t n = 0;
      while (n < 76 && c.mem(q + n) != 0) ++n;
      c.set_mem(c.desc().cbase | 0x7F7Du, n);
    }
    return v;
  });
  card.set_command(2, [](Card& c, const Card::Command& k) -> std::optional<uint32_t> {
    if (auto v = c.word_port(k[1], false, 0, 0)) return v;
    const uint32_t a = k[1] & 0x0FFFFFFFu;
    if (s5IndexWord(c, a)) return c.peek(kS5IndexReg + 4 * (a - kS5IndexWord));
    return c.mem(a);
  });
}

} // namespace qor::sim
