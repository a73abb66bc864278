// Test fixture of the JTAG and node-message tests: an opened simulated card,
// and a card port that records every card command and answers
// from the simulated JTAG chains, node buffers and card memory.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "device/cardport.h"
#include "device/usbjtag.h"
#include "platform/sim/jtag/jtagsim.h"
#include "platform/sim/node/nodesim.h"
#include "qub.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace qortest {

// A simulated card of the given type and revision, opened the way a
// program opens it; the tests reach it through a FakeCard or the handle.
using SimHandle = qor::test::OpenedHandle;

// A card of `type` opened with the items (its modules, processor modules
// and flags).
inline SimHandle sim_handle(int type, int revision = 0, std::string items = "IOM=TEST") {
  return SimHandle(qor::sim::CardDesc::of_type(type, revision), qor::test::Opening{.items = std::move(items)});
}

struct Cmd {
  int fn;
  uint32_t a, d, l;
  bool operator==(const Cmd& o) const { return fn == o.fn && a == o.a && d == o.d && l == o.l; }
};
inline void PrintTo(const Cmd& c, std::ostream* os) {
  char b[80];
  std::snprintf(b, sizeof b, "{%d, %08x, %08x, %08x}", c.fn, c.a, c.d, c.l);
  *os << b;
}

class FakeCard final : public qor::device::CardPort {
public:
  explicit FakeCard(QUBSTRUCT* h) : h_(h) {
    chains.mem_read = [this](uint32_t a) { return mem[a]; };
    chains.mem_write = [this](uint32_t a, uint32_t v) { mem[a] = v; };
  }
  std::vector<Cmd> cmds;                      // card commands in order
  std::vector<Cmd> transfers;                 // {dir, addr, words, type}
  std::vector<uint32_t> fifo;                 // words written to the FIFO
  std::vector<std::pair<int, uint32_t>> regs; // register writes {offset, value}; reads as {-offset, 0}
  std::function<uint32_t(int off)> reg_read;
  qor::sim::JtagChains chains;
  qor::sim::NodeBuffers nodes;
  std::map<uint32_t, uint32_t> mem;
  std::function<bool(const Cmd&, uint32_t&)> answer; // overrides the simulation when it returns true
  bool link = false;                                 // the USB JTAG link carries command 20 and bulk shifts
  int depth = 0, locks = 0, max_depth = 0;

  uint32_t acmd(int fn, uint32_t a, uint32_t d, uint32_t l) override {
    Cmd c{fn, a, d, l};
    cmds.push_back(c);
    uint32_t r = 0;
    if (answer && answer(c, r)) return r;
    switch (fn) {
    case 20:
      if (link) {
        uint32_t st = 0;
        return qor::device::usb_request(h_, 20, a, d, l, {}, st) ? st : ACMD_TIMEOUT;
      }
      return chains.command(a, d, l);
    case 16:
    case 17: return nodes.command(fn, a, d, l, r) ? r : 0;
    case 1: mem[a] = d; return d;
    case 2: return mem[a];
    default: return 0;
    }
  }
  int lock() override {
    ++locks;
    max_depth = std::max(max_depth, ++depth);
    return depth;
  }
  void unlock() override { --depth; }
  int wfifo(const void* buf, int bytes, int) override {
    const auto* w = static_cast<const uint32_t*>(buf);
    for (int i = 0; i < (bytes + 3) / 4; ++i) fifo.push_back(w[i]);
    return bytes;
  }
  int transfer(void* buf, int bytes, uint32_t addr, int dir, int type) override {
    transfers.push_back({dir, addr, uint32_t(bytes / 4), uint32_t(type)});
    auto* w = static_cast<uint32_t*>(buf);
    for (int i = 0; i < bytes / 4; ++i) {
      if (dir > 0) mem[addr + uint32_t(i)] = w[i];
      else w[i] = mem[addr + uint32_t(i)];
    }
    return bytes;
  }
  uint32_t rreg(int off) override {
    regs.push_back({-off, 0});
    return reg_read ? reg_read(off) : 0;
  }
  void wreg(int off, uint32_t v) override { regs.push_back({off, v}); }
  bool usb_open() override { return link; }
  bool usb(int type, uint32_t a, uint32_t b, uint32_t c, std::span<uint32_t> data, uint32_t& status) override {
    return qor::device::usb_request(h_, type, a, b, c, data, status);
  }
  // Commands of one function only.
  std::vector<Cmd> of(int fn) const {
    std::vector<Cmd> r;
    for (const Cmd& c : cmds)
      if (c.fn == fn) r.push_back(c);
    return r;
  }

private:
  QUBSTRUCT* h_;
};

} // namespace qortest
