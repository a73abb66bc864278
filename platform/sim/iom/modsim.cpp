// I/O modules of a simulated card: soft-processor windows, command blocks,
// part windows, the part stream and module registers.
#include "platform/sim/iom/modsim.h"

#include "hw/commands.h"
#include "hw/iom_hw.h"
#include "hw/pm_hw.h"
#include "platform/sim/iom/d2awg/awg.h"
#include "platform/sim/iom/d2rf/d2rf.h"
#include "platform/sim/iom/gps/gps.h"
#include "platform/sim/iom/rovald/quenta.h"
#include "platform/sim/jtag/jtagcard.h"

namespace qor::sim {

using namespace qor::hw;

namespace {

// Module site (0, 1) of a select word's chain code, or -1.
int site_of_chain(uint32_t addr) {
  const uint32_t chain = (addr >> 16) & 0x1FFF;
  if (chain == kChainSite1 || chain == 0x11) return 0;
  if (chain == kChainSite2 || chain == 0x12) return 1;
  return -1;
}

// Four bytes or more are handled apart because a shift by 32 is undefined; a length of 2 gives
// 0xFFFF.
uint32_t bytes_mask(uint32_t len) { return len >= 4 ? 0xFFFFFFFFu : (1u << (8 * len)) - 1; }

} // namespace

uint32_t SoftModule::word(uint32_t addr) const {
  auto it = window.find(addr & ~3u);
  return it == window.end() ? 0 : it->second;
}

// Merges the bytes into the aligned word: one byte at offset 2 changes only bits 16-23. Bytes that
// would run past the word are dropped, not carried into the next.
void SoftModule::store(uint32_t addr, uint32_t v, uint32_t len) {
  const uint32_t sh = 8 * (addr & 3u), m = bytes_mask(len) << sh;
  uint32_t& w = window[addr & ~3u];
  w = (w & ~m) | ((v << sh) & m);
}

// Words beyond the announced burst are ignored, so the pointer ends just after the last word
// expected.
void SoftModule::fifo_word(uint32_t w) {
  if (fifo_left_ == 0) return;
  window[ptr_ & ~3u] = w;
  ptr_ += 4;
  --fifo_left_;
}

bool SoftModule::command(Card& c, int fn, uint32_t low, uint32_t data, uint32_t len, uint32_t& answer) {
  if (fn == 16 && low == kJwMemAddr) {
    ptr_ = data;
    answer = data;
    return true;
  }
  if (low == kJwMemData) {
    if (fn == 16) {
      if (len > 16) { // a burst through the FIFO follows
        fifo_left_ = len / 4;
        answer = data;
        return true;
      }
      const uint32_t at = ptr_;
      store(at, data, len);
      // The store comes first, so the trigger sees the control word with the count in it. Only
      // accesses of four bytes or more advance the pointer; this one-byte write leaves it on the
      // control word.
      if ((at & ~3u) == kIomCtl && len == 1 && fault != ModFault::Silent) trigger(c, data & 0xFF);
      if (len >= 4) ptr_ += 4;
      answer = data;
    } else {
      // Blocks run lazily: a window read at or after the due time is what runs a pending block, so
      // its effects and status appear from that read on.
      settle(c);
      const uint32_t at = ptr_;
      if ((at & ~3u) == kIomHeartbeat && fault != ModFault::Silent) window[kIomHeartbeat] = uint32_t(c.now() / 1000);
      answer = (word(at) >> (8 * (at & 3u))) & bytes_mask(len);
      if (len >= 4) ptr_ += 4;
    }
    return true;
  }
  // Part windows.
  const int p = int(low / kPartStride);
  ModPart& pt = parts[p];
  const bool ctl = (low % kPartStride) == kPartCtl;
  if (fn == 16) {
    if (ctl) part_ctl(p, data);
    else pt.data = data;
    answer = data;
  } else if (ctl) {
    // Busy is counted in control reads, not time: with busy_reads at 2, two reads show it and the
    // third is clear. The command itself has already run.
    answer = (pt.ctl & 0x7FFFu) | (pt.high << 16);
    if (pt.busy_left > 0) {
      --pt.busy_left;
      answer |= kPartBusy;
    }
  } else {
    answer = pt.data;
  }
  return true;
}

void SoftModule::part_ctl(int p, uint32_t v) {
  ModPart& pt = parts[p];
  pt.ctl = v;
  pt.busy_left = pt.busy_reads;
  // The whole word must match, so the same low half with a nonzero high half runs as operation 2
  // on register 0xFFF. Loading a mask is not logged as a command.
  if (v == kPartLoadMask) {
    pt.mask = pt.data;
    return;
  }
  // For example, 0x3005 requests register 5, with a high field of 0.
  part_cmd(p, pt, int((v >> 12) & 0xF), v & 0xFFFu, pt.data, pt.mask, v >> 16);
}

void SoftModule::part_cmd(int p, ModPart& pt, int op, uint32_t arg, uint32_t data, uint32_t mask, uint32_t high) {
  pt.log.push_back({op, arg, data, mask, high});
  // Bits outside the mask keep their old value: 0xFF00 with data 0x0012 and mask 0x00FF becomes
  // 0xFF12.
  auto masked = [&](uint32_t& r) { r = (r & ~mask) | (data & mask); };
  switch (op) {
  case 0: masked(pt.value); break;
  case 1: pt.data = pt.status; break;
  case 2: masked(pt.regs[arg]); break;
  case 3: pt.data = pt.regs[arg]; break;
  default: break;
  }
  // A loaded mask serves one command, reads included. It is reset before the hooks run, so they
  // find the mask used in the log entry, not in the part.
  pt.mask = 0xFFFFFFFFu;
  if (pt.on_cmd) pt.on_cmd(pt, pt.log.back());
  for (size_t k = 0; k < part_hooks.size(); ++k) part_hooks[k](*this, p, pt, pt.log.back());
}

// Checks the queued block and schedules it. A control word without the expected tag is counted as
// a trigger but otherwise ignored.
void SoftModule::trigger(Card& c, uint32_t count) {
  ++triggers;
  if (fault == ModFault::ForeignTag) {
    window[kIomCtl] = 0xDEAD0000u | count;
    return;
  }
  const uint32_t ctl = word(kIomCtl);
  if ((ctl & kIomTagMask) != kIomTag) return;
  std::vector<uint32_t> cmds;
  // The check word is the tagged count XORed with each command word: two words 0x0F and 0xF0 need
  // (tag | 2) ^ 0xFF.
  uint32_t check = count | kIomTag;
  for (uint32_t i = 0; i < count; ++i) {
    cmds.push_back(word(kIomCmdArea + 4 * i));
    check ^= cmds.back();
  }
  if (fault == ModFault::BadCheck) check ^= 1;
  if (check != word(kIomCheck)) {
    // The cast through 16 bits keeps the sign out of the tag: -2 becomes 0xFFFE in the low half.
    window[kIomCtl] = kIomTag | uint16_t(int16_t(-2));
    return;
  }
  // The module keeps its own copy, so later writes to the command area don't change the block. The
  // control word shows the count until settle() puts the status there.
  block_ = std::move(cmds);
  pending_ = true;
  due_ = c.now() + (fault == ModFault::Slow ? slow_us : us_per_word * count);
}

void SoftModule::settle(Card& c) {
  if (!pending_ || c.now() < due_) return;
  pending_ = false;
  ++blocks_run;
  blocks.push_back(block_);
  int16_t st = run(block_);
  // The block has already run here, so its register writes stand although the host sees a failure.
  if (fault == ModFault::NegativeStatus) st = negative_status;
  window[kIomCtl] = kIomTag | uint16_t(st);
}

int16_t SoftModule::run(const std::vector<uint32_t>& b) {
  uint32_t last_read = 0;
  size_t i = 0;
  // Reading past the end gives 0, so a block cut short inside a command finishes with zero
  // operands.
  auto next = [&]() -> uint32_t { return i < b.size() ? b[i++] : 0; };
  auto write = [&](uint32_t a, uint32_t v) {
    regs[a] = v;
    writes.emplace_back(a, v);
    for (size_t k = 0; k < write_hooks.size(); ++k) write_hooks[k](*this, a, v);
  };
  while (i < b.size()) {
    const uint32_t w = next(), a = w >> 8, size = (w >> 4) & 0xF;
    switch (w & 0xF) {
    case kOpRead:
      // A size of 0 means a full word.
      last_read = regs[a] & bytes_mask(size ? size : 4);
      window[kIomResult] = last_read;
      break;
    case kOpWrite: write(a, next() & bytes_mask(size ? size : 4)); break;
    // The data byte sits in the top eight bits, which leaves 16 bits of address: 0x5A0012 in the
    // upper 24 bits writes 0x5A to register 0x0012.
    case kOpByteWrite: write(a & 0xFFFF, w >> 24); break;
    case kOpRepeat:
      // The size field holds the count less one, and all the words go to the same address.
      for (uint32_t k = 0; k <= size; ++k) write(a, next());
      break;
    case kOpDelay: break;
    case kOpWaitValue:
      // This compares the value of the block's last read without reading again; a mismatch ends
      // the block, and earlier writes stand.
      if (last_read != next()) return -6;
      break;
    case kOpMessage: {
      const uint32_t m0 = next(), m1 = next(), n = next();
      // The reply overwrites the command area, which the running block no longer needs. After the
      // first two words it is filled with a + k, up to 64 words.
      for (uint32_t k = 0; k < n && k < 64; ++k) window[kIomCmdArea + 4 * k] = k == 0 ? m0 : k == 1 ? m1 : a + k;
      break;
    }
    case kOpCrc: window[kIomResult] = crc_byte; break;
    case kOpPart: {
      const uint32_t mask = next(), data = next();
      ModPart& pt = parts[int(w >> 24)];
      // The mask comes before the data in the block. Commands run this way don't make the part
      // read busy, as only part_ctl() arms that counter.
      part_cmd(int(w >> 24), pt, int((w >> 20) & 0xF), (w >> 8) & 0xFFF, data, mask, 0);
      break;
    }
    default: return -1;
    }
  }
  return 0;
}

namespace {

// Puts a soft-processor module in site 0 or 1 (kept when one is there).
void fit_soft(Card& card, IomSim& sim, int site) {
  // The window handlers below hold a bare pointer to the module, so a fitted one must stay in
  // place.
  if (sim.soft[size_t(site)]) return;
  sim.soft[size_t(site)] = std::make_unique<SoftModule>();
  SoftModule* mod = sim.soft[size_t(site)].get();
  Card* c = &card;
  WindowPart w = [c, mod](int fn, uint32_t addr, uint32_t data, uint32_t len) -> std::optional<uint32_t> {
    uint32_t answer = 0;
    mod->command(*c, fn, addr & 0xFFFF, fn == 16 ? data : 0, len, answer);
    return fn == 16 ? data : answer;
  };
  // The site's chain, and its other code when site 1 holds a module that replaces it.
  card.jtag().fit_part(module_chain_code(site), w);
  card.jtag().fit_part(site == 0 ? 0x11u : 0x12u, w);
}

} // namespace

std::shared_ptr<IomSim> fit_modules(Card& card, bool soft1, bool soft2) {
  std::lock_guard lk(card.mutex());
  IomSim& sim = card.modules();
  if (soft1) fit_soft(card, sim, 0);
  if (soft2) fit_soft(card, sim, 1);
  return card.modules_ptr();
}

std::shared_ptr<IomSim> install_modules(Card& card) {
  auto sim = std::make_shared<IomSim>();
  std::lock_guard lk(card.mutex());
  for (int site = 0; site < 2; ++site) {
    if (card.desc().modules[size_t(site)].soft) fit_soft(card, *sim, site);
    // The wideband ADC module spans both sites; its window is port 2's.
    if (card.desc().modules[size_t(site)].model == ModuleModel::Quenta && !sim->quenta)
      sim->quenta = fit_quenta(card, 2);
    if (card.desc().modules[size_t(site)].model == ModuleModel::D2awg)
      sim->d2awg[size_t(site)] = make_d2awg(sim->modregs[size_t(site)]);
    if (card.desc().modules[size_t(site)].model == ModuleModel::D2rf)
      sim->d2rf[size_t(site)] = fit_d2rf(card, site + 1);
    if (const ModuleFit& f = card.desc().modules[size_t(site)]; f.model == ModuleModel::Gps)
      sim->gps[size_t(site)] = make_gps(card, site + 1, f.revision, f.fpga.usercode == 0x5A71Du);
  }
  IomSim* sp = sim.get(); // owned by the card, as its handlers are
  // A soft processor's burst takes precedence over part streams, and one receiver takes all the
  // words handed over in a call; any surplus is not passed on.
  card.set_fifo_reader([sp](Card& cc) {
    IomSim* sim = sp;
    for (auto& m : sim->soft) {
      if (!m || m->fifo_wanted() == 0) continue;
      for (uint32_t w : cc.take_from_host()) m->fifo_word(w);
      return;
    }
    for (auto& m : sim->soft) {
      if (!m) continue;
      for (auto& [n, pt] : m->parts) {
        (void)n;
        if (pt.stream_left == 0) continue;
        for (uint32_t w : cc.take_from_host()) {
          if (pt.stream_left == 0) break;
          pt.stream.push_back(w);
          --pt.stream_left;
        }
        return;
      }
    }
  });
  // Card command 29 {select | part << 8, address, bytes}: raw words for a part through the FIFO.
  card.set_command(kCmdPartFlush, [sim = sp](Card&, const Card::Command& k) -> std::optional<uint32_t> {
    const int site = site_of_chain(k[1]);
    if (site < 0 || !sim->soft[size_t(site)]) return k[2];
    ModPart& pt = sim->soft[size_t(site)]->part(int((k[1] >> 8) & 0xFF));
    pt.stream_addr = k[2];
    // The length is in bytes and a partial word is dropped: 10 bytes make 2 words. New words are
    // appended to what the part's stream already holds.
    pt.stream_left = k[3] / 4;
    return k[2];
  });
  // Card commands 27 and 28 {address, data, select}: module registers of series-5 cards.
  card.set_command(kCmdFlashC, [sim = sp](Card& cc, const Card::Command& k) -> std::optional<uint32_t> {
    const int site = site_of_chain(k[3]);
    // The value is stored before the hooks are called, so that a hook can replace it with its own
    // answer.
    if (site >= 0) sim->modregs[size_t(site)].regs[k[1]] = k[2];
    if (site >= 0) sim->modregs[size_t(site)].wrote(cc.now(), k[1], k[2], false);
    if (site >= 0 && sim->d2awg[size_t(site)]) sim->d2awg[size_t(site)]->write(cc.now(), k[1], k[2]);
    return k[2];
  });
  card.set_command(kCmdFlashD, [sim = sp](Card&, const Card::Command& k) -> std::optional<uint32_t> {
    const int site = site_of_chain(k[3]);
    if (site < 0) return 0u;
    // A waveform DAC module answers by itself, so neither the read hooks nor regs are consulted
    // for its site.
    if (sim->d2awg[size_t(site)]) return sim->d2awg[size_t(site)]->read(k[1]);
    ModRegs& m = sim->modregs[size_t(site)];
    // The hooks run before the lookup so that a value they set is the one returned; a register
    // without a value reads 0.
    for (size_t i = 0; i < m.read_hooks.size(); ++i) m.read_hooks[i](m, k[1]);
    auto& r = m.regs;
    auto it = r.find(k[1]);
    return it == r.end() ? 0u : it->second;
  });
  // The older cards' bit stream: 1 starts, 0x10 ends; between them a clock
  // word, the data bits (0x10 set for a one, least significant first), and
  // the closing clock and latch words.
  card.add_ioc_watch([sim = sp](Card& cc, uint32_t reg, uint32_t v) {
    if (reg != kIocModStream1 && reg != kIocModStream2) return;
    ModRegs& m = sim->modregs[reg == kIocModStream1 ? 0 : 1];
    ++m.stream_words;
    // Inside a stream the start value counts as an ordinary word and is kept with the rest.
    if (v == kModBitStart && !m.in_stream) {
      m.in_stream = true;
      m.pending.clear();
      return;
    }
    if (!m.in_stream) return;
    if (v == kModBitEnd) {
      m.in_stream = false;
      const auto& w = m.pending;
      if (w.size() < 3) return;
      uint32_t value = 0;
      // The opening clock word and the two closing words are not data: six words carry three bits,
      // and one, zero, one decodes to 5.
      const int bits = int(w.size()) - 3;
      for (int i = 0; i < bits; ++i)
        if (w[size_t(i) + 1] & kModBitOne) value |= 1u << i;
      m.stream_values.emplace_back(value, bits);
      m.regs[0] = value;
      m.wrote(cc.now(), 0, value, true);
      return;
    }
    m.pending.push_back(v);
  });
  return sim;
}

} // namespace qor::sim
