// The 1 GbE SDDS module of a simulated card.
#include "platform/sim/net/sdds.h"

#include <mutex>

#include "platform/sim/iom/modsim.h"

namespace qor::sim {

namespace {

constexpr uint16_t kModCtl = 0xC000, kCtlReg = 0x8000, kConfig = 0x0100, kProgram = 0x4100, kTemplate = 0x4200,
                   kSend = 0x4400;

} // namespace

// The low byte goes out first, so 0x4004 is sent as 04 40, which is 1088: 8 bytes of UDP header,
// 56 of SDDS header and 1024 of data.
SddsModule::SddsModule() {
  tmpl[6] = 0x0008;    // EtherType 0x0800
  tmpl[0x13] = 0x4004; // UDP length 1088
}

// The 49 header words make 98 bytes, so the frame is 1122 bytes long whatever lengths the template
// holds.
void SddsModule::send_data(uint64_t us) {
  constexpr size_t kHeaderWords = 0x15 + 28, kData = 1024;
  std::vector<uint8_t> b;
  for (size_t i = 0; i < kHeaderWords; ++i) {
    b.push_back(uint8_t(tmpl[i]));
    b.push_back(uint8_t(tmpl[i] >> 8));
  }
  b.resize(b.size() + kData, 0);
  if (wire) wire->send(us, std::move(b));
}

void SddsModule::reset() {
  ++resets;
  ctl.clear();
}

// For the paged blocks the high byte picks the block and the low byte the index, which therefore
// stays inside the 256-word arrays. Addresses that match no case are kept in seq, their data in
// order of arrival.
void SddsModule::take(uint64_t us, uint16_t addr, uint16_t data) {
  pairs.emplace_back(addr, data);
  if (addr == kModCtl) {
    modctl = data;
    if (data == 0) reset();
  } else if ((addr & 0xFF00) == kCtlReg) {
    ctl[addr & 0xFF] = data;
  } else if ((addr & 0xFF00) == kProgram) {
    program[addr & 0xFF] = data;
  } else if ((addr & 0xFF00) == kTemplate) {
    tmpl[addr & 0xFF] = data;
  } else if ((addr & 0xFF00) == kSend) {
    const size_t b = addr & 0xFF;
    std::vector<uint8_t> bytes;
    // Stops at the template's end: word 250 with a length of 10 sends 6 words, 12 bytes.
    for (size_t i = b; i < b + data && i < tmpl.size(); ++i) {
      bytes.push_back(uint8_t(tmpl[i]));
      bytes.push_back(uint8_t(tmpl[i] >> 8));
    }
    if (wire) wire->send(us, std::move(bytes));
  } else if (addr == kConfig) {
    config = data;
  } else if ((addr & 0xFF00) == 0x0200) {
    rx_addr[addr] = data;
  } else {
    seq[addr].push_back(data);
  }
}

std::shared_ptr<SddsModule> fit_sdds(Card& card, int site, std::shared_ptr<Wire> wire) {
  auto model = std::make_shared<SddsModule>();
  model->wire = wire ? std::move(wire) : std::make_shared<Wire>();
  std::lock_guard lk(card.mutex());
  ModRegs& regs = card.modules().modregs[size_t(site - 1)];
  std::weak_ptr<SddsModule> weak = model;
  // Kept behind a pointer so that the callback and its copies change the same state. Writing
  // 0x4206 and then 0x0008 calls take once, with the second write's time, and sets template word
  // 6.
  auto half = std::make_shared<std::pair<bool, uint16_t>>(false, 0); // an address word waiting for its data
  regs.watch([weak, half](ModRegs&, const ModRegs::Write& w) {
    auto self = weak.lock();
    if (!self || w.reg != 0 || self->silent) return;
    const uint16_t v = uint16_t(w.value);
    if (!half->first) {
      *half = {true, v};
      return;
    }
    half->first = false;
    self->take(w.us, half->second, v);
  });
  return model;
}

} // namespace qor::sim
