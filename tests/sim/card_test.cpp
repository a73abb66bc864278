// The simulated card and driver on their own: what the library relies on.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sem.h>

#include "platform/sim/jtag/jtagcard.h"
#include "platform/sim/platform.h"
#include "qub.h"
#include "sim/mailbox_post.h"

using qor::sim::Card;
using qor::sim::CardDesc;
using qor::sim::Event;
using qor::sim::Faults;
using qor::sim::Platform;

namespace {

// Bits of this register that the tests use: 12 to 15 for the bus code, 20 for an answer waiting in
// 0x70, and 24 to 31 for the FIFO status.
constexpr uint32_t kMcsr = 0x48;

// Posts a command the way the driver does: check word first, OMB1 last.
void post(Card& c, uint32_t fn, uint32_t addr, uint32_t data, uint32_t len, bool good_check = true) {
  // The last argument is 0 for a good check word; a 1 spoils it, and the card must then ignore the
  // command.
  simtest::post_command(c, fn, addr, data, len, good_check ? 0u : 1u);
}

TEST(SimCard, ConfigurationSpaceGivesTypeRevisionAndCapabilities) {
  Platform sim;
  Card& pci = sim.add_card(0, CardDesc::pci(3, 2));
  Card& pcie = sim.add_card(1, CardDesc::pcie_card(9, 1, 3, 8));
  // The low byte at 0x08 packs the type into the high nibble and the revision into the low one:
  // type 3, revision 2 reads 0x32.
  EXPECT_EQ(pci.cfg_read(0x08) & 0xFF, 0x32u);
  EXPECT_EQ(pcie.cfg_read(0x08) & 0xFF, 0x91u);
  EXPECT_EQ(pci.cfg_read(0x10) & 0xFFFF, 0u);
  EXPECT_EQ(pci.reg_read(0x08), pci.cfg_read(0x08)); // the header shows in the register space
  // Walks the capability list: the byte at 0x34 points to the first entry, and each entry holds
  // its id in the low byte and the offset of the next in the second byte. Offset 0 ends the list
  // and is also the result for an id that is absent; the bound of 10 steps ends a list that loops.
  auto find_cap = [](Card& c, uint32_t id) {
    uint32_t at = c.cfg_read(0x34) & 0xFF;
    for (int i = 0; i < 10 && at; ++i) {
      uint32_t w = c.cfg_read(at);
      if ((w & 0xFF) == id) return at;
      at = (w >> 8) & 0xFF;
    }
    return 0u;
  };
  EXPECT_EQ(find_cap(pci, 16), 0u);
  uint32_t at = find_cap(pcie, 16);
  ASSERT_NE(at, 0u);
  // Id 16 is the PCI Express capability. Its word at offset 16 has link control in the low half
  // and link status in the high half, hence the shift.
  uint32_t link = pcie.cfg_read(at + 16) >> 16;
  EXPECT_EQ(link & 0xF, 3u);         // generation 3
  EXPECT_EQ((link >> 4) & 0x3F, 8u); // 8 lanes
  EXPECT_EQ((pcie.reg_read(kMcsr) >> 12) & 15, 2u | (2u << 2));
}

// The code depends on the card type as well as on the link: generation 3 with 8 lanes gives 0xF on
// type 7 here, while the test above expects 0xA in MCSR bits 12 to 15 for that link on type 9.
TEST(SimCard, BusCodesFollowTheCardKind) {
  struct Case {
    CardDesc d;
    uint32_t code;
  } cases[] = {
      {CardDesc::pci(3, 0, true, false), 0x4}, {CardDesc::pci(3, 0, false, true), 0x8},
      {CardDesc::pcie_card(7, 0, 2, 4), 0xA},  {CardDesc::pcie_card(7, 0, 3, 8), 0xF},
      {CardDesc::pcie_card(9, 0, 4, 16), 0xF}, {CardDesc::pcie_card(9, 0, 1, 1), 0x0},
  };
  for (auto& k : cases) EXPECT_EQ(k.d.bus_code, k.code);
}

TEST(SimCard, CommandAnswerWaitsInImb1UntilRead) {
  Platform sim;
  Card& c = sim.add_card(0, CardDesc::of_type(5));
  c.set_mem(0x1000, 0xCAFE);
  post(c, 2, 0x1000, 0, 0);
  // Bit 20 must be tested before 0x70 is read, because that read takes the answer and clears the
  // bit.
  EXPECT_TRUE(c.reg_read(kMcsr) & (1u << 20));
  EXPECT_EQ(c.reg_read(0x70), 0xCAFEu);
  EXPECT_FALSE(c.reg_read(kMcsr) & (1u << 20));
  // A bad check word runs nothing.
  post(c, 1, 0x1000, 7, 0xFFFFFFFF, false);
  EXPECT_FALSE(c.reg_read(kMcsr) & (1u << 20));
  EXPECT_EQ(c.mem(0x1000), 0xCAFEu);
  // The refused command is still in the log; only its answered flag tells it from the one that
  // ran.
  auto cmds = sim.commands();
  ASSERT_EQ(cmds.size(), 2u);
  EXPECT_TRUE(cmds[0].answered);
  EXPECT_FALSE(cmds[1].answered);
}

TEST(SimCard, CardCommandsOnMemoryIocAndJtagWindow) {
  Platform sim;
  Card& c = sim.add_card(0, CardDesc::of_type(4));
  // The steps share one card and run in order, so each answer builds on the word left before it.
  // The masked write replaces just the bits under the mask: 0x12345678 with data 0xAB00 and mask
  // 0xFF00 becomes 0x1234AB78.
  struct Step {
    uint32_t fn, addr, data, len, answer;
  } steps[] = {
      {1, 0x0FFFFFF0, 0x12345678, 0xFFFFFFFF, 0x12345678}, // write, high address
      {2, 0x0FFFFFF0, 0, 0, 0x12345678},
      {3, 0x0FFFFFF0, 0x0000AB00, 0x0000FF00, 0x1234AB78}, // masked write
      {3, 0x0FFFFFF0, 0, 0, 0x1234AB78},                   // mask 0 reads
      {14, 0x50, 0x77, 0xFFFFFFFF, 0x77},
      {15, 0x50, 0, 0, 0x77},
  };
  for (auto& s : steps) {
    post(c, s.fn, s.addr, s.data, s.len);
    EXPECT_EQ(c.reg_read(0x70), s.answer) << "command " << s.fn;
  }
  c.set_jtag_window(0x40, 0xB00B);
  post(c, 17, 0x40, 0, 0);
  EXPECT_EQ(c.reg_read(0x70), 0xB00Bu);
}

// Parts behind the JTAG window: a later part on a chain replaces the earlier
// one there and answers first; parts on any chain answer in the order fitted;
// where none answers, the window store does.
TEST(SimCard, JtagWindowPartsCoexist) {
  Platform sim;
  Card& c = sim.add_card(0, CardDesc::of_type(4));
  // Makes a part that answers each access with the same value, whatever the function or address,
  // so the answer tells which part replied.
  auto fixed = [](uint32_t v) {
    return [v](int, uint32_t, uint32_t, uint32_t) -> std::optional<uint32_t> { return v; };
  };
  c.jtag().fit_part(0x41, fixed(0xA1));
  c.jtag().fit_part(0x41, fixed(0xB1));
  // This part is fitted without a chain and decides by the low address byte; nullopt passes the
  // access on to the next part.
  c.jtag().fit_part([](int, uint32_t a, uint32_t, uint32_t) -> std::optional<uint32_t> {
    if ((a & 0xFF) == 0x10) return 0xC1u;
    return std::nullopt;
  });
  // Address byte 0x10 is claimed here too, so the expected 0xC1 proves that the part fitted
  // earlier is asked first. A write (function 16) answers data + 1, so 7 gives 8 and shows that
  // the data reached the part.
  c.jtag().fit_part([](int fn, uint32_t a, uint32_t d, uint32_t) -> std::optional<uint32_t> {
    if ((a & 0xFF) != 0x10 && (a & 0xFF) != 0x20) return std::nullopt;
    return fn == 16 ? d + 1 : 0xC2u;
  });
  c.set_jtag_window(0x00500030, 0x5A);
  // The chain is the second byte from the top of the address: 0x00410010 goes to chain 0x41,
  // 0x00500010 to chain 0x50, which has no part of its own.
  struct Step {
    uint32_t fn, addr, data, answer;
  } steps[] = {
      {17, 0x00410010, 0, 0xB1},                                                       // the chain's later part
      {16, 0x00410020, 9, 0xB1}, {17, 0x00500010, 0, 0xC1},                            // the first part that answers
      {17, 0x00500020, 0, 0xC2}, {16, 0x00500020, 7, 8},    {17, 0x00500030, 0, 0x5A}, // no part: the window store
  };
  for (const auto& s : steps) {
    post(c, s.fn, s.addr, s.data, 1);
    EXPECT_EQ(c.reg_read(0x70), s.answer) << "command " << s.fn << " at " << std::hex << s.addr;
  }
}

TEST(SimCard, HeartbeatRunsWithTimeAndFreezesInReset) {
  Platform sim;
  Card& c = sim.add_card(0, CardDesc::of_type(7));
  uint32_t a = c.reg_read(0x7C);
  // Simulated time moves only by such sleeps here, so the heartbeat must change across this one
  // without any real waiting.
  sim.virtual_clock().sleep_us(10000);
  uint32_t b = c.reg_read(0x7C);
  EXPECT_NE(a, b);
  c.reg_write(kMcsr, 15); // processors held in reset
  // Sampled after the reset is written, so the comparison below covers only time spent in reset.
  uint32_t d = c.reg_read(0x7C);
  sim.virtual_clock().sleep_us(10000);
  EXPECT_EQ(c.reg_read(0x7C), d);
  post(c, 2, 0, 0, 0);
  EXPECT_FALSE(c.reg_read(kMcsr) & (1u << 20)); // no controller, no answer
}

TEST(SimCard, Faults) {
  Platform sim;
  Card& c = sim.add_card(0, CardDesc::of_type(5));
  // A silent card stops its heartbeat as well as its answers.
  c.set_faults({.silent = true});
  uint32_t a = c.reg_read(0x7C);
  sim.virtual_clock().sleep_us(50000);
  EXPECT_EQ(c.reg_read(0x7C), a);
  post(c, 2, 0, 0, 0);
  EXPECT_FALSE(c.reg_read(kMcsr) & (1u << 20));

  // Each set_faults call replaces the whole set of faults. The delayed answer at the end of the
  // test could not arrive if the silent or reset request fault were still in force.
  c.set_faults({.reset_request = true});
  EXPECT_EQ(c.reg_read(0x7C), 0x88888888u);
  post(c, 2, 0, 0, 0);
  EXPECT_FALSE(c.reg_read(kMcsr) & (1u << 20));

  // With the FIFOs empty, bit 27 would read 1 and bit 24 would read 0 (see FifoStatusBits), so
  // both masks are seen to override the real status.
  c.set_faults({.mcsr_set = 1u << 24, .mcsr_clear = 1u << 27});
  EXPECT_TRUE(c.reg_read(kMcsr) & (1u << 24));
  EXPECT_FALSE(c.reg_read(kMcsr) & (1u << 27));

  c.set_faults({.answer_delay_us = 30000});
  post(c, 2, 0, 0, 0);
  EXPECT_FALSE(c.reg_read(kMcsr) & (1u << 20));
  // Sleeping exactly the delay is enough: the answer is due at 30000 us, not after it.
  sim.virtual_clock().sleep_us(30000);
  EXPECT_TRUE(c.reg_read(kMcsr) & (1u << 20));
}

TEST(SimCard, FifoStatusBits) {
  Platform sim;
  CardDesc d = CardDesc::of_type(5);
  // A small FIFO lets sixteen writes fill it.
  d.fifo_words = 16;
  Card& c = sim.add_card(0, d);
  // After the shift, bits 0 to 3 describe the host-to-card FIFO and bits 4 to 7 the card-to-host
  // one, with the same meanings: 1 full, 2 almost full, 4 not almost empty, 8 empty.
  auto bits = [&] { return c.reg_read(kMcsr) >> 24; };
  EXPECT_EQ(bits(), 0x8u | 0x80u); // both empty
  for (uint32_t i = 0; i < 16; ++i) c.reg_write(0x40, i);
  EXPECT_EQ(bits() & 0xF, 0x7u); // full, almost full, not almost empty
  std::vector<uint32_t> w{1, 2, 3};
  c.push_to_host(w);
  EXPECT_EQ(bits() >> 4, 0x4u); // card to host: not almost empty only
  // Offset 0x40 serves both directions: this read takes the oldest word pushed by the card and
  // leaves the sixteen words written by the host in place.
  EXPECT_EQ(c.reg_read(0x40), 1u);
  EXPECT_EQ(c.take_from_host().size(), 16u);
}

TEST(SimDriver, DescriptorsAreRealAndCounted) {
  Platform sim;
  sim.add_card(2, CardDesc::of_type(3));
  int fd = sim.open_node(qor::os::Node::card(2), O_RDWR);
  // Above 2 means a descriptor that does not collide with the standard streams.
  ASSERT_GT(fd, 2);
  EXPECT_EQ(sim.open_descriptors(), 1);
  EXPECT_EQ(sim.open_node(qor::os::Node::card(3), O_RDWR), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(sim.close(fd), 0);
  EXPECT_EQ(sim.open_descriptors(), 0);
  // Nothing was opened in between, so the number is still unused and a second close must fail.
  EXPECT_EQ(sim.close(fd), -1);
}

TEST(SimDriver, FunctionsAndStatusWords) {
  Platform sim;
  sim.add_card(0, CardDesc::of_type(5));
  sim.add_card(1, CardDesc::of_type(3));
  int fd = sim.open_node(qor::os::Node::card(0), O_RDWR);
  int32_t words[8] = {};
  // Runs one driver function and gives its status word, or -1000 when the ioctl itself fails. The
  // status starts at -7, so a call that succeeds without setting it shows up as a wrong result.
  auto req = [&](int fn, int off, void* buf, int bytes) {
    qor::hw::DriverBlock b{fn, off, buf, bytes, -7};
    int rc = sim.ioctl(fd, qor::hw::kDriverRequest, &b);
    return rc == 0 ? b.status : -1000;
  };
  EXPECT_EQ(req(0, 0, words, 8), 8);
  EXPECT_EQ(words[0], 512);
  EXPECT_EQ(words[1], 2);
  EXPECT_EQ(req(15, 0x08, words, 4), 4);
  EXPECT_EQ(words[0] & 0xFF, 0x50);
  // DMA buffer: 8 KB as a physical-address word.
  int32_t phys = req(4, 0, nullptr, 8192);
  ASSERT_NE(phys, 0);
  EXPECT_EQ(sim.dma_buffers(), 1u);
  auto mem = sim.dma_memory(uint32_t(phys));
  ASSERT_EQ(mem.size(), 8192u);
  EXPECT_EQ(req(6, phys + 4096, nullptr, 8192), 4096); // half of it from there
  EXPECT_EQ(req(6, 0x1000, nullptr, 8192), 0);         // not a buffer
  EXPECT_EQ(req(5, phys, nullptr, 8192), 1);
  EXPECT_EQ(sim.dma_buffers(), 0u);
  // Health record.
  int32_t rec[8] = {100, 30, 31, 32, 33, 34, 0, 2};
  EXPECT_EQ(req(12, 0, rec, 32), 32);
  // Function 13 gives back the record stored by function 12, and may ask for just its first 16
  // bytes. Storing is stricter: the 12-byte record below is refused.
  EXPECT_EQ(req(13, 0, words, 16), 16);
  EXPECT_EQ(words[0], 100);
  EXPECT_EQ(words[3], 32);
  EXPECT_EQ(req(12, 0, rec, 12), -1000);
  // Byte stream into the I/O controller's byte port.
  uint8_t bytes[5] = {1, 2, 3, 4, 5};
  EXPECT_EQ(req(7, 0x54, bytes, 5), 5);
  EXPECT_EQ(sim.card(0)->byte_port().size(), 5u);
  std::vector<uint8_t> big(1025);
  EXPECT_EQ(req(7, 0x54, big.data(), 1025), -1000);
  // RAM-disk base, pass-through, re-attach, unknown function.
  EXPECT_EQ(uint32_t(req(11, 0, nullptr, 0)), 0x08000001u); // 2^32 in 64-byte units
  EXPECT_EQ(req(16, 0, words, 4), 4);
  EXPECT_EQ(req(99, 0, nullptr, 0), 1);
  EXPECT_EQ(req(42, 0, nullptr, 0), -1000);
  EXPECT_EQ(errno, EINVAL);
  // The block is a valid function 0 call that succeeded above, so only the unknown request code
  // can cause ENOTTY.
  qor::hw::DriverBlock b{0, 0, words, 8, 0};
  EXPECT_EQ(sim.ioctl(fd, 0x1234, &b), -1);
  EXPECT_EQ(errno, ENOTTY);
  sim.close(fd);
}

TEST(SimDriver, FifoReadsDrainAndStopWhenEmpty) {
  Platform sim;
  Card& c = sim.add_card(0, CardDesc::of_type(5));
  std::vector<uint32_t> w{10, 11, 12};
  c.push_to_host(w);
  int fd = sim.open_node(qor::os::Node::card(0), O_RDWR);
  uint32_t out[8] = {};
  // Asks for 32 bytes with three words queued; the status is the byte count really read, 3 * 4 =
  // 12.
  qor::hw::DriverBlock b{1, 0x40, out, 32, 0};
  ASSERT_EQ(sim.ioctl(fd, qor::hw::kDriverRequest, &b), 0);
  EXPECT_EQ(b.status, 12);
  EXPECT_EQ(out[2], 12u);
  // A register other than the FIFO is read repeatedly.
  qor::hw::DriverBlock r{1, 0x08, out, 8, 0};
  ASSERT_EQ(sim.ioctl(fd, qor::hw::kDriverRequest, &r), 0);
  EXPECT_EQ(r.status, 8);
  // Both words come from 0x08: the driver does not step on to 0x0C.
  EXPECT_EQ(out[0], out[1]);
  sim.close(fd);
}

TEST(SimDriver, WindowAndBufferMappings) {
  Platform sim;
  Card& c = sim.add_card(0, CardDesc::of_type(5));
  int mem = sim.open_node(qor::os::Node::phys_mem(), O_RDWR);
  void* w = sim.mmap(8192, PROT_READ | PROT_WRITE, MAP_SHARED, mem, off_t(c.desc().bar0));
  ASSERT_NE(w, MAP_FAILED);
  auto* win = static_cast<volatile uint32_t*>(w);
  // The offset counts bytes, as in cfg_read, although the window pointer is to 32-bit words.
  EXPECT_EQ(sim.window_read(win, 0x08), c.cfg_read(0x08));
  sim.window_write(win, 0xE4, 0x1234);
  EXPECT_EQ(c.peek(0xE4), 0x1234u);
  EXPECT_EQ(sim.mmap(8192, PROT_READ, MAP_SHARED, mem, 0x1000), MAP_FAILED);
  EXPECT_EQ(sim.munmap(w, 8192), 0);
  sim.close(mem);
  // A DMA buffer maps only within itself, however long the mapping asked.
  int pmem = sim.open_node(qor::os::Node::dma_mem(), O_RDWR);
  int fd = sim.open_node(qor::os::Node::card(0), O_RDWR);
  qor::hw::DriverBlock b{4, 0, nullptr, 8192, 0};
  ASSERT_EQ(sim.ioctl(fd, qor::hw::kDriverRequest, &b), 0);
  const off_t at = off_t(::phys2long(uint32_t(b.status)));
  // From the middle of the 8192-byte buffer 4096 bytes remain. The huge lengths catch a bounds
  // check that adds offset and length: with a 64-bit size_t, 4096 + (SIZE_MAX - 4095) wraps to 0
  // and would seem to fit.
  for (size_t len : {size_t(8193), size_t(0), SIZE_MAX, SIZE_MAX - 4095})
    EXPECT_EQ(sim.mmap(len, PROT_READ, MAP_SHARED, pmem, at + 4096), MAP_FAILED) << len;
  EXPECT_NE(sim.mmap(4096, PROT_READ, MAP_SHARED, pmem, at + 4096), MAP_FAILED);
  sim.close(fd);
  sim.close(pmem);
}

TEST(SimPlatform, QorsimSettingParses) {
  std::vector<std::pair<int, CardDesc>> cards;
  // Kind names ignore case, a number after the dot is the revision, and the cards stay in the
  // order written, so device 12 comes before device 3.
  ASSERT_TRUE(Platform::parse("0:qub5,1:QUB2.3,12:tovk3,3:type7", cards));
  ASSERT_EQ(cards.size(), 4u);
  EXPECT_EQ(cards[0].second.type, 5);
  EXPECT_EQ(cards[1].second.type, 2);
  EXPECT_EQ(cards[1].second.revision, 3);
  EXPECT_EQ(cards[2].first, 12);
  EXPECT_EQ(cards[2].second.type, 12);
  EXPECT_TRUE(cards[3].second.pcie);
  // Besides missing parts, these cover device 13 (12 is accepted above), a device given twice, and
  // hexadecimal numbers such as FFFFFFFF that would turn negative in a signed 32-bit value and
  // slip under an upper limit.
  for (const char* bad : {"", "0", "0:", "x:qub5", "13:qub5", "0:qub0", "0:qub5.g", "0:qub5,0:qub3", "0:foo",
                          "0:qub5.FFFFFFFF", "0:qub5.8000000F", "0:typeFFFFFFFF", "99999999:qub5", "0:qub5.-1"})
    EXPECT_FALSE(Platform::parse(bad, cards)) << bad;
}

// I/O modules after the kind and PMs, one a site: a GPS module of the
// revision given (2 without one), its FPGA running its own image.
TEST(SimPlatform, QorsimSettingFitsGpsModules) {
  std::vector<std::pair<int, CardDesc>> cards;
  ASSERT_TRUE(Platform::parse("0:QUB5.3+KOLVAR/gps.1/GPS", cards));
  ASSERT_EQ(cards.size(), 1u);
  const CardDesc& d = cards[0].second;
  EXPECT_EQ(d.revision, 3);
  EXPECT_EQ(d.pms[0].type, 5);
  for (int site = 0; site < 2; ++site) {
    EXPECT_EQ(d.modules[size_t(site)].model, qor::sim::ModuleModel::Gps) << site;
    EXPECT_EQ(d.modules[size_t(site)].fpga.idcode, 0x4000093u) << site;
    EXPECT_EQ(d.modules[size_t(site)].fpga.usercode, 0x5A71Du) << site;
  }
  EXPECT_EQ(d.modules[0].revision, 1);
  EXPECT_EQ(d.modules[1].revision, 2);
  // A new parse replaces what the vector held, so cards[0] is now the QUB6, which names no module.
  ASSERT_TRUE(Platform::parse("1:QUB6", cards));
  EXPECT_EQ(cards[0].second.modules[0].model, qor::sim::ModuleModel::None);
  for (const char* bad : {"0:QUB5/GPS/GPS/GPS", "0:QUB5/GPS.3", "0:QUB5/GPS.", "0:QUB5/", "0:QUB5/XYZ", "0:/GPS"})
    EXPECT_FALSE(Platform::parse(bad, cards)) << bad;
}

// "+TFDD" gives a series-5 card's main FPGA its tuner cores and takes no PM
// site; the made platform answers their identity registers in core windows
// 1 and 2 (word address = bus address >> 2): the signature "TFDD" at 0x7E0.
TEST(SimPlatform, QorsimSettingFitsMainFpgaTunerCores) {
  std::vector<std::pair<int, CardDesc>> cards;
  // The item may stand before or after a PM; in both orders KOLVAR must land in site 1.
  ASSERT_TRUE(Platform::parse("0:QUB5+tfdd+KOLVAR,1:QUB6+KOLVAR+TFDD,2:QUB6", cards));
  ASSERT_EQ(cards.size(), 3u);
  EXPECT_TRUE(cards[0].second.tfdd_cores);
  EXPECT_TRUE(cards[1].second.tfdd_cores);
  EXPECT_FALSE(cards[2].second.tfdd_cores);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(cards[size_t(i)].second.pms[0].type, 5) << i; // kolvar in site 1
    EXPECT_EQ(cards[size_t(i)].second.pms[1].type, 0) << i;
  }
  for (const char* bad : {"0:QUB2+TFDD", "0:QUB4+TFDD", "0:QUB5+TFD", "0:QUB5+TFDDX", "0:+TFDD"})
    EXPECT_FALSE(Platform::parse(bad, cards)) << bad;

  auto p = Platform::from_env("0:QUB5+TFDD,1:QUB5");
  ASSERT_NE(p->card(0), nullptr);
  ASSERT_NE(p->card(1), nullptr);
  for (uint32_t window : {0x10000000u, 0x20000000u}) {
    // The signature is stored with its first letter in the lowest byte: 0x54 T, 0x46 F, 0x44 D,
    // 0x44 D. The second card, opened without the item, must not show it.
    EXPECT_EQ(p->card(0)->mem((window | 0x7E0) >> 2), 0x44444654u) << std::hex << window;
    EXPECT_EQ(p->card(0)->mem((window | 0x7FC) >> 2), 200u) << std::hex << window; // tuner clock, MHz
    EXPECT_NE(p->card(1)->mem((window | 0x7E0) >> 2), 0x44444654u) << std::hex << window;
  }
}

TEST(SimPlatform, SemaphoreSetIsPrivateAndRemoved) {
  // Declared outside the block so that the id outlives the platform and can be probed afterwards.
  int id;
  {
    Platform sim;
    id = sim.semget(14);
    ASSERT_GE(id, 0);
    // Fourteen semaphores are numbered 0 to 13, so this reads the last one.
    EXPECT_EQ(sim.semctl(id, 13, GETVAL, 0), 0);
    EXPECT_EQ(sim.semget(17), -1);
  }
  // Asks the operating system directly, since the set is a real one that would otherwise outlive
  // the process.
  EXPECT_EQ(::semctl(id, 0, GETVAL), -1); // removed with the platform
}

} // namespace
