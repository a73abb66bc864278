// The made-up firmware qubfwgen lays out in the build tree's installation
// root: every simulated card kind that opens, and every processor-module
// model the simulation identifies, boots from it through qub_reset, and the
// simulated card holds the installed files' code.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "boot/fw_fixture.h"
#include "platform/sim/boot/bootsim.h"
#include "platform/sim/boot/fpgasim.h"
#include "platform/sim/boot/ppcsim.h"
#include "platform/sim/boot/sharcsim.h"
#include "platform/sim/boot/softsim.h"
#include "platform/sim/jtag/jtagcard.h"
#include "platform/sim/platform.h"
#include "support/capture.h"
#include "support/opened_card.h"
#include "tools/card_kinds.h"

namespace {

using cardkinds::Code;
using cardkinds::installed_data;
using cardkinds::Kind;
using cardkinds::kKinds;
using cardkinds::stem;

// qub_reset on each card kind that opens, from the build tree's
// installation root: the simulated card holds the code the boot loaded,
// word for word as the installed files have it.
TEST(BuildRootFirmware, EveryCardKindHoldsWhatItsBootLoaded) {
  const char* old = std::getenv("QORROOT");
  const std::string kept = old ? old : "";
  for (const Kind& k : kKinds) {
    if (k.code == Code::Refused) continue;
    SCOPED_TRACE(k.name);
    std::vector<std::pair<int, qor::sim::CardDesc>> cards;
    ASSERT_TRUE(qor::sim::Platform::parse(std::string("0:") + k.name, cards));
    ASSERT_EQ(cards.size(), 1u);
    EXPECT_EQ(cards[0].second.type, k.type);
    // As the test program opens a card: no I/O modules, the clock multiplexer.
    qor::test::OpenedCard card(cards, {.items = "IOM=NONE,MUXCLK=I"});
    auto boot = qor::sim::fit_boot(*card.card);
    // The opened card's factory points QORROOT nowhere; the boot reads the
    // build tree's installation root.
    ::setenv("QORROOT", (std::string(QUB_BUILD_ROOT) + "/root").c_str(), 1);
    int r = 0;
    const std::string out = qor::test::captured([&] { r = qub_reset(&card.h, 0); });
    EXPECT_EQ(r, 1) << out;
    EXPECT_EQ(card.card->mem(card.h.cbase | 0x79FF), 399u);
    const fwtest::Bytes code = installed_data(stem(k) + ".prm");
    ASSERT_FALSE(code.empty());
    switch (k.code) {
    case Code::Dsp: {
      // The kernel, the image's last 1536 bytes, taken once and running.
      ASSERT_NE(boot->sharc, nullptr);
      EXPECT_EQ(boot->sharc->kernels, 1);
      EXPECT_TRUE(boot->sharc->running);
      ASSERT_GE(code.size(), size_t(qor::sim::SharcBoot::kKernelBytes));
      EXPECT_EQ(boot->sharc->kernel, fwtest::Bytes(code.end() - qor::sim::SharcBoot::kKernelBytes, code.end()));
      // The IOC image through the byte register (revision 0: the old
      // method), then a 16-byte tail of zeros; its CRC in the IOC slot.
      const fwtest::Bytes ioc = installed_data(stem(k) + "_iix.prm");
      fwtest::Bytes sent = ioc;
      sent.resize(ioc.size() + 16, 0);
      EXPECT_EQ(card.card->byte_port(), sent);
      EXPECT_EQ(card.card->mem(card.h.cbase | 0x79E0), fwtest::crc_words(fwtest::le_words(ioc)));
      break;
    }
    case Code::Elf: {
      // The ELF's body, its last 64 bytes, in the boot RAM from 0x4000.
      ASSERT_NE(boot->ram, nullptr);
      for (size_t i = 0; i < 64; ++i)
        EXPECT_EQ(boot->ram->ram[0x4000 + i], code[code.size() - 64 + i]) << i;
      EXPECT_EQ(boot->starts, 1);
      break;
    }
    case Code::Soft: {
      // 16-bit words, low byte first.
      std::vector<uint16_t> words;
      for (size_t i = 0; i + 1 < code.size(); i += 2) words.push_back(uint16_t(code[i] | code[i + 1] << 8));
      ASSERT_NE(boot->soft, nullptr);
      EXPECT_EQ(boot->soft->code, words);
      if (k.type == 7) {
        // The SL memory clock list: register 31 = 0x0A, register 32 = 0xF0.
        auto* gen = boot->ioc->device(2, 0xE0);
        ASSERT_NE(gen, nullptr);
        EXPECT_EQ(gen->regs[31], 0x0A);
        EXPECT_EQ(gen->regs[32], 0xF0);
      }
      break;
    }
    case Code::Refused:
      break;
    }
  }
  if (old) ::setenv("QORROOT", kept.c_str(), 1);
  else ::unsetenv("QORROOT");
}

// qub_reset from the build tree's installation root with a processor
// module of each model the simulation fits (the card flag PM1 naming it, as
// the module's own card flags do): on a QUB5 card the FPGA image of suffix
// "hh" ("rr" for the newest models), on a ZAV4 card, whose module the
// library takes for a hestra unless told otherwise, hestra's "ss" image. The
// module's FPGA holds the installed image word for word and its processor
// the installed code. (An orvek module does not answer its IDCODE in the
// simulation: the boot skips it.)
TEST(BuildRootFirmware, EveryProcessorModuleModelHoldsWhatItsBootLoaded) {
  struct Model {
    const char* card;
    const char* name;
    int type;
    const char* image;
    const char* code; // PowerPC code when it ends in "ppc_def", else soft-processor code
  } models[] = {
      {"QUB5", "HESTRA", 1, "qorhestra_hh", "qorhestrappc_def"},
      {"QUB5", "HESTRAX", 2, "qorhestrax_hh", "qorhestrappc_def"},
      {"QUB5", "ILVAN", 3, "qorilvan_hh", "qorilvan"},
      {"QUB5", "JADRIK", 4, "qorjadrik_hh", "qorjadrik"},
      {"QUB5", "KOLVAR", 5, "qorkolvar_hh", "qorkolvar"},
      {"QUB5", "LENVIK", 6, "qorlenvik_hh", "qorlenvik"},
      {"QUB5", "MORVAN", 8, "qormorvan_rr", "qormorvan"},
      {"QUB5", "NALVIK", 9, "qornalvik_rr", "qornalvik"},
      {"ZAV4", "HESTRA", 1, "qorhestra_ss", "qorhestrappc_def"},
  };
  const char* old = std::getenv("QORROOT");
  const std::string kept = old ? old : "";
  for (const Model& m : models) {
    SCOPED_TRACE(std::string(m.card) + "+" + m.name);
    std::vector<std::pair<int, qor::sim::CardDesc>> cards;
    ASSERT_TRUE(qor::sim::Platform::parse(std::string("0:") + m.card + "+" + m.name, cards));
    auto config = cards[0].second.pms[0].fpga.config;
    ASSERT_NE(config, nullptr);
    qor::test::OpenedCard card(cards, {.items = std::string("IOM=NONE,PM1=") + m.name});
    auto boot = qor::sim::fit_boot(*card.card);
    ::setenv("QORROOT", (std::string(QUB_BUILD_ROOT) + "/root").c_str(), 1);
    int r = 0;
    const std::string out = qor::test::captured([&] { r = qub_reset(&card.h, 0); });
    EXPECT_EQ(r, 1) << out;
    const fwtest::Bytes image = installed_data(std::string(m.image) + ".prm");
    ASSERT_FALSE(image.empty());
    auto* xilinx = dynamic_cast<qor::sim::XilinxConfig*>(config.get());
    ASSERT_NE(xilinx, nullptr);
    EXPECT_TRUE(xilinx->configured);
    EXPECT_EQ(xilinx->data.words, fwtest::le_words(image));
    EXPECT_EQ(card.h.loadcrc[3], fwtest::crc_words(fwtest::le_words(image)));
    const fwtest::Bytes code = installed_data(std::string(m.code) + ".prm");
    ASSERT_FALSE(code.empty());
    if (std::string(m.code).ends_with("ppc_def")) {
      // The ELF's low segment (at byte 116, behind the two program headers)
      // in the module's RAM at 0xFD000100, read by the module's low address.
      auto cpu = boot->pm_cpus[0];
      ASSERT_NE(cpu, nullptr);
      EXPECT_EQ(cpu->ram[0x100], code[116]);
      EXPECT_EQ(cpu->releases, 1);
    } else {
      std::vector<uint16_t> words;
      for (size_t i = 0; i + 1 < code.size(); i += 2) words.push_back(uint16_t(code[i] | code[i + 1] << 8));
      ASSERT_NE(boot->pm_soft, nullptr);
      const auto& soft = boot->pm_soft->at(qor::sim::pm_chain_code(m.type, 0));
      EXPECT_EQ(soft.code, words);
      EXPECT_EQ(soft.runs, 1);
    }
  }
  if (old) ::setenv("QORROOT", kept.c_str(), 1);
  else ::unsetenv("QORROOT");
}

} // namespace
