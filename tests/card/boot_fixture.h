// Booting simulated cards in tests: a card of a kind with its boot
// behaviour fitted (platform/sim/boot/bootsim.h), and the firmware files of
// that kind written under a temporary installation root.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "boot/fw_fixture.h"
#include "hw/firmware_hw.h"
#include "platform/sim/boot/bootsim.h"
#include "platform/sim/boot/fpgasim.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace boottest {

using fwtest::Bytes;

// The controller code of series-5 cards: an ELF whose body carries seed.
using fwimage::controller_elf;

// Soft-processor code of n words (9 bits each), starting at seed.
inline std::vector<uint16_t> soft_code(int n, uint16_t seed) { return fwimage::soft_code(n, seed); }
inline Bytes code_bytes(const std::vector<uint16_t>& c) { return fwimage::code_bytes(c); }
// A clock-generator register list: register, value, mask per word.
using fwimage::slr_list;

// A processor-module FPGA image as a firmware file stores it (fwimage.h).
inline std::vector<uint32_t> pm_bitstream(size_t frames, uint32_t seed) { return fwimage::pm_bitstream(frames, seed); }
inline Bytes pm_image(size_t frames, uint32_t seed) { return fwimage::pm_image(frames, seed); }

// A card description with processor modules of model type in its first
// sites, each with an FPGA that takes configuration and answers idcode.
inline qor::sim::CardDesc with_pms(qor::sim::CardDesc d, int type, uint32_t idcode, int sites,
                                   std::vector<std::shared_ptr<qor::sim::XilinxConfig>>* configs) {
  for (int i = 0; i < sites; ++i) {
    qor::sim::PmFit f(idcode, type, type);
    auto cfg = std::make_shared<qor::sim::XilinxConfig>();
    f.fpga.config = cfg;
    if (configs) configs->push_back(cfg);
    d.pms[size_t(i)] = f;
  }
  return d;
}

// Controller code of older cards: 48-bit words, 6 bytes each (fwimage.h).
using fwimage::sharc_image;

// A card of description desc with its boot fitted, firmware root made and
// the card opened with the configuration items.
struct BootCard {
  explicit BootCard(const qor::sim::CardDesc& desc, std::string items = "IOM=TEST", const qor::sim::BootDesc& boot = {})
      : root(), card(desc, {.items = std::move(items)}) {
    sim_boot = qor::sim::fit_boot(*card.card, boot);
    ::setenv("QORROOT", root.root().c_str(), 1);
  }
  std::string card_file(const std::string& tail = "") {
    return root.dat("qor" + lower(getCardName(card.h.type)) + tail + ".prm");
  }
  // Writes the controller code of this card's kind: ELF code on types 5
  // and 6, soft-processor code (and the SL clock list of type 7) on 7-9,
  // DSP code on the cards of other series (types 3, 4, 10, 12).
  void write_controller(uint8_t seed = 0x40) {
    const int t = card.h.type;
    if (t >= 7 && t <= 9) {
      root.write(card_file(), fwtest::prm(code_bytes(soft_code(24, seed))));
      if (t == 7) root.write(card_file("_slr250"), fwtest::prm(slr_list()));
    } else if (t >= 5 && t <= 6) {
      root.write(card_file(), fwtest::prm(controller_elf(seed)));
    } else {
      root.write(card_file(), fwtest::prm(sharc_image(seed)));
    }
  }
  // Writes an IOC image of n words (older cards load it by name).
  Bytes write_ioc(const std::string& type, size_t n, uint32_t seed) {
    Bytes b = fwimage::ioc_image(n, seed);
    root.write(card_file("_" + type), fwtest::prm(b));
    return b;
  }
  // The main soft processor's code as the card has it (empty: none).
  std::vector<uint16_t> soft_loaded() { return sim_boot->soft ? sim_boot->soft->code : std::vector<uint16_t>{}; }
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
