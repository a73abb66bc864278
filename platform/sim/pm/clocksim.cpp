// Clock sources of a simulated card.
#include "platform/sim/pm/clocksim.h"

#include <cmath>
#include <optional>

#include "hw/commands.h"
#include "hw/iocclk.h"

namespace qor::sim {

namespace hw = qor::hw;

// P is 2 * (pb + 4) + po, divided by q and the post divider; registers never written count as 0.
// With pb = 46, po = 0, q = 3 + 2 = 5 and divider 4 (post 2), the output is 100 / 10 times the
// reference, 100 MHz.
int64_t Cy22150::output() const {
  auto reg = [&](uint32_t r) -> uint32_t {
    auto it = regs.find(r);
    return it == regs.end() ? 0u : it->second;
  };
  const uint32_t pb = (reg(hw::kCyPll0) & 3) << 8 | reg(hw::kCyPll1);
  const uint32_t po = reg(hw::kCyPll2) >> 7, q = (reg(hw::kCyPll2) & 0x7F) + 2;
  const uint32_t pd = reg(hw::kCyDiv1);
  const uint32_t post = pd == 4 ? 2 : pd == 6 ? 3 : pd;
  // Divider unset or 0; q needs no such test, being at least 2.
  if (post == 0) return 0;
  const double P = 2.0 * pb + 8 + po;
  return int64_t(std::trunc(P * (hw::kClockRef / q) / post));
}

std::shared_ptr<Cy22150> fit_cy22150(Card& card) {
  auto chip = std::make_shared<Cy22150>();
  card.set_command(hw::kCmdIocClock, [chip](Card&, const Card::Command& k) -> std::optional<uint32_t> {
    // Only the low byte is stored, while the reply echoes the whole word.
    chip->regs[k[1] & 0xFF] = uint8_t(k[2]);
    ++chip->writes;
    return k[2];
  });
  return chip;
}

std::shared_ptr<PortClock> fit_port_clock(Card& card, const PortClockDesc& d) {
  auto clk = std::make_shared<PortClock>(d);
  card.set_command(hw::kCmdPortClock, [clk](Card& c, const Card::Command& k) -> std::optional<uint32_t> {
    // A silent card leaves the measurement count and both mailbox words untouched.
    if (clk->desc.silent) return std::nullopt;
    ++clk->measurements;
    // k[3] port clock cycles are counted; the processor clock runs meanwhile.
    const uint32_t n = k[3];
    // Cycles scale by the clock ratio: n = 1000000 at 50 MHz port and 100 MHz processor clock
    // gives 2000000.
    const uint32_t proc = uint32_t(std::llround(double(n) * clk->desc.proc_hz / clk->desc.port_hz));
    // The end count wraps: from 0x0FFFF000, n = 0x2000 ends at 0x1000, so a reader must subtract
    // modulo the span to get n back.
    c.set_mailbox_word(1, (clk->desc.c1 + n) & (hw::kCountSpan - 1)); // register 116
    c.set_mailbox_word(2, clk->desc.c1);                              // register 120
    if (clk->desc.overrange) return hw::kCountSpan;
    return hw::kCountSpan - proc;
  });
  return clk;
}

std::shared_ptr<RateMeter> fit_rate_meter(PmBus& bus, uint32_t chain) {
  auto m = std::make_shared<RateMeter>();
  wrap_node(bus, chain, [m](const NodeRequest& r) -> std::optional<NodeReply> {
    const uint32_t type = r.hdr[0] & 0xFFFF;
    if (!r.has_hdr || r.hdr[1] != uint32_t(hw::kRateMeter)) return std::nullopt;
    NodeReply a;
    a.hdr[0] = r.hdr[0];
    a.hdr[1] = r.hdr[1];
    // A write with an empty payload changes nothing and still gets a header-only reply.
    if ((type == 2 || type == 4) && !r.payload.empty()) {
      m->selected = int(r.payload[0]);
      ++m->selects;
    } else if (type == 1 || type == 3) {
      auto it = m->counts.find(m->selected);
      a.payload.push_back(it == m->counts.end() ? 0 : it->second);
      a.bytes = 4;
    }
    return a;
  });
  return m;
}

std::shared_ptr<RateMeter> fit_card_rate_meter(Card& card) {
  auto m = std::make_shared<RateMeter>();
  constexpr uint32_t kWord = uint32_t(hw::kRateMeter) >> 2;
  card.add_word_port([m](uint32_t word, bool write, uint32_t value, uint32_t mask) -> std::optional<uint32_t> {
    if ((word & 0x0FFFFFFFu) != kWord) return std::nullopt;
    if (write) {
      // Bits outside the mask become 0; they are not kept from the earlier selection.
      m->selected = int(value & mask);
      ++m->selects;
      return value & mask;
    }
    auto it = m->counts.find(m->selected);
    return it == m->counts.end() ? 0u : it->second;
  });
  return m;
}

double si514_output(const I2cDevice& d) {
  const auto& r = d.regs;
  // Registers 5-8 form a little-endian word: its low 29 bits are the fraction, its top 3 the low
  // bits of the integer part, which register 9 continues.
  const uint32_t w = uint32_t(r[5]) | uint32_t(r[6]) << 8 | uint32_t(r[7]) << 16 | uint32_t(r[8]) << 24;
  const double mint = double(uint32_t(r[9]) << 3 | w >> 29), mfrac = double(w & 0x1FFFFFFF);
  const double hs = double(uint32_t(r[10]) | uint32_t(r[11] & 3) << 8), ls = double(1u << ((r[11] >> 4) & 7));
  // ls is at least 1, so only hs can make the divisor zero.
  if (hs == 0) return 0;
  return hw::kSiFxo * (mint + mfrac / 536870912.0) / (hs * ls);
}

} // namespace qor::sim
