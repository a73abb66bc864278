// The host-callable binding layer as the plug-ins export it: every name in
// each plug-in, and calls in the framework's convention (values by address,
// blank-padded texts with trailing lengths) on a simulated card.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "pm/coremodel/testcore.h"
#include "support/capture.h"
#include "support/opened_card.h"
#include "wrappers.h"

using qor::test::Capture;
using qor::test::captured;

// The Fortran program of tests/plugins/fortran keeps the card handle in
// 4096 8-byte words.
static_assert(sizeof(QUBSTRUCT) <= 4096 * 8, "the Fortran test program's handle is too small");

namespace {

// The plug-ins as the suite loads them.
const char* const kPlugins[] = {QUB_SOURCEQUB, QUB_QORNET, QUB_QUBFUNC};

// A text field of exactly the given characters whose last byte ends a page:
// the next page cannot be read.
class EdgeField {
public:
  // Maps two pages and takes all access from the second, then puts the text at the very end of the
  // first. With 4096-byte pages a 32-character text starts at byte 4064, and a read of a 33rd
  // character faults. There is no terminating zero, and the text must fit in one page.
  explicit EdgeField(const std::string& text) {
    page_ = size_t(sysconf(_SC_PAGESIZE));
    base_ = static_cast<char*>(mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + page_, page_, PROT_NONE);
    field_ = base_ + page_ - text.size();
    // The copy has to come before the first page is made read-only just below, or this write would
    // itself fault.
    std::memcpy(field_, text.data(), text.size());
    mprotect(base_, page_, PROT_READ); // nor can the field be written
  }
  // Both pages go at once, so a pointer from get() is good only while the object lives.
  ~EdgeField() { munmap(base_, 2 * page_); }
  const char* get() const { return field_; }

private:
  size_t page_ = 0;
  char* base_ = nullptr;
  // Points into the first page; base_ is kept besides it because munmap needs the start of the
  // mapping.
  char* field_ = nullptr;
};

// Fills the text with blanks up to len, the way a fixed-length text field arrives: padded("RATE",
// 16) is the word and 12 blanks. len must be at least the text's length, since the subtraction is
// unsigned and would wrap.
std::string padded(const std::string& text, size_t len) { return text + std::string(len - text.size(), ' '); }

// The result of f and what it printed on standard output.
template <class F> auto outcome(F&& f) {
  // The capture starts before f runs and is read while it still stands, so the pair holds what
  // this one call printed. Comparing two such pairs checks result and output together. f must
  // return a value; calls compared by their output alone go through captured instead.
  Capture cap;
  auto r = f();
  return std::make_pair(r, cap.text());
}

// Sees the opaque core object as the test model's own structure, to reach its counters and
// recorded arguments. It holds only for objects that the test core made.
TESTCORE* tc(ZIDA* z) { return reinterpret_cast<TESTCORE*>(z); }

// A wrapper as the plug-in exports it, typed as the binding layer declares
// it.
#define WRAP(name) reinterpret_cast<decltype(&name)>(dlsym(e.plugin, #name))

// A card with a tuner port opened by the library, and one plug-in.
struct Env {
  // The handle is opened on one port, not on the whole card; cases that need the whole card open a
  // second handle of their own.
  qor::test::OpenedCard c{qor::sim::CardDesc::of_type(5), {.items = "IOM=TEST,PORT=TUNER1"}};
  // Borrowed from c, which owns it. c has to stay declared above, because members are initialised
  // in that order.
  QUBSTRUCT* h = c.handle.get();
  // Filled in by the test after construction. WRAP looks its symbol up here through a variable
  // that must be called e, which is why the lambdas and tests use that name.
  void* plugin = nullptr;
};

// One row of the table: the exported symbol, which the tests look up with dlsym, and the check
// that calls it. The check gets an Env made for it alone, so it may leave registers and keys
// changed.
struct WrapperCase {
  const char* name;
  std::function<void(Env&)> check;
};

// One case a wrapper: the values it reads through their addresses reach the
// library (the card or the result shows them), and what the library gives
// back lands in the caller's cells.
const std::vector<WrapperCase>& cases() {
  // Built on the first call and shared by the tests that walk it. The order matters a little: the
  // position in the table decides which plug-in a case runs through.
  static const std::vector<WrapperCase> all = {
      {"m$qub_open_",
       [](Env& e) {
         // The text's length travels by value after the other arguments, as cfg.size() does in the
         // call below; it counts the padding too.
         const std::string cfg = padded("QORQUB,DEVNO=0,IOM=TEST", 40);
         QUBSTRUCT h2{};
         volatile int32_t brk = 0;
         int mode = QUBF_NOBRK;
         Capture quiet;
         EXPECT_EQ(WRAP(m$qub_open_)(&h2, cfg.data(), &brk, &mode, cfg.size()), 1) << quiet.text();
         EXPECT_EQ(h2.magic, QUB_MAGIC);
         EXPECT_EQ(h2.devno, 0);
         // The handle keeps the address of the break flag, not its value, so the flag has to
         // outlive the handle.
         EXPECT_EQ(h2.brk, &brk);
         // The mode's bits, as the library's own open with that mode takes them.
         QUBSTRUCT h3{};
         ASSERT_EQ(qub_open(&h3, "QORQUB,DEVNO=0,IOM=TEST", nullptr, QUBF_NOBRK), 1);
         EXPECT_TRUE(h2.flags & QUBF_NOBRK);
         EXPECT_EQ(h2.flags, h3.flags);
         qub_close(&h3);
         qub_close(&h2);
       }},
      {"m$qub_close_",
       [](Env& e) {
         QUBSTRUCT h2{};
         Capture quiet;
         // Opened by the library's own call and closed through the plug-in, so the case also shows
         // that both work on one handle layout.
         ASSERT_EQ(qub_open(&h2, "QORQUB,DEVNO=0,IOM=TEST", nullptr, 0), 1);
         EXPECT_EQ(WRAP(m$qub_close_)(&h2), 1);
         EXPECT_EQ(h2.state, QUB_CLOSED);
         EXPECT_EQ(h2.fd, -1);
       }},
      {"m$qub_detect_",
       [](Env& e) {
         for (int kind : {0, 1, 2}) {
           // The wrapper gets the address of a copy, so the expected value for the library's call
           // cannot be changed by it.
           int k = kind;
           const auto got = outcome([&] { return WRAP(m$qub_detect_)(&k); });
           EXPECT_EQ(got, outcome([&] { return qub_detect(kind); })) << kind;
         }
       }},
      {"m$qub_reset_",
       [](Env& e) {
         int flags = 0;
         // The wrapper's reset runs first and the library's second on the same card, so the
         // comparison relies on a repeated reset giving the same result and text.
         const auto got = outcome([&] { return WRAP(m$qub_reset_)(e.h, &flags); });
         EXPECT_EQ(got, outcome([&] { return qub_reset(e.h, 0); }));
       }},
      {"m$qub_sniff_",
       [](Env& e) {
         for (int port : {0, 3}) {
           int pt = port;
           const auto got = outcome([&] { return WRAP(m$qub_sniff_)(e.h, &pt); });
           EXPECT_EQ(got, outcome([&] { return qub_sniff(e.h, port); })) << port;
         }
       }},
      {"m$qub_setkey_",
       [](Env& e) {
         // Channel, key and byte count all go by address, as the value does. The value is then
         // read back with the library's own call, so a mix-up of the cells would show.
         int dmac = 0, key = KEY_TIMEOUT, bytes = 4;
         int32_t value = 7;
         EXPECT_EQ(WRAP(m$qub_setkey_)(e.h, &dmac, &key, &value, &bytes), 1);
         int32_t back = 0;
         qub_getkey(e.h, 0, KEY_TIMEOUT, &back, 4);
         EXPECT_EQ(back, 7);
       }},
      {"m$qub_getkey_",
       [](Env& e) {
         int32_t nine = 9;
         qub_setkey(e.h, 0, KEY_TIMEOUT, &nine, 4);
         int dmac = 0, key = KEY_TIMEOUT, bytes = 4;
         // Starts at a value that is not expected back, so a wrapper that returns 1 without
         // filling the cell fails.
         int32_t cell = -7;
         EXPECT_EQ(WRAP(m$qub_getkey_)(e.h, &dmac, &key, &cell, &bytes), 1);
         EXPECT_EQ(cell, 9);
         key = KEY_CTYPE;
         EXPECT_EQ(WRAP(m$qub_getkey_)(e.h, &dmac, &key, &cell, &bytes), 1);
         // The card type is the 5 given to CardDesc::of_type in Env.
         EXPECT_EQ(cell, 5);
       }},
      {"m$qub_getkeytype_",
       [](Env& e) {
         for (int key : {int(KEY_FREQ), int(KEY_NAME), int(KEY_RATE)}) {
           int k = key;
           // The result is a character code for the key's kind of value: D for KEY_FREQ, A for
           // KEY_NAME and L for KEY_RATE.
           EXPECT_EQ(WRAP(m$qub_getkeytype_)(e.h, &k), key == KEY_FREQ ? 'D' : key == KEY_NAME ? 'A' : 'L');
         }
       }},
      {"m$qub_getkeysize_",
       [](Env& e) {
         int key = KEY_RATE;
         EXPECT_EQ(WRAP(m$qub_getkeysize_)(e.h, &key), 1);
         key = KEY_TCOFF;
         EXPECT_EQ(WRAP(m$qub_getkeysize_)(e.h, &key), 3);
       }},
      {"m$qub_name2key_",
       [](Env& e) {
         const std::string rate = padded("RATE", 16);
         EXPECT_EQ(WRAP(m$qub_name2key_)(e.h, rate.data(), rate.size()), 1);
         // A length shorter than the word: only its first characters count.
         const std::string cut = "RATEX";
         EXPECT_EQ(WRAP(m$qub_name2key_)(e.h, cut.data(), 4), 1);
         const std::string freq = padded("FREQ", 8);
         EXPECT_EQ(WRAP(m$qub_name2key_)(e.h, freq.data(), freq.size()), KEY_FREQ);
       }},
      {"m$qub_name2offset_",
       [](Env& e) {
         // A number is a card memory word, a sign adds a decimal offset.
         const std::string word = padded("0x10+3", 12);
         // 0x10 plus decimal 3 is word 0x13, and 0x20000000 marks card memory, which gives
         // 0x20000013.
         EXPECT_EQ(WRAP(m$qub_name2offset_)(e.h, word.data(), word.size()), 0x20000013);
       }},
      {"m$qub_prettyprint_",
       [](Env& e) {
         const auto got = outcome([&] { return WRAP(m$qub_prettyprint_)(e.h); });
         EXPECT_FALSE(got.second.empty());
         EXPECT_EQ(got, outcome([&] { return qub_prettyprint(e.h); }));
       }},
      {"m$qub_read_",
       [](Env& e) {
         e.c.card->set_mem(0x10, 0xABCD);
         int32_t offset = 0x20000010, out = 0;
         // The word comes back twice, as the result and in the caller's cell, and both are
         // checked. The offset carries the card memory mark 0x20000000, so it reaches the word
         // 0x10 set above.
         EXPECT_EQ(WRAP(m$qub_read_)(e.h, &offset, &out), 0xABCD);
         EXPECT_EQ(out, 0xABCD);
       }},
      {"m$qub_write_",
       [](Env& e) {
         int32_t offset = 0x44, in = 0x1357;
         EXPECT_EQ(WRAP(m$qub_write_)(e.h, &offset, &in), 0x1357);
         // A plain offset is looked up with peek, one with the card memory mark with mem, so the
         // two halves of this case cover both address spaces.
         EXPECT_EQ(e.c.card->peek(0x44), 0x1357u);
         // A card memory word.
         offset = 0x20000011;
         in = 0x2468;
         WRAP(m$qub_write_)(e.h, &offset, &in);
         EXPECT_EQ(e.c.card->mem(0x11), 0x2468u);
         // The next word must be untouched: one call writes a single word.
         EXPECT_NE(e.c.card->mem(0x12), 0x2468u);
       }},
      {"m$qub_writem_",
       [](Env& e) {
         int32_t offset = 0x44, in = 0x1357;
         qub_write(e.h, 0x44, &in);
         in = 0x00F0;
         int32_t mask = 0x00FF;
         // Only the bits in the mask change: 0x1357 without its low byte is 0x1300, and with
         // 0x00F0 put in it becomes 0x13F0, which is also the result.
         EXPECT_EQ(WRAP(m$qub_writem_)(e.h, &offset, &in, &mask), 0x13F0);
         EXPECT_EQ(e.c.card->peek(0x44), 0x13F0u);
       }},
      {"m$qub_rapp_",
       [](Env& e) {
         // Two locations get different values, and either is accepted below as the answer; what
         // counts is that the wrapper and the library's own call agree on it.
         e.c.card->set_ioc(80, 0x11);
         e.c.card->set_ioc(144, 0x22);
         int port = 7, flags = 0;
         int32_t cell = -5;
         EXPECT_EQ(WRAP(m$qub_rapp_)(e.h, &port, &cell, &flags), -5); // without the flag nothing is asked
         flags = 0x2000000;
         const int32_t r = WRAP(m$qub_rapp_)(e.h, &port, &cell, &flags);
         EXPECT_TRUE(r == 0x11 || r == 0x22) << r;
         EXPECT_EQ(cell, r);
         int32_t want = 0;
         EXPECT_EQ(r, qub_rapp(e.h, 7, &want, 0x2000000));
       }},
      {"m$qub_wapp_",
       [](Env& e) {
         int port = 0, flags = 0x2000000;
         int32_t in = 0x33;
         EXPECT_EQ(WRAP(m$qub_wapp_)(e.h, &port, &in, &flags), 0x33);
         int32_t cell = 0;
         // Written through port 0 and read back through port 7 with the same flag, so the value
         // must have reached the card and not just the result.
         EXPECT_EQ(qub_rapp(e.h, 7, &cell, 0x2000000), 0x33);
       }},
      {"m$qub_rfifo_",
       [](Env& e) {
         e.c.card->push_to_host(std::vector<uint32_t>{1, 2, 3, 4});
         uint32_t in[4] = {};
         // The count is in bytes: 8 of them take two of the four words waiting, so the third word
         // of the buffer must still be zero.
         int bytes = 8, flags = 0;
         EXPECT_EQ(WRAP(m$qub_rfifo_)(e.h, in, &bytes, &flags), 8);
         EXPECT_EQ(in[0], 1u);
         EXPECT_EQ(in[1], 2u);
         EXPECT_EQ(in[2], 0u);
       }},
      {"m$qub_wfifo_",
       [](Env& e) {
         const uint32_t out[3] = {7, 8, 9};
         // 12 bytes are the three words, and the card must hold exactly these, in order.
         int bytes = 12, flags = 0;
         EXPECT_EQ(WRAP(m$qub_wfifo_)(e.h, out, &bytes, &flags), 12);
         EXPECT_EQ(e.c.card->take_from_host(), (std::vector<uint32_t>{7, 8, 9}));
       }},
      {"m$qub_map_",
       [](Env& e) {
         // (The first mapping of the process may say how it allocates.)
         void* vaddr = nullptr;
         uint32_t phys = 0;
         int32_t size = 0x10000;
         int mode = 1;
         Capture quiet;
         const int got = WRAP(m$qub_map_)(e.h, &vaddr, &phys, &size, &mode);
         void* vaddr2 = nullptr;
         uint32_t phys2 = 0;
         EXPECT_EQ(got, qub_map(e.h, &vaddr2, &phys2, 0x10000, 1));
         // Both mappings are held at the same time, so their addresses cannot be expected to
         // match; only whether each call gave one is compared.
         EXPECT_EQ(vaddr != nullptr, vaddr2 != nullptr);
         EXPECT_EQ(phys != 0, phys2 != 0);
         mode = -1;
         WRAP(m$qub_map_)(e.h, &vaddr, &phys, &size, &mode);
         qub_map(e.h, &vaddr2, &phys2, 0x10000, -1);
       }},
      {"m$qub_mapmem_",
       [](Env& e) {
         MAPSTRUCT map{};
         int32_t size = 0x10000;
         int mode = 1;
         // Here the printed text is compared too, so both calls must print alike. The m$qub_map_
         // case stands earlier in the table and has had its mapping by then, when the table runs
         // from the start.
         const auto got = outcome([&] { return WRAP(m$qub_mapmem_)(e.h, &map, &size, &mode); });
         MAPSTRUCT want_map{};
         const auto want = outcome([&] { return qub_mapmem(e.h, &want_map, 0x10000, 1); });
         EXPECT_EQ(got, want);
         EXPECT_EQ(map.bytes, want_map.bytes);
         mode = -1;
         WRAP(m$qub_mapmem_)(e.h, &map, &size, &mode);
         qub_mapmem(e.h, &want_map, 0x10000, -1);
       }},
      {"m$qub_mapfile_",
       [](Env& e) {
         MAPSTRUCT map{};
         HEADER hdr{};
         int mode = 0;
         const auto got = outcome([&] { return WRAP(m$qub_mapfile_)(e.h, &map, &hdr, &mode); });
         // The second call gets a zeroed map and header of its own, so nothing the wrapper left in
         // the first pair can influence it.
         MAPSTRUCT map2{};
         HEADER hdr2{};
         EXPECT_EQ(got, outcome([&] { return qub_mapfile(e.h, &map2, &hdr2, 0); }));
       }},
      {"m$qub_file_",
       [](Env& e) {
         HEADER hdr{};
         uint32_t address = 0, size = 0;
         int mode = 0;
         const auto got = outcome([&] { return WRAP(m$qub_file_)(e.h, &hdr, &address, &size, &mode); });
         HEADER hdr2{};
         uint32_t address2 = 0, size2 = 0;
         EXPECT_EQ(got, outcome([&] { return qub_file(e.h, &hdr2, &address2, &size2, 0); }));
       }},
      {"m$qub_str2ip_",
       [](Env& e) {
         const std::string ip = padded("10.1.2.3:9000", 24);
         // The handle may be null here, and the port after the colon does not enter the result.
         // inet_addr gives network byte order, so on a little-endian host the expected value is
         // 0x0302010A.
         EXPECT_EQ(WRAP(m$qub_str2ip_)(nullptr, ip.data(), ip.size()), inet_addr("10.1.2.3"));
       }},
      {"m$qub_ioport_",
       [](Env& e) {
         int ptype = -1, pindex = -1, dmac = 1, dir = -1, bits = -16, rate = 1000000, dec = 4, gain = 0,
             flags = 0x1000000;
         double fcny = 0.125;
         const auto got = outcome([&] {
           // Every argument goes by address, and fcny is a double among ints, so a wrong order or
           // width would change what the library gets. The direct call below lists the same values
           // in the same order.
           return WRAP(m$qub_ioport_)(e.h, &ptype, &pindex, &dmac, &dir, &bits, &rate, &fcny, &dec, &gain, &flags);
         });
         EXPECT_EQ(got, outcome([&] { return qub_ioport(e.h, -1, -1, 1, -1, -16, 1000000, 0.125, 4, 0, 0x1000000); }));
       }},
      {"m$qub_dmasetup_",
       [](Env& e) {
         MAPSTRUCT map{};
         int dmac = 1, dir = -1, block = 0, flags = 0x1000000;
         const auto got = outcome([&] { return WRAP(m$qub_dmasetup_)(e.h, &dmac, &dir, &map, &block, &flags); });
         EXPECT_EQ(got, outcome([&] { return qub_dmasetup(e.h, 1, -1, &map, 0, 0x1000000); }));
       }},
      {"m$qub_dmafunc_",
       [](Env& e) {
         int dmac = 99, func = -13;
         const auto bad = outcome([&] { return WRAP(m$qub_dmafunc_)(e.h, &dmac, &func); });
         EXPECT_EQ(bad.first, -1); // a bad channel
         EXPECT_EQ(bad, outcome([&] { return qub_dmafunc(e.h, 99, -13); }));
         dmac = 1;
         // Which of the two outcomes is taken first is not fixed by the language, though they do
         // not overlap. This form therefore suits calls whose result does not depend on which one
         // ran before.
         EXPECT_EQ(outcome([&] { return WRAP(m$qub_dmafunc_)(e.h, &dmac, &func); }),
                   outcome([&] { return qub_dmafunc(e.h, 1, -13); }));
       }},
      {"m$qub_dmafuncx_",
       [](Env& e) {
         int dmac = 99, func = -4;
         EXPECT_EQ(outcome([&] { return WRAP(m$qub_dmafuncx_)(e.h, &dmac, &func); }).first, -1);
         dmac = 1;
         EXPECT_EQ(outcome([&] { return WRAP(m$qub_dmafuncx_)(e.h, &dmac, &func); }),
                   outcome([&] { return qub_dmafuncx(e.h, 1, -4); }));
       }},
      {"m$qub_dma_",
       [](Env& e) {
         std::vector<uint32_t> ring(1024);
         int dmac = 1, dir = 1, block = 0, flags = 0x1000000;
         uint64_t paddr = 0;
         // The byte count and the physical address are 64 bits wide while the other values are
         // ints. Through an address the width must match exactly, as nothing converts it. The ring
         // of 1024 words makes 4096 bytes.
         int64_t bytes = int64_t(ring.size() * 4);
         // Only the printed text is compared in this case, so the lambda drops the call's result
         // if there is one.
         const std::string got = captured([&] {
           WRAP(m$qub_dma_)
           (e.h, &dmac, &dir, ring.data(), &paddr, &bytes, &block, &flags);
         });
         EXPECT_EQ(got, captured([&] { qub_dma(e.h, 1, 1, ring.data(), 0, int64_t(ring.size() * 4), 0, 0x1000000); }));
       }},
      {"m$qub_dmadump_",
       [](Env& e) {
         int dmac = 1;
         const auto got = outcome([&] { return WRAP(m$qub_dmadump_)(e.h, &dmac); });
         EXPECT_EQ(got, outcome([&] { return qub_dmadump(e.h, 1); }));
       }},
      {"m$qub_dmastat_",
       [](Env& e) {
         int dmac = 1;
         int32_t index = -7, status = -7;
         const auto got = outcome([&] { return WRAP(m$qub_dmastat_)(e.h, &dmac, &index, &status); });
         // Started at -9 where the wrapper's cells started at -7: the pairs can be equal
         // afterwards only if at least one call stored something, and a wrapper that loses its
         // results would show.
         int32_t index2 = -9, status2 = -9;
         EXPECT_EQ(got, outcome([&] { return qub_dmastat(e.h, 1, &index2, &status2); }));
         EXPECT_EQ(index, index2);
         EXPECT_EQ(status, status2);
       }},
      {"m$qub_timecode_",
       [](Env& e) {
         // The channel keeps the decimation; the mode text, without its
         // padding, is refused before the card is asked.
         const std::string mode = padded("ABC", 16);
         int dmac = 1, dec = 3, bits = 16;
         double offset = 0.5, delta = 1e-6, soy = -1, fsoy = -1;
         const auto got = outcome([&] {
           return WRAP(m$qub_timecode_)(e.h, &dmac, mode.data(), &dec, &bits, &offset, &delta, &soy, &fsoy,
                                        mode.size());
         });
         // The brackets show the exact text that arrived: with the padding left on, the message
         // would hold 13 blanks after ABC.
         EXPECT_EQ(got, std::make_pair(-2, std::string("Illegal TC mode [ABC]\n")));
         int32_t v = 0;
         // The decimation of 3 is stored in channel 1 although the call was refused, which shows
         // that dec reached the library by its address.
         qub_getkey(e.h, 1, KEY_DEC, &v, 4);
         EXPECT_EQ(v, 3);
       }},
      {"m$qub_tc_",
       [](Env& e) {
         int dmac = 1, flags = 0;
         double offset = 0.5, delta = 1e-6, soy = -1, fsoy = -1;
         const auto got = outcome([&] { return WRAP(m$qub_tc_)(e.h, &dmac, &offset, &delta, &soy, &fsoy, &flags); });
         // Offset and delta start equal because they go in as input; soy and fsoy start unlike the
         // wrapper's, so that equal values at the end mean they were really set.
         double offset2 = 0.5, delta2 = 1e-6, soy2 = -2, fsoy2 = -2;
         EXPECT_EQ(got, outcome([&] { return qub_tc(e.h, 1, &offset2, &delta2, &soy2, &fsoy2, 0); }));
         EXPECT_EQ(offset, offset2);
         EXPECT_EQ(delta, delta2);
         EXPECT_EQ(soy, soy2);
         EXPECT_EQ(fsoy, fsoy2);
       }},
      {"m$qub_timer_",
       [](Env& e) {
         // (The unbooted card may not answer the clock's commands: the
         // results are compared, not what each call printed.)
         for (int port : {1, 2, 3, 0x1000000, 0x2000000}) {
           int pt = port, rate = 1000000;
           EXPECT_EQ(outcome([&] { return WRAP(m$qub_timer_)(e.h, &pt, &rate); }).first,
                     outcome([&] { return qub_timer(e.h, port, 1000000); }).first)
               << port;
         }
       }},
      {"m$qub_tuner_ovsr_",
       [](Env& e) {
         int ovsr = 0, side = 0, flags = 0x1000000;
         EXPECT_EQ(outcome([&] { return WRAP(m$qub_tuner_ovsr_)(e.h, &ovsr, &side, &flags); }),
                   outcome([&] { return qub_tuner_ovsr(e.h, 0, 0, 0x1000000); }));
       }},
      {"m$qub_tuner_dec_",
       [](Env& e) {
         int dec = 8, port = -1, flags = 0;
         EXPECT_EQ(outcome([&] { return WRAP(m$qub_tuner_dec_)(e.h, &dec, &port, &flags); }),
                   outcome([&] { return qub_tuner_dec(e.h, 8, -1, 0); }));
       }},
      {"m$qub_tuner_freq_",
       [](Env& e) {
         // Every tuner (-1) at the frequency.
         for (double f : {0.25, 0.1234567}) {
           double fr = f;
           int flags = 0;
           // The wrapper takes only the frequency and flags, so the direct call names tuner -1
           // itself. 0.25 is exact in binary and 0.1234567 is not, so a pass through single
           // precision would show in the second.
           EXPECT_DOUBLE_EQ(WRAP(m$qub_tuner_freq_)(e.h, &fr, &flags), qub_tuner_freq_(e.h, -1, 0, f)) << f;
         }
       }},
      {"m$qub_loadfc_",
       [](Env& e) {
         std::vector<int32_t> taps(16, 100);
         int port = -1, count = 16, flags = 0;
         const auto got = outcome([&] { return WRAP(m$qub_loadfc_)(e.h, &port, taps.data(), &count, &flags); });
         EXPECT_EQ(got, outcome([&] { return qub_loadfc(e.h, -1, taps.data(), 16, 0); }));
       }},
      {"m$qub_loadfile_",
       [](Env& e) {
         // A file that is not there: the message names the text the library got.
         const std::string name = padded("nosuchfile.prm", 32);
         int flags = 0;
         const auto got = outcome([&] { return WRAP(m$qub_loadfile_)(e.h, name.data(), &flags, name.size()); });
         EXPECT_EQ(got, outcome([&] { return qub_loadfile(e.h, "nosuchfile.prm", 0); }));
         // Equal outcomes alone could come from two calls that print nothing, so the name is also
         // looked for in the message.
         EXPECT_NE(got.second.find("nosuchfile.prm"), std::string::npos) << got.second;
         // A name with blanks inside reaches the library as the library's
         // own call gets it; only the padding goes.
         const std::string spaced = padded("no such file.prm", 32);
         const auto got2 = outcome([&] { return WRAP(m$qub_loadfile_)(e.h, spaced.data(), &flags, spaced.size()); });
         EXPECT_EQ(got2, outcome([&] { return qub_loadfile(e.h, "no such file.prm", 0); }));
       }},
      {"m$qub_nvram_",
       [](Env& e) {
         int length = -1;
         // This text has no length after the arguments, unlike the other text wrappers here, so it
         // goes as an ordinary zero-terminated string.
         const auto got = outcome([&] { return WRAP(m$qub_nvram_)(e.h, "", &length); });
         EXPECT_EQ(got, outcome([&] { return qub_nvram(e.h, "", -1); }));
       }},
      {"m$qub_test_",
       [](Env& e) {
         // On a port the tests are refused; on the whole card test 228
         // reads and prints the bridge's control word.
         int test = 228, verbose = 0;
         const auto refused = outcome([&] { return WRAP(m$qub_test_)(e.h, &test, &verbose); });
         // Env opened its handle with PORT=TUNER1, which is why the call through e.h is refused.
         EXPECT_EQ(refused,
                   std::make_pair(-1, std::string("Cannot run tests on specific card ports. Check configuration.\n")));
         QUBSTRUCT h2{};
         Capture quiet;
         // Opened without a port, so this handle stands for the whole card. The outcomes below
         // capture inside the outer capture, which keeps the open's own output off the test log.
         ASSERT_EQ(qub_open(&h2, "QORQUB,DEVNO=0,IOM=TEST", nullptr, 0), 1);
         const auto got = outcome([&] { return WRAP(m$qub_test_)(&h2, &test, &verbose); });
         EXPECT_EQ(got.first, 0);
         // rfind with position 0 tests for a prefix: the register value after it is left open here
         // and checked against the library's own call in the next line.
         EXPECT_EQ(got.second.rfind("MCSR Read = 0x", 0), 0u) << got.second;
         EXPECT_EQ(got, outcome([&] { return qub_test(&h2, 228, 0); }));
         qub_close(&h2);
       }},
      {"m$qub_spec_",
       [](Env& e) {
         // Too small a buffer (64 words): refused before the card is asked,
         // and the result words cleared.
         int32_t addr = 0;
         // The result cells start at -1, so the zeros expected below can only come from the call,
         // which clears them even when it refuses.
         int words = 64, size = 16, count = -1, jump = -1, gap = -1, verbose = 0;
         double rate = -1, brate = -1;
         std::vector<uint32_t> buffer(64);
         const auto got = outcome([&] {
           return WRAP(m$qub_spec_)(e.h, buffer.data(), &addr, &words, &size, &count, &rate, &jump, &brate, &gap,
                                    &verbose);
         });
         EXPECT_EQ(got.first, -1);
         EXPECT_NE(got.second.find("buffer of 64 words"), std::string::npos) << got.second;
         EXPECT_EQ(count, 0);
         EXPECT_EQ(jump, 0);
         EXPECT_EQ(gap, 0);
         EXPECT_EQ(rate, 0.0);
         EXPECT_EQ(brate, 0.0);
       }},
  };
  return all;
}

// The core-object wrappers on the test core model, loaded from a root of
// the test's own.
class CoreWrappers : public ::testing::Test {
protected:
  void SetUp() override {
    // The process id in the name keeps test processes that run at the same time out of each
    // other's root.
    root_ = std::filesystem::temp_directory_path() / ("qubwrapcore." + std::to_string(::getpid()));
    std::filesystem::create_directories(root_ / "core");
    // The core is found by its place and file name under QORROOT: the name TST given to
    // core_alloc_ leads to core/CoreCPU_TST.so. An old copy from an earlier process with the same
    // id is overwritten.
    std::filesystem::copy_file(QUB_TESTCORE, root_ / "core" / "CoreCPU_TST.so",
                               std::filesystem::copy_options::overwrite_existing);
    // Kept for TearDown. An empty value is treated there like an unset one, so the variable is
    // then removed.
    if (const char* r = std::getenv("QORROOT")) old_ = r;
    ::setenv("QORROOT", root_.c_str(), 1);
    plugin_ = dlopen(QUB_QUBFUNC, RTLD_NOW | RTLD_LOCAL);
  }
  void TearDown() override {
    // Runs after a failed test as well, so the environment is put back for the tests that follow.
    // The plug-in handle may be null when the load failed, which the test itself reports.
    if (plugin_) dlclose(plugin_);
    if (old_.empty()) ::unsetenv("QORROOT");
    else ::setenv("QORROOT", old_.c_str(), 1);
    std::filesystem::remove_all(root_);
  }
  // F is a function type, taken with decltype from the binding layer's declarations, so the call
  // is checked against them. A name the plug-in lacks gives a null pointer.
  template <class F> F* wrap(const char* name) { return reinterpret_cast<F*>(dlsym(plugin_, name)); }

  std::filesystem::path root_;
  std::string old_;
  void* plugin_ = nullptr;
};

TEST(Wrappers, EveryNameInEveryPlugin) {
  std::vector<const char*> names;
  for (const auto& c : cases()) names.push_back(c.name);
  for (const char* n : {"core_alloc_", "core_open_", "core_close_", "core_process_", "core_setkey_", "core_getkey_",
                        "core_setfmt_", "core_alloc_vq"})
    names.push_back(n);
  // 42 rows of the table and the 8 core names above. A new wrapper has to change this number,
  // which guards against a row being dropped unnoticed.
  EXPECT_EQ(names.size(), 50u);
  for (const char* plugin : kPlugins) {
    // RTLD_NOW resolves the plug-in's functions at load, so one that cannot be found fails here
    // and not in a later call. RTLD_LOCAL keeps the names of one plug-in from serving the lookups
    // of another.
    void* h = dlopen(plugin, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << plugin << ": " << dlerror();
    for (const char* name : names) EXPECT_NE(dlsym(h, name), nullptr) << plugin << " " << name;
    dlclose(h);
  }
}

// m$qub_open_ reads its configuration text up to the field's declared
// length, never beyond, and leaves the field as it was.
TEST(Wrappers, OpenFromAFieldAtAPageEnd) {
  Env e;
  e.plugin = dlopen(QUB_QORNET, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(e.plugin, nullptr);
  // Padded, and filling the whole field (no blank to end it).
  for (const std::string text : {"QORQUB,DEVNO=0,IOM=TEST", "QORQUB,DEVNO=0,IOM=TEST,NAME=ABC"}) {
    // The first text has 23 characters and gets 9 blanks; the second has exactly 32 and gets none,
    // so its last character is the last readable byte. A search for a terminating zero would fault
    // there.
    const std::string full = padded(text, 32);
    EdgeField field(full);
    QUBSTRUCT h{};
    volatile int32_t brk = 0;
    int mode = 0;
    Capture quiet;
    EXPECT_EQ(WRAP(m$qub_open_)(&h, field.get(), &brk, &mode, full.size()), 1) << text << quiet.text();
    EXPECT_EQ(std::string(field.get(), full.size()), full);
    // Closed within the loop, because each round has its own handle and break flag, and the handle
    // must not outlast them.
    EXPECT_EQ(WRAP(m$qub_close_)(&h), 1) << text;
  }
  dlclose(e.plugin);
}

// Each wrapper of the table on a card of its own, through one of the
// plug-ins in turn.
TEST(Wrappers, EachWrapperOnACard) {
  size_t n = 0;
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    Env e;
    // Case 0 goes through the first plug-in, case 1 the second, case 2 the third and case 3 the
    // first again. The 3 is the length of kPlugins and has to follow it.
    e.plugin = dlopen(kPlugins[n++ % 3], RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(e.plugin, nullptr);
    // A missing symbol ends the whole test here, before the check would call through a null
    // pointer. An ASSERT inside a check leaves only that check, and the loop goes on with the next
    // case.
    ASSERT_NE(dlsym(e.plugin, c.name), nullptr);
    c.check(e);
    // The plug-in is unloaded while the card is still open; the card belongs to the suite's
    // process and closes with e at the end of the round.
    dlclose(e.plugin);
  }
}

// core_alloc_ loads the named core for mode "C" with no device text; the
// other core wrappers pass the object, the names (cut by their lengths),
// the values and the length through.
TEST_F(CoreWrappers, LifecycleKeysAndFormats) {
  ASSERT_NE(plugin_, nullptr);
  const std::string name = padded("TST", 12);
  // The name is 12 characters with its blanks, and the length goes by value at the end. The object
  // stays in use through the whole test, until core_close_.
  ZIDA* z = wrap<decltype(core_alloc_)>("core_alloc_")(name.data(), name.size());
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->mode, 0); // the CPU entry of the model
  EXPECT_STREQ(tc(z)->dev, "");
  ASSERT_NE(tc(z)->arg, nullptr);
  EXPECT_STREQ(static_cast<const char*>(tc(z)->arg), ""); // still there after the call
  EXPECT_EQ(tc(z)->inits, 1);

  EXPECT_EQ(wrap<decltype(core_open_)>("core_open_")(z), 1);
  EXPECT_EQ(tc(z)->opens, 1);

  int a = 0, b = 0, c = 0, d = 0, x = 0;
  EXPECT_EQ(wrap<decltype(core_process_)>("core_process_")(z, &a, &b, &c, &d, &x), 0);
  EXPECT_EQ(tc(z)->process1, 1);
  // Addresses are compared, not values: all four variables are zero, so only the pointers tell
  // whether the wrapper kept the arguments in order and passed them on uncopied.
  EXPECT_EQ(tc(z)->pa1, &a);
  EXPECT_EQ(tc(z)->pa2, &b);
  EXPECT_EQ(tc(z)->pa3, &c);
  EXPECT_EQ(tc(z)->pa4, &d);

  const std::string gain = padded("L:GAIN", 20);
  int32_t value = 42;
  int length = 4;
  // The byte count goes by address with the other arguments, while the length of the name follows
  // by value. The result is 1 for a key the model knows.
  EXPECT_EQ(wrap<decltype(core_setkey_)>("core_setkey_")(z, gain.data(), &value, &length, gain.size()), 1);
  EXPECT_EQ(tc(z)->gain, 42);
  // Guards the index nkeys - 1 in the next lines, which would be -1 with nothing recorded.
  ASSERT_GE(tc(z)->nkeys, 1);
  EXPECT_STREQ(tc(z)->keys[tc(z)->nkeys - 1].name, "L:GAIN");
  EXPECT_EQ(tc(z)->keys[tc(z)->nkeys - 1].bytes, 4);

  // A name with a blank inside reaches the core whole.
  const std::string spaced = padded("L:NO KEY", 20);
  // The model does not take this key and answers 0, yet records the name, so the last entry shows
  // what the wrapper passed. Cutting at the first blank would leave L:NO.
  EXPECT_EQ(wrap<decltype(core_setkey_)>("core_setkey_")(z, spaced.data(), &value, &length, spaced.size()), 0);
  ASSERT_GE(tc(z)->nkeys, 2);
  EXPECT_STREQ(tc(z)->keys[tc(z)->nkeys - 1].name, "L:NO KEY");

  int32_t cell = -1;
  // The result is the number of bytes, 4, where core_setkey_ answered 1 for success.
  EXPECT_EQ(wrap<decltype(core_getkey_)>("core_getkey_")(z, gain.data(), &cell, &length, gain.size()), 4);
  EXPECT_EQ(cell, 42);

  const std::string fmt_name = padded("IN", 8), fmt = padded("CF", 8);
  const auto set = outcome([&] {
    // Two texts bring two lengths, in the order of the texts and after all other arguments.
    return wrap<decltype(core_setfmt_)>("core_setfmt_")(z, fmt_name.data(), fmt.data(), fmt_name.size(), fmt.size());
  });
  EXPECT_EQ(set, outcome([&] { return core_setfmt(z, "IN", "CF"); }));

  wrap<decltype(core_close_)>("core_close_")(z);
  // The count is read from the object after the close, so the test relies on core_close_ leaving
  // the model's memory in place.
  EXPECT_EQ(tc(z)->closes, 1);
}

// The configuration text of an 'I' mode: the alias's expansion, the ports
// of processor module n / 10 and core n % 10, COREIO unless the mode's
// fourth character is X, and the extra text after '|'.
TEST(CoreAllocVq, ConfigurationText) {
  // A writable array, because mkdtemp puts the chosen name in place of the X characters.
  char tmpl[] = "/tmp/qubwrap_XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  std::string old;
  if (const char* r = std::getenv("QORROOT")) old = r;
  ::setenv("QORROOT", dir.c_str(), 1);
  mkdir((dir + "/cfg").c_str(), 0700);
  FILE* f = std::fopen((dir + "/cfg/qorhw.tbl").c_str(), "w");
  std::fputs("TUNER DEVNO=0,IOM=TEST\n", f);
  std::fclose(f);
  // 508 characters in all, more than the 256-byte buffer used below, so this row must be refused
  // and not cut short. The string has to outlive the table, which keeps only its pointer.
  const std::string long_extra = "TUNER:1|" + std::string(500, 'E');
  // For example TUNER:12 gives 12 / 10 = 1 and 12 % 10 = 2, so OPORT=PM1CORE2. NOSUCH:3 gives 0
  // and 3, so OPORT=PM0CORE3 after an empty expansion.
  struct Case {
    const char* mode;
    const char* device;
    // Whether the text is accepted. A refused row expects -1; an accepted one with nothing to say,
    // like the C mode, expects length 0, so the two stay apart.
    bool taken;
    std::string text;
  } cases[] = {
      {"ITUN", "TUNER:12|FOO=1", true, "DEVNO=0,IOM=TEST,IPORT=PM0CORE2,OPORT=PM1CORE2,COREIO=1,FOO=1"},
      {"ITUX", "TUNER:12", true, "DEVNO=0,IOM=TEST,IPORT=PM0CORE2,OPORT=PM1CORE2,COREIO=0,"},
      {"ITUN", "TUNER:CORE-1", true, "DEVNO=0,IOM=TEST,IPORT=PM0CORE1,OPORT=PM4CORE1,COREIO=1,"},
      {"ITUN", "TUNER", true, "DEVNO=0,IOM=TEST,IPORT=PM0CORE1,OPORT=PM1CORE1,COREIO=1,"}, // ":11" added
      {"I", "NOSUCH:3", true, ",IPORT=PM0CORE1,OPORT=PM0CORE3,COREIO=1,"},                 // unknown alias: empty
      {"C", "TUNER:12|FOO=1", true, ""},
      {"ITUN", "TUNER:100", false, ""},
      {"ITUN", "TUNER:-60", false, ""},
      {"ITUN", "TUNER:1x", false, ""},
      {"ITUN", long_extra.c_str(), false, ""},
  };
  for (const auto& c : cases) {
    // Filled beforehand, so a refused or empty row passes only if the call really clears the
    // buffer.
    char text[256] = "garbage";
    Capture quiet;
    // The result is the length of the text without its terminating zero.
    EXPECT_EQ(core_vq_config(c.mode, c.device, text, sizeof text), c.taken ? int(c.text.size()) : -1)
        << c.mode << " " << c.device;
    EXPECT_EQ(std::string(text), c.text) << c.mode << " " << c.device;
  }
  if (old.empty()) ::unsetenv("QORROOT");
  else ::setenv("QORROOT", old.c_str(), 1);
  // The order matters: rmdir removes only empty directories, so the table goes first, then cfg,
  // then the root.
  std::remove((dir + "/cfg/qorhw.tbl").c_str());
  rmdir((dir + "/cfg").c_str());
  rmdir(dir.c_str());
}

} // namespace
