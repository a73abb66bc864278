// Booting simulated cards in tests: a card of a kind with its boot
// behaviour fitted (platform/sim/boot/bootsim.h), and the firmware files of
// that kind written under a temporary installation root.
#pragma once

#include <memory>
#include <string>

#include "boot/fw_fixture.h"
#include "hw/firmware_hw.h"
#include "platform/sim/boot/bootsim.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace boottest {

using fwtest::Bytes;

// The controller code of series-5 cards: an ELF whose body carries seed.
inline Bytes controller_elf(uint8_t seed) {
  Bytes body(64);
  for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(seed + i);
  return fwtest::elf({{qor::hw::kElfLowFrom + 0x100, 8, 8, {seed, 1, 2, 3, 4, 5, 6, 7}},
                      {qor::hw::kElfBodyFrom, uint32_t(body.size()), uint32_t(body.size()), body}});
}

// A card of description desc with its boot fitted, firmware root made and
// the card opened with the configuration items.
struct BootCard {
  explicit BootCard(const qor::sim::CardDesc& desc, std::string items = "IOM=TEST",
                    const qor::sim::BootDesc& boot = {})
      : root(), card(desc, {.items = std::move(items)}) {
    sim_boot = qor::sim::fit_boot(*card.card, boot);
    ::setenv("QORROOT", root.root().c_str(), 1);
  }
  // Writes the controller code of this card's kind.
  void write_controller(uint8_t seed = 0x40) {
    root.write(root.dat("qor" + lower(getCardName(card.h.type)) + ".prm"), fwtest::prm(controller_elf(seed)));
  }
  // qub_reset with its standard output.
  int reset(int flags, std::string* out = nullptr) {
    int r = 0;
    std::string text = qor::test::captured([&] { r = qub_reset(&card.h, flags); });
    if (out) *out = text;
    return r;
  }
  static std::string lower(std::string s) {
    for (char& c : s) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return s;
  }

  fwtest::FwRoot root;
  qor::test::OpenedCard card;
  std::shared_ptr<qor::sim::BootSim> sim_boot;
};

} // namespace boottest
