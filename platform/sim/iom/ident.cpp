// What the modules of a simulated card answer to identification.
#include "platform/sim/iom/ident.h"

#include "hw/iocport.h"
#include "hw/iom_hw.h"
#include "platform/sim/jtag/jtagcard.h"

namespace qor::sim {
namespace {

// A chain without a device: TDO follows TDI, so every data shift gives back
// the word shifted in. Instruction shifts and the returns to idle are the
// chain's usual answers.
class EchoChain : public ConfigPort {
public:
  // Returning nothing hands the command back to the chain's usual handling; returning data makes
  // the shift read its own input.
  std::optional<uint32_t> command(JtagDevice&, uint32_t addr, uint32_t data, uint32_t) override {
    const uint32_t hi = addr >> 24;
    // An instruction shift is told by its address: top byte 0x38 or 0x18 with bits 8-23 clear.
    if ((addr & 0x00FFFF00u) == 0 && (hi == 0x38 || hi == 0x18) && addr != 0) return std::nullopt;
    if (addr == 255 || addr == 1 || addr == 32 || addr == 127) return std::nullopt;
    return data;
  }
};

// A device reached only through the module-chain form of an instruction
// shift (read lanes set in the length word); other shifts read all ones.
class ModulePathOnly : public ConfigPort {
public:
  std::optional<uint32_t> command(JtagDevice&, uint32_t addr, uint32_t, uint32_t len) override {
    const uint32_t hi = addr >> 24;
    const bool instr = (addr & 0x00FFFF00u) == 0 && (hi == 0x38 || hi == 0x18) && addr != 0;
    if (instr) {
      // Remembered for the data shifts that follow, which carry no path of their own. A length
      // word of 0x106 opens the device, 0x006 closes it until the next instruction shift.
      module_ = (len & 0xF00) != 0;
      return module_ ? std::nullopt : std::optional<uint32_t>(0xFFFFFFFFu);
    }
    if (addr == 255 || addr == 1 || addr == 32) return std::nullopt;
    return module_ ? std::nullopt : std::optional<uint32_t>(0xFFFFFFFFu);
  }

private:
  // Starts closed, so a data shift before any instruction shift reads all ones.
  bool module_ = false;
};

constexpr uint32_t kDesignLow = uint32_t(hw::kModDesignWord);

} // namespace

// Builds the site's JTAG device first, then adds a window handler for the design word. The
// returned SiteDesign is shared with that handler, so changing its word later changes the next
// answer.
std::shared_ptr<SiteDesign> fit_site_ident(Card& card, int site, const SiteIdent& s) {
  JtagDevice dev;
  dev.idcode = s.idcode;
  dev.usercode = s.usercode;
  dev.sample = s.sample;
  dev.irlen = s.irlen;
  dev.intel = s.intel;
  // At most one of the three cases applies; any other chain kind leaves an ordinary device with
  // the codes set above.
  if (s.chain == SiteIdent::Chain::AllOnes) dev.silent = true;
  if (s.chain == SiteIdent::Chain::Echo) dev.config = std::make_shared<EchoChain>();
  if (s.chain == SiteIdent::Chain::ModulePath) dev.config = std::make_shared<ModulePathOnly>();
  const uint32_t chain = module_chain_code(site);
  JtagFit fit;
  fit.devices.emplace_back(chain, dev);
  fit_jtag(card, fit);
  auto design = std::make_shared<SiteDesign>();
  design->word = s.design;
  std::lock_guard lk(card.mutex());
  card.jtag().fit_part([design, chain](int fn, uint32_t addr, uint32_t, uint32_t) -> std::optional<uint32_t> {
    // Claims only function 17 at the design word's low address with this site's chain in bits
    // 16-28. All else, and a site with no design word, is passed on, so reads counts answered
    // reads only.
    if (fn != 17 || ((addr >> 16) & 0x1FFF) != chain || (addr & 0xFFFF) != kDesignLow || !design->word)
      return std::nullopt;
    ++design->reads;
    return *design->word;
  });
  return design;
}

// Works on a copy of m; the returned object is the one the handler uses, so resets and reset_fixes
// are to be read and changed there.
std::shared_ptr<Q9Module> fit_q9_module(IocPort& port, const Q9Module& m) {
  auto mod = std::make_shared<Q9Module>(m);
  const uint32_t probe = uint32_t(hw::kQ9Probe), id = uint32_t(hw::kQ9ModuleId);
  port.part_regs[probe] = mod->probe_ok ? hw::kQ9ProbeAnswer : 0;
  port.part_regs[id] = mod->id;
  port.on_part = [mod, probe](IocPort& pt, uint32_t cmd, uint32_t data) {
    const uint32_t part = cmd >> 28, func = (cmd >> 24) & 0xF, a = cmd & 0xFFFFFF;
    // Part, function, address and data must all match, or the command is not counted as a reset.
    if (part != 0 || func != uint32_t(hw::kPartOpReset) || a != probe || data != uint32_t(hw::kQ9ProbeReset)) return;
    ++mod->resets;
    // With probe_ok false the probe reads 0 until this point, so a host sees the module only after
    // its reset.
    if (mod->reset_fixes) pt.part_regs[probe] = hw::kQ9ProbeAnswer;
  };
  return mod;
}

std::shared_ptr<StatusWord6> fit_status_word6(Card& card, uint32_t word) {
  auto st = std::make_shared<StatusWord6>();
  st->word = word;
  std::lock_guard lk(card.mutex());
  NodeBuffer& node = card.jtag().nodes.at(card.desc().type == 8 ? kChainMain | 0x20 : kChainMain);
  // The earlier handler is kept and called for requests not meant for these two addresses, so
  // handlers fitted one after another all stay in effect.
  auto before = node.handler;
  NodeBuffer* np = &node;
  node.handler = [st, before, np](const NodeRequest& r) -> NodeReply {
    const uint32_t type = r.hdr[0] & 0xFFFF, addr = r.hdr[1];
    const bool ours = r.has_hdr && (addr == uint32_t(hw::kT6StatusAddr) || addr == uint32_t(hw::kT6RiosAddr));
    // Type 1 reads and type 2 writes. Other types at these addresses fall through to the earlier
    // handler or the memory.
    if (ours && (type == 1 || type == 2)) {
      NodeReply a;
      a.hdr[0] = r.hdr[0];
      a.hdr[1] = r.hdr[1];
      if (type == 2) {
        const uint32_t v = r.payload.empty() ? 0 : r.payload[0];
        st->writes.push_back({addr, v});
        // Writing the ask value makes the status read as the fitted word; any other value reads
        // back as written. The second address only logs writes and reads 0.
        if (addr == uint32_t(hw::kT6StatusAddr)) st->reads_as = v == hw::kT6StatusAsk ? st->word : v;
      } else {
        a.payload.push_back(addr == uint32_t(hw::kT6StatusAddr) ? st->reads_as : 0);
        a.bytes = 4;
      }
      return a;
    }
    if (before) return before(r);
    // Node memory as the buffer keeps it.
    NodeReply a;
    a.hdr[0] = r.hdr[0];
    a.hdr[1] = r.hdr[1];
    const uint32_t n = r.hdr[0] >> 16;
    if (r.has_hdr && (type == 1 || type == 3)) {
      // The byte count is rounded up, so 5 bytes give 2 words. Type 3 steps through memory, type 1
      // repeats the same word; words past the end read 0.
      for (uint32_t i = 0; i < (n + 3) / 4; ++i) {
        const size_t w = addr / 4 + (type == 3 ? i : 0);
        a.payload.push_back(w < np->memory.size() ? np->memory[w] : 0);
      }
      a.bytes = int(n);
    } else if (r.has_hdr && (type == 2 || type == 4)) {
      // Type 4 writes successive words, while type 2 puts each one at the same address, so the
      // last stays. Words past the end are dropped.
      for (size_t i = 0; i < r.payload.size(); ++i) {
        const size_t w = addr / 4 + (type == 4 ? i : 0);
        if (w < np->memory.size()) np->memory[w] = r.payload[i];
      }
    } else {
      // Requests of other types, or without a header, get their payload back.
      a.payload = r.payload;
      a.bytes = r.bytes;
    }
    return a;
  };
  return st;
}

} // namespace qor::sim
