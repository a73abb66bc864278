// A simulated card opened with a time-out of 5 seconds, a test-ramp port set
// up by the port dispatcher, and host rings registered with the simulated
// platform.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "datapath/dmaaddr.h"
#include "platform/sim/dma/dmaengine.h"
#include "sim_fixture.h"
#include "support/capture.h"

namespace flowtest {

using namespace qor::datapath;
using qor::sim::Card;
using qor::sim::CardDesc;
using qor::sim::Platform;

struct CardKind {
  int type;
  int drvver; // above 337: the driver's index registers carry the ring index
  const char* name;
};

inline std::string kindName(const testing::TestParamInfo<CardKind>& i) { return i.param.name; }

struct Rig : simtest::SimCard {
  std::vector<std::vector<uint8_t>> rings;

  explicit Rig(int type, int drvver = simtest::kDriverWithoutRingIndex)
      : Rig(simtest::data_path_card(type, 66), "IOM=TEST", drvver) {}
  // A card of that description opened with the module items.
  Rig(const CardDesc& desc, const std::string& modules, int drvver = simtest::kDriverWithoutRingIndex)
      : SimCard(desc, modules + ",TIMEOUT=5,INP=-1", drvver) {
    use_config("");
    sim.clear_trace();
  }
  qor::sim::DmaEngine& engine() { return card->dma_engine(); }
  uint64_t now() { return sim.virtual_clock().now_us(); }

  // A test-ramp port (port type 0) set up by the port dispatcher; its
  // channel (1).
  int rampPort(int bits = 16, int rate = 1000000, int pindex = 1) {
    qor::test::Capture out_cap;
    const int ch = qub_ioport(&h, PT_RAMP, pindex, -1, -1, bits, rate, 0.0, 1, 0, 0);
    const std::string out = out_cap.text();
    EXPECT_NE(out.find("Writing test ramp for acquisition/playback \n"), std::string::npos) << out;
    EXPECT_EQ(ch, 1);
    EXPECT_TRUE(h.flags & QUBF_TEST);
    const int32_t* b = h.dmac[0];
    EXPECT_EQ(b[Type], PT_RAMP);
    EXPECT_EQ(b[Port], pindex);
    EXPECT_EQ(b[Bits], bits);
    EXPECT_EQ(b[Rate], rate);
    return ch;
  }
  // A plain port on channel ch (for side and queue tests).
  void port(int ch, int type, int p, int dir, int32_t mcfg = 0, int bits = 16, int rate = 1000000) {
    int32_t* b = h.dmac[ch - 1];
    b[Type] = type;
    b[Port] = p;
    b[Bits] = bits;
    b[Rate] = rate;
    b[Dec] = 1;
    b[Reg] = 0x10;
    b[Mcfg] = mcfg;
    b[Dir] = dir;
  }
  // A host ring of `bytes` registered with the platform as mapped memory.
  MAPSTRUCT ring(size_t bytes) {
    rings.emplace_back(bytes + 64, 0xEE);
    auto& m = rings.back();
    // 64-byte aligned start inside the vector
    auto addr = reinterpret_cast<uintptr_t>(m.data());
    const size_t skew = (64 - addr % 64) % 64;
    MAPSTRUCT map{};
    map.bytes = bytes;
    map.vaddr = m.data() + skew;
    map.paddr = sim.register_memory(std::span<uint8_t>(m.data() + skew, bytes));
    return map;
  }
  int32_t cardWord(int ch, int word) { return int32_t(card->mem(blockAddress(h, ch) + uint32_t(word))); }
  void setCardWord(int ch, int word, int32_t v) { card->set_mem(blockAddress(h, ch) + uint32_t(word), uint32_t(v)); }
};

} // namespace flowtest
