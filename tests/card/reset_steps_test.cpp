// The late steps of the card boot on simulated cards: the I/O controller
// writes after the module reload, the shared words it clears, the channel
// blocks of series-4 cards, the series-5 feature words, the bus settings,
// the network engine and QSFP bring-up, the NVMe queue words and the health
// record. Expected values are worked out by hand from the card's memory
// layout.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "boot/boot.h"
#include "card/boot_fixture.h"
#include "hw/commands.h"
#include "platform/sim/boot/busmaster.h"
#include "platform/sim/jtag/jtagcard.h"
#include "support/text_count.h"

namespace {

using boottest::BootCard;
using qor::sim::CardDesc;
namespace hw = qor::hw;

uint32_t word(BootCard& c, uint32_t off) { return c.card.card->mem(c.card.h.cbase | off); }
void set_word(BootCard& c, uint32_t off, uint32_t v) { c.card.card->set_mem(c.card.h.cbase | off, v); }

// A card of the description with its controller code written.
struct Ready {
  explicit Ready(const CardDesc& d, std::string items = "IOM=TEST") : c(d, std::move(items)) { c.write_controller(); }
  // The boot with its standard output and standard error.
  int boot(std::string* out = nullptr, std::string* err = nullptr) {
    int r = 0;
    std::string o;
    const std::string e = qor::test::captured([&] { r = c.reset(0, &o); }, qor::test::Stream::Err);
    if (out) *out = o;
    if (err) *err = e;
    return r;
  }
  BootCard c;
};

using qor::test::count_of;

struct IocWrite {
  uint32_t reg, value, len;
  bool operator==(const IocWrite&) const = default;
};
std::ostream& operator<<(std::ostream& o, const IocWrite& w) {
  return o << "(" << w.reg << ", " << w.value << ", " << w.len << ")";
}

// After the modules: card command 7 (address 3, data 0), the I/O controller
// register writes, then the side words cleared from base | 0x7FFC. Gives
// the writes between the command and the first clear, and whether the
// command came just before them.
std::vector<IocWrite> writes_before_side_clear(BootCard& c, bool* started) {
  const auto cmds = qor::test::commands(c.card.sim);
  const uint32_t side = c.card.h.cbase | 0x7FFC;
  size_t at = cmds.size();
  for (size_t i = 0; i < cmds.size(); ++i)
    if (cmds[i].cmd[0] == 1 && cmds[i].cmd[1] == side) {
      at = i;
      break;
    }
  std::vector<IocWrite> w;
  *started = false;
  if (at == cmds.size()) return w;
  size_t i = at;
  while (i > 0 && cmds[i - 1].cmd[0] == 14) {
    --i;
    w.insert(w.begin(), {cmds[i].cmd[1], cmds[i].cmd[2], cmds[i].cmd[3]});
  }
  *started = i > 0 && cmds[i - 1].cmd[0] == 7 && cmds[i - 1].cmd[1] == 3 && cmds[i - 1].cmd[2] == 0;
  return w;
}

TEST(ResetSteps, IocWritesAfterTheModuleReload) {
  const std::vector<IocWrite> common = {{196, 0, 2}, {198, 0, 1}, {199, 0, 1}, {204, 0, 4}};
  struct Case {
    const char* what;
    int type;
    std::string items;
    std::vector<IocWrite> extra;
  } cases[] = {
      {"older card", 3, "IOM=TEST", {}},
      {"series 4: register 200 as well", 4, "IOM=TEST", {{200, 0, 1}}},
      // MUXCLK=B is clock source 4; XSOE sets clock option 0x10.
      {"series 5: the clock multiplexer bytes", 5, "IOM=TEST,MUXCLK=B,XSOE", {{49, 4, 1}, {48, 0x10, 1}}},
      {"series 5, internal clock and XSAC", 6, "IOM=TEST,MUXCLK=I,XSAC", {{49, 1, 1}, {48, 0x20, 1}}},
  };
  for (const Case& k : cases) {
    Ready b(CardDesc::of_type(k.type), k.items);
    std::string out;
    ASSERT_EQ(b.boot(&out), 1) << k.what << "\n" << out;
    bool started = false;
    std::vector<IocWrite> want = common;
    want.insert(want.end(), k.extra.begin(), k.extra.end());
    EXPECT_EQ(writes_before_side_clear(b.c, &started), want) << k.what;
    EXPECT_TRUE(started) << k.what;
  }
}

// After its boot every bus card kind answers card commands: the health
// record that ends the boot reads the system monitor of type 8 through card
// command 21, which must not leave the handle without its card.
TEST(ResetSteps, EveryCardKindAnswersAfterItsBoot) {
  for (int type : {3, 4, 5, 6, 7, 8, 9}) {
    Ready b(CardDesc::of_type(type));
    std::string out;
    ASSERT_EQ(b.boot(&out), 1) << type << "\n" << out;
    EXPECT_EQ(count_of(out, "not responding"), 0) << type << "\n" << out;
    EXPECT_EQ(b.c.card.h.state, QUB_OPEN) << type;
    EXPECT_EQ(qub_acmd(&b.c.card.h, 2, int32_t(b.c.card.h.cbase | 0x79FF), 0, 0), 399) << type;
  }
}

TEST(ResetSteps, SideWordsAreClearedAndOthersKept) {
  for (int type : {3, 4, 5}) {
    Ready b(CardDesc::of_type(type));
    for (uint32_t off : {0x7FFAu, 0x7FFBu, 0x7FFCu, 0x7FFDu, 0x7FFEu}) set_word(b.c, off, 0xA5A5A5A5u);
    ASSERT_EQ(b.boot(), 1) << type;
    EXPECT_EQ(word(b.c, 0x7FFB), 0u) << type;
    EXPECT_EQ(word(b.c, 0x7FFC), 0u) << type;
    EXPECT_EQ(word(b.c, 0x7FFD), 0u) << type;
    EXPECT_EQ(word(b.c, 0x7FFE), 0u) << type;
    EXPECT_EQ(word(b.c, 0x7FFA), 0xA5A5A5A5u) << type; // not a side word
  }
}

// Series 4: channel blocks 10-47 (48 words each from base | 0x7000) get
// the staging address base | 0x7E00 in words 4 (Caddr) and 30 (Cind) and
// 256 in word 5 (Csize); blocks 9 and 48 are not theirs.
TEST(ResetSteps, Series4SpareChannelBlocks) {
  struct Block {
    int n;
    uint32_t at; // 0x7000 + 48 n
    bool set;
  };
  const Block blocks[] = {{9, 0x71B0, false}, {10, 0x71E0, true}, {11, 0x7210, true},
                          {30, 0x75A0, true}, {47, 0x78D0, true}, {48, 0x7900, false}};
  for (int type : {4, 3}) {
    Ready b(CardDesc::of_type(type));
    for (const Block& k : blocks)
      for (uint32_t w : {4u, 5u, 30u}) set_word(b.c, k.at + w, 0x5A5A0000u + w);
    ASSERT_EQ(b.boot(), 1) << type;
    const uint32_t staging = b.c.card.h.cbase | 0x7E00;
    for (const Block& k : blocks) {
      const bool set = k.set && type == 4;
      EXPECT_EQ(word(b.c, k.at + 4), set ? staging : 0x5A5A0004u) << type << " block " << k.n;
      EXPECT_EQ(word(b.c, k.at + 30), set ? staging : 0x5A5A001Eu) << type << " block " << k.n;
      EXPECT_EQ(word(b.c, k.at + 5), set ? 256u : 0x5A5A0005u) << type << " block " << k.n;
    }
  }
}

// Series 5: the feature word (16 on a type-8 card wider than one lane, bit
// 31 with NVMe controllers) in base | 0x7FED and at 0x402001, the mask
// word at 0x402003 and two cleared words.
TEST(ResetSteps, Series5FeatureWords) {
  struct Case {
    const char* what;
    CardDesc desc;
    int nvme;
    uint32_t feature;
  } cases[] = {
      {"type 5", CardDesc::of_type(5), 0, 0},
      {"type 8, four lanes", CardDesc::of_type(8), 0, 16},
      {"type 8, one lane", CardDesc::pcie_card(8, 0, 2, 1), 0, 0},
      {"type 8, four lanes, NVMe", CardDesc::of_type(8), 1, 0x80000010u},
      {"type 6, NVMe", CardDesc::of_type(6), 2, 0x80000000u},
  };
  for (const Case& k : cases) {
    Ready b(k.desc, "IOM=TEST,NVME=" + std::to_string(k.nvme));
    ASSERT_EQ(b.c.card.h.nvme, k.nvme) << k.what;
    qor::sim::Card& card = *b.c.card.card;
    set_word(b.c, 0x7FED, 0x12345678u);
    card.set_mem(0x402001, 0x12345678u);
    card.set_mem(0x402003, 0);
    card.set_mem(0x4000000, 0x77u);
    card.set_mem(0x8000000, 0x88u);
    std::string out;
    ASSERT_EQ(b.boot(&out), 1) << k.what << "\n" << out;
    EXPECT_EQ(word(b.c, 0x7FED), k.feature) << k.what;
    EXPECT_EQ(card.mem(0x402001), k.feature) << k.what;
    EXPECT_EQ(card.mem(0x402003), 0xFFFFFFFFu) << k.what;
    EXPECT_EQ(card.mem(0x4000000), 0u) << k.what;
    EXPECT_EQ(card.mem(0x8000000), 0u) << k.what;
  }
  // Older cards have none of them.
  Ready old(CardDesc::of_type(4));
  old.c.card.card->set_mem(0x402003, 0);
  ASSERT_EQ(old.boot(), 1);
  EXPECT_EQ(old.c.card.card->mem(0x402003), 0u);
}

} // namespace

namespace {

// Driver register writes (function 2) at a byte offset since the trace was
// cleared.
size_t register_write_count(BootCard& c, int32_t off) {
  size_t n = 0;
  for (const auto& e : c.card.sim.requests()) n += e.function == 2 && e.offset == off;
  return n;
}

// PCI: a latency timer (configuration byte 13) below 16 is overridden
// through PLAT (register 0xC) with 0x4000, which makes it 0x40.
TEST(ResetBusSteps, PciLatencyTimer) {
  struct Case {
    uint32_t before, after;
    const char* line; // verbose, empty: none
  } cases[] = {
      {0x00, 0x40, "Low System PCI Latency Timer = 00, override in effect\n"},
      {0x0F, 0x40, "Low System PCI Latency Timer = 0f, override in effect\n"},
      {0x10, 0x10, ""},
      {0x20, 0x20, ""},
  };
  for (const Case& k : cases) {
    Ready b(CardDesc::of_type(5), "IOM=TEST,VERBOSE=1");
    int32_t plat = int32_t(k.before << 8);
    qub_write(&b.c.card.h, 0x0C, &plat);
    ASSERT_EQ((b.c.card.card->cfg_read(0x0C) >> 8) & 0xFF, k.before);
    b.c.card.sim.clear_trace();
    std::string err;
    ASSERT_EQ(b.boot(nullptr, &err), 1) << k.before;
    EXPECT_EQ((b.c.card.card->cfg_read(0x0C) >> 8) & 0xFF, k.after) << k.before;
    EXPECT_EQ(count_of(err, "PCI Latency"), *k.line ? 1 : 0) << err;
    if (*k.line) {
      EXPECT_NE(err.find(k.line), std::string::npos) << err;
    }
    EXPECT_EQ(register_write_count(b.c, 0x0C), *k.line ? 1u : 0u) << k.before;
    EXPECT_EQ(count_of(err, "System PCIe"), 0) << err; // not a PCIe card
  }
}

// PCIe: the device control copy (register 0xE4) keeps its read request
// field (bits 14-12) within 1..3 (0 becomes 2) and its write payload field
// (bits 7-5) within the card's range: (1,1) on type 8 revision 5 and type
// 9, (0,1) on other type-8 cards, (0,0) elsewhere; WMPL sets the payload.
// The other bits stay as they were (0xABCD081F around the fields).
TEST(ResetBusSteps, PcieDeviceControlFields) {
  constexpr uint32_t kOther = 0xABCD081Fu;
  struct Case {
    const char* what;
    CardDesc desc;
    std::string items;
    uint32_t rr, pl; // fields before
    uint32_t after;  // the whole word after
    std::vector<std::string> lines;
    int payload_lines; // "Write Payload" lines in all
  } cases[] = {
      {"read request 0 becomes 2",
       CardDesc::of_type(6),
       "",
       0,
       0,
       0xABCD281Fu,
       {"System PCIe Read Payload=0 out of range (1,3), override=2 in effect\n"},
       0},
      {"read request 1 is kept", CardDesc::of_type(6), "", 1, 0, 0xABCD181Fu, {}, 0},
      {"read request 5 is clamped to 3",
       CardDesc::of_type(6),
       "",
       5,
       0,
       0xABCD381Fu,
       {"System PCIe Read Payload=5 out of range (1,3), override=3 in effect\n"},
       0},
      {"read request 7 is clamped to 3",
       CardDesc::of_type(7),
       "",
       7,
       0,
       0xABCD381Fu,
       {"System PCIe Read Payload=7 out of range (1,3), override=3 in effect\n"},
       0},
      {"payload 2 on type 6",
       CardDesc::of_type(6),
       "",
       2,
       2,
       0xABCD281Fu,
       {"System PCIe Write Payload=2 out of range (0,0), override=0 in effect\n"},
       1},
      {"payload 1 on type 7",
       CardDesc::of_type(7),
       "",
       3,
       1,
       0xABCD381Fu,
       {"System PCIe Write Payload=1 out of range (0,0), override=0 in effect\n"},
       1},
      {"payload 3 on type 8",
       CardDesc::of_type(8),
       "",
       2,
       3,
       0xABCD283Fu,
       {"System PCIe Write Payload=3 out of range (0,1), override=1 in effect\n"},
       1},
      {"payload 1 on type 8 is kept", CardDesc::of_type(8), "", 2, 1, 0xABCD283Fu, {}, 0},
      {"payload 0 on type 8 revision 5",
       CardDesc::of_type(8, 5),
       "",
       2,
       0,
       0xABCD283Fu,
       {"System PCIe Write Payload=0 out of range (1,1), override=1 in effect\n"},
       1},
      {"payload 2 on type 9",
       CardDesc::of_type(9),
       "",
       2,
       2,
       0xABCD283Fu,
       {"System PCIe Write Payload=2 out of range (1,1), override=1 in effect\n"},
       1},
      {"WMPL=2 on type 6",
       CardDesc::of_type(6),
       ",WMPL=2",
       2,
       0,
       0xABCD285Fu,
       {"System PCIe Write Payload override=2 in effect\n"},
       1},
      {"WMPL=0 after the clamp on type 9",
       CardDesc::of_type(9),
       ",WMPL=0",
       2,
       0,
       0xABCD281Fu,
       {"System PCIe Write Payload=0 out of range (1,1), override=1 in effect\n",
        "System PCIe Write Payload override=0 in effect\n"},
       2},
  };
  for (const Case& k : cases) {
    Ready b(k.desc, "IOM=TEST,VERBOSE=1" + k.items);
    const uint32_t before = kOther | k.rr << 12 | k.pl << 5;
    b.c.card.card->poke(0xE4, before);
    std::string err;
    ASSERT_EQ(b.boot(nullptr, &err), 1) << k.what;
    EXPECT_EQ(b.c.card.card->peek(0xE4), k.after) << k.what << std::hex << " got " << b.c.card.card->peek(0xE4);
    size_t at = 0;
    for (const std::string& line : k.lines) {
      const size_t found = err.find(line, at);
      EXPECT_NE(found, std::string::npos) << k.what << ": " << line << err;
      if (found != std::string::npos) at = found + 1;
    }
    EXPECT_EQ(count_of(err, "Write Payload"), k.payload_lines) << k.what << "\n" << err;
    EXPECT_EQ(count_of(err, "Latency Timer"), 0) << k.what;
  }
}

} // namespace

namespace {

// Runs of 64 bus writes of one word with the values i << 8, i = 0 .. 63,
// in order (the QSFP lanes), whatever route the card gives bus words.
int lane_runs(BootCard& c) {
  const auto cmds = qor::test::commands(c.card.sim);
  int runs = 0;
  for (size_t i = 0; i + 64 <= cmds.size(); ++i) {
    if (cmds[i].cmd[2] != 0) continue;
    bool run = true;
    for (uint32_t k = 1; k < 64 && run; ++k) {
      const auto& e = cmds[i + k];
      run = e.cmd[0] == cmds[i].cmd[0] && e.cmd[1] == cmds[i].cmd[1] && e.cmd[2] == k << 8;
    }
    runs += run;
  }
  return runs;
}

// The test-point words 0x4100 and 0x4140 as the byte port's register 0x8B
// takes them, two bits and their position per byte (bits 6-7 of each pair
// above): 0x04 0x20 0x40 0x64, then 0x04 0x20 0x40 0x65. Counts the words
// seen.
size_t test_point_words(BootCard& c) {
  const std::vector<uint8_t> a = {0x04, 0x20, 0x40, 0x64}, b = {0x04, 0x20, 0x40, 0x65};
  const auto& w = c.sim_boot->ioc->tp_writes;
  size_t n = 0;
  for (size_t i = 0; i + 4 <= w.size(); ++i) {
    const std::vector<uint8_t> four(w.begin() + long(i), w.begin() + long(i) + 4);
    n += four == a || four == b;
  }
  return n;
}

// The QSFP ports put into reset (their port control word 0x508000 | c << 12
// given 0x800000), whatever route the card gives bus words.
int port_resets(BootCard& c) {
  int n = 0;
  for (const auto& e : qor::test::commands(c.card.sim)) {
    const uint32_t a = e.cmd[1], lo = a << 2;
    n += e.cmd[2] == 0x800000 && ((a & ~0x7000u) == 0x508000 || (lo & ~0x7000u) == 0x508000);
  }
  return n;
}

// The network engine (platform kinds 1-4: both test-point words through
// the I/O controller's byte port, and the QSFP reference oscillator when
// there are no QSFP ports, QREF defaulting to QLR * 1000 / 64 with QLR
// 10.3125, i.e. 161.1328125 MHz) and the QSFP bring-up (kinds above 0
// with ports: lanes 0-63 through node 0's word 0x1008018 on kinds up to 5,
// each port reset before the engine code "qornio" and brought up after it;
// ports on absent processor modules are left alone).
TEST(ResetNetSteps, NetworkEngineAndQsfpBringUp) {
  struct Case {
    const char* what;
    int plat, niop;
    std::string items;
    size_t tpmpc;      // test-point words written
    const char* si514; // the oscillator's frequency as printed, or none
    bool lanes;        // node 0's lane word written with lanes 0-63
    int resets;        // QSFP ports reset
    int qornio;        // loads of "qornio" looked for
  } cases[] = {
      {"kind 1 without ports", 1, 0, "", 2, "freqMHz=161.13281", false, 0, 0},
      {"kind 2, QLR=5", 2, 0, ",QLR=5", 2, "freqMHz=78.125000 ", false, 0, 0},
      {"kind 4, QREF=100", 4, 0, ",QREF=100", 2, "freqMHz=100.000000 ", false, 0, 0},
      {"kind 3 with 4 ports", 3, 4, "", 2, nullptr, true, 4, 1},
      {"kind 5 with 8 ports", 5, 8, "", 0, nullptr, true, 8, 1},
      {"kind 6 without PMs", 6, 8, "", 0, nullptr, false, 0, 0},
      {"kind 5 without ports", 5, 0, "", 0, nullptr, false, 0, 0},
      {"no platform", 0, 8, "", 0, nullptr, false, 0, 0},
  };
  for (const Case& k : cases) {
    Ready b(CardDesc::of_type(5), "IOM=TEST,VERBOSE=1,NPM=0,NIOP=" + std::to_string(k.niop) + k.items);
    ASSERT_EQ(b.c.card.h.niop, k.niop) << k.what;
    ASSERT_EQ(b.c.card.h.npm, 0) << k.what;
    // The platform kind comes from a family-8 card's design name at the
    // open; the steps of each kind are tried on this card: written in.
    b.c.card.h.plat = int8_t(k.plat);
    b.c.card.sim.clear_trace();
    std::string out, err;
    EXPECT_EQ(b.boot(&out, &err), 1) << k.what << "\n" << out;
    EXPECT_EQ(test_point_words(b.c), k.tpmpc) << k.what;
    EXPECT_EQ(count_of(err, "SI514 uadr="), k.si514 ? 1 : 0) << k.what << "\n" << err;
    if (k.si514) {
      EXPECT_NE(err.find(k.si514), std::string::npos) << k.what << "\n" << err;
    }
    EXPECT_EQ(lane_runs(b.c), k.lanes ? 1 : 0) << k.what;
    EXPECT_EQ(port_resets(b.c), k.resets) << k.what;
    EXPECT_EQ(count_of(out, "Error opening load file=" + b.c.root.dat("qornio.prm")), k.qornio) << k.what << "\n"
                                                                                                << out;
  }
}

// NVMe: each controller of the mask (bits 1 and 2) is asked for its status
// (command 8: port = the bit on platform kind 3, else bit + 10 while the
// PM count reaches the bit), then the eight queue word pairs from card
// address 0x3F6043E0 are (i << 20) | 8 and 0xFFFFFFFF. Without the
// controller's code each status asks for it and says so.
TEST(ResetNvmeSteps, StatusPerControllerAndQueueWords) {
  const uint32_t queues[16] = {0x00000008, 0xFFFFFFFF, 0x00100008, 0xFFFFFFFF, 0x00200008, 0xFFFFFFFF,
                               0x00300008, 0xFFFFFFFF, 0x00400008, 0xFFFFFFFF, 0x00500008, 0xFFFFFFFF,
                               0x00600008, 0xFFFFFFFF, 0x00700008, 0xFFFFFFFF};
  struct Case {
    const char* what;
    int plat, nvme, npm;
    std::vector<int> ports; // controllers asked, in order
    bool queues;
  } cases[] = {
      {"kind 3, controller 1", 3, 1, 0, {1}, true},
      {"kind 3, both", 3, 3, 0, {1, 2}, true},
      {"kind 6, both, one PM", 6, 3, 1, {11}, true},
      {"kind 6, both, two PMs", 6, 3, 2, {11, 12}, true},
      {"kind 6, controller 2, one PM", 6, 2, 1, {}, true},
      {"no platform", 0, 1, 0, {}, false},
      {"no controllers", 3, 0, 0, {}, false},
  };
  for (const Case& k : cases) {
    Ready b(CardDesc::of_type(5), "IOM=TEST,NIOP=0,NVME=" + std::to_string(k.nvme) + ",NPM=" + std::to_string(k.npm));
    ASSERT_EQ(b.c.card.h.niop, 0) << k.what;
    ASSERT_EQ(b.c.card.h.nvme, k.nvme) << k.what;
    ASSERT_EQ(b.c.card.h.npm, k.npm) << k.what;
    b.c.card.h.plat = int8_t(k.plat); // as in the steps by platform kind above
    qor::sim::Card& card = *b.c.card.card;
    for (uint32_t i = 0; i < 16; ++i) card.set_mem(0x3F6043E0 + i, 0x0BAD0000u + i);
    std::string out;
    EXPECT_EQ(b.boot(&out), 1) << k.what << "\n" << out;
    std::vector<int> asked;
    for (size_t at = out.find("Err booting NVME JVM processor on port="); at != std::string::npos;
         at = out.find("Err booting NVME JVM processor on port=", at + 1))
      asked.push_back(std::stoi(out.substr(at + 39)));
    EXPECT_EQ(asked, k.ports) << k.what << "\n" << out;
    for (uint32_t i = 0; i < 16; ++i)
      EXPECT_EQ(card.mem(0x3F6043E0 + i), k.queues ? queues[i] : 0x0BAD0000u + i) << k.what << " word " << i;
  }
}

// The health record: the boot stores one even right after another (a
// record less than 5 s old keeps an ordinary call from storing), stamped
// with the host's time in whole seconds since 1970; NOLOG keeps it out.
TEST(ResetHealthSteps, TheBootStoresAHealthRecord) {
  constexpr double kWall = 1.0e9;
  for (bool nolog : {false, true}) {
    Ready b(CardDesc::of_type(5), nolog ? "IOM=TEST,NOLOG=1" : "IOM=TEST");
    b.c.card.sim.virtual_clock().set_wall(kWall);
    const int32_t recent[8] = {int32_t(kWall), 1, 2, 3, 4, 5, 6, 7};
    b.c.card.card->store_health(recent);
    ASSERT_EQ(b.boot(), 1);
    const double spent = b.c.card.sim.virtual_clock().wall() - kWall;
    ASSERT_LT(spent, 4.0); // card time: the ordinary call would still hold back
    const auto rec = b.c.card.card->health();
    if (nolog) {
      EXPECT_EQ(rec[0], int32_t(kWall));
      EXPECT_EQ(rec[1], 1);
      continue;
    }
    EXPECT_GE(rec[0], int32_t(kWall));
    EXPECT_LE(rec[0], int32_t(kWall) + 4);
    EXPECT_NE(rec[1], 1) << "the earlier record is still there";
    // An ordinary call now stores nothing.
    b.c.card.card->store_health(recent);
    EXPECT_EQ(qub_log(&b.c.card.h, 0), -1);
    EXPECT_EQ(b.c.card.card->health()[1], 1);
  }
}

} // namespace

namespace {

// The card test sequence (test 0: the boot, then the bridge, memory, FIFO,
// I/O controller and bus tests; a type-7 card has no card DMA test) on a
// card with a faulty bridge: each fault is reported by its test and the run
// comes to its end in card time.
TEST(ResetFaults, FaultyBridgeIsReportedAndTheRunEnds) {
  struct Case {
    const char* what;
    qor::sim::Faults faults;
    bool endless;
    int result;
    std::vector<std::string> lines; // standard error and output together
    int timeouts;                   // bus tests that found no end
  };
  qor::sim::Faults omb3;
  omb3.stuck_reg = 0x68; // OMB3
  omb3.stuck_low = 0x80000000u;
  qor::sim::Faults busy;
  busy.mcsr_set = 0x10; // the bus master's busy bit
  const Case cases[] = {
      // Every OMB3 word of the test is negative (-3 - i): 256 errors, the
      // first i = 0: written 0xfffffffd, read 0x7ffffffd twice.
      {"OMB3 bit 31 stuck at 0",
       omb3,
       false,
       256,
       {"OMB3 got=7ffffffd expected=fffffffd  7ffffffd\n", "OMB3 got=7ffffc01 expected=fffffc01  7ffffc01\n"},
       0},
      // The bus tests time out after 1 s each; they report zero rates and
      // are no errors of the sequence.
      {"endless bus master",
       {},
       true,
       0,
       {"Output SRate = 0.000000 Mby/s  Ndata  = 0\n", "Input  SRate = 0.000000 Mby/s  Ndata  = 0  MaxJump = 0\n"},
       2},
      {"busy bit stuck at 1", busy, false, 0, {"Output SRate = 0.000000 Mby/s  Ndata  = 0\n"}, 2},
  };
  for (const Case& k : cases) {
    BootCard c(CardDesc::of_type(7), "IOM=TEST,SIZE=4096");
    c.write_controller();
    auto bm = qor::sim::fit_bus_master(*c.card.card, c.sim_boot->ioc);
    bm->endless = k.endless;
    c.card.card->set_faults(k.faults);
    const uint64_t t0 = c.card.sim.virtual_clock().time_us();
    int r = -99;
    std::string out;
    const std::string err = qor::test::captured(
        [&] { out = qor::test::captured([&] { r = qub_test(&c.card.h, 0, 1); }); }, qor::test::Stream::Err);
    const double spent_s = double(c.card.sim.virtual_clock().time_us() - t0) / 1e6;
    EXPECT_EQ(r, k.result) << k.what << "\n" << err << out.substr(0, 2000);
    const std::string all = err + out;
    for (const std::string& line : k.lines) EXPECT_NE(all.find(line), std::string::npos) << k.what << ": " << line;
    EXPECT_EQ(count_of(all, "OMB3 got="), k.result) << k.what;
    EXPECT_EQ(bm->stopped, k.endless ? k.timeouts : 0) << k.what;
    EXPECT_GE(spent_s, double(k.timeouts)) << k.what;
    EXPECT_LT(spent_s, 10.0 + k.timeouts) << k.what;
    EXPECT_EQ(word(c, 0x79FF), 399u) << k.what; // the boot itself went through
    EXPECT_EQ(c.card.h.lcount, 0) << k.what;
  }
}

} // namespace

namespace {

// Stuck bits met by the boot itself: each ends the boot with a message and
// a failure code, in card time.
TEST(ResetFaults, StuckBitsFailTheBootWithTheirMessage) {
  struct Case {
    const char* what;
    int type;
    qor::sim::Faults faults;
    std::string line; // standard output
    bool dead;        // the handle has lost its card
  };
  // The byte port reads the SoC's version 399 as bytes 8f 01 00 00.
  qor::sim::Faults high7;
  high7.stuck_reg = 0x54;
  high7.stuck_high = 0x80; // 8f 81 80 80: 0x8080818f
  qor::sim::Faults low0;
  low0.stuck_reg = 0x54;
  low0.stuck_low = 0x01; // 8e 00 00 00: 142
  qor::sim::Faults answer;
  answer.mcsr_clear = 0x100000; // the answer flag of IMB1 never rises
  const Case cases[] = {
      {"byte port bit 7 stuck at 1", 5, high7,
       "WARNING: SoC Ver=-2139061873 not equal to Software Ver=399. See help on SoC to reload flash\n", false},
      {"byte port bit 0 stuck at 0", 6, low0,
       "WARNING: SoC Ver=142 not equal to Software Ver=399. See help on SoC to reload flash\n", false},
      {"byte port bit 7 stuck at 1 under the soft processor's probe", 7, high7, "Error reading back DSOCM j=", false},
      {"answer flag stuck at 0", 5, answer, "not responding", true},
  };
  for (const Case& k : cases) {
    Ready b(CardDesc::of_type(k.type));
    b.c.card.card->set_faults(k.faults);
    const uint64_t t0 = b.c.card.sim.virtual_clock().time_us();
    std::string out;
    EXPECT_EQ(b.boot(&out), -1) << k.what << "\n" << out;
    EXPECT_NE(out.find(k.line), std::string::npos) << k.what << "\n" << out;
    EXPECT_EQ(b.c.card.h.state != QUB_OPEN, k.dead) << k.what;
    EXPECT_LT(b.c.card.sim.virtual_clock().time_us() - t0, 60000000u) << k.what;
    EXPECT_EQ(b.c.card.h.lcount, 0) << k.what;
  }
}

} // namespace

namespace {

// The boot's last step on series-4 and series-5 cards: one zero word to
// node 0 at 0x800008, after the card was started (card command 0, address
// 3); older cards have no such word.
TEST(ResetSteps, NodeZeroWordAfterTheStart) {
  for (int type : {3, 4, 5, 8}) {
    Ready b(CardDesc::of_type(type));
    b.c.card.sim.clear_trace();
    ASSERT_EQ(b.boot(), 1) << type;
    const auto cmds = qor::test::commands(b.c.card.sim);
    size_t start = cmds.size();
    for (size_t i = 0; i < cmds.size(); ++i)
      if (cmds[i].cmd[0] == 0 && cmds[i].cmd[1] == 3) start = i;
    ASSERT_LT(start, cmds.size()) << type;
    int before = 0, after = 0;
    for (size_t i = 0; i < cmds.size(); ++i)
      if (cmds[i].cmd[2] == 0x800008u) (i > start ? after : before) += 1;
    EXPECT_EQ(before, 0) << type;
    EXPECT_EQ(after, type == 3 ? 0 : 1) << type;
  }
}

} // namespace
