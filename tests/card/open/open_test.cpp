// qub_open on simulated cards: the configuration-string table, every device
// kind, identification and bus geometry, the probe open, the lock wait.
#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>

#include "card/open/open_steps.h"
#include "device/handle.h"
#include "open_fixture.h"

using opentest::SimTest;
using qor::sim::CardDesc;
using qor::test::Capture;

namespace {

// ---- the configuration-string table ---------------------------------------

struct Case {
  const char* name;
  const char* config;
  int mode;
  // Compared exactly with what qub_open returns: in this table 1 is a full open, 0 the probe open
  // and -1 a refusal.
  int result;
  // May be empty, as it is for the refused strings, where the return value and the printed text
  // are what counts.
  std::function<void(const QUBSTRUCT&)> check;
  // Searched for as a substring of the captured text, so other lines may surround it. With nullptr
  // the printed text is not compared.
  const char* output = nullptr; // a line the open must print
};

// One set of simulated cards serves the whole table, so a case picks its card kind through DEVNO.
// Numbers without a card, such as 5, stand for a missing node.
class ConfigTable : public SimTest {
protected:
  ConfigTable() {
    sim.add_card(0, CardDesc::of_type(4, 2));
    sim.add_card(1, CardDesc::of_type(12, 1));
    sim.add_card(2, CardDesc::pcie_card(7, 1, 3, 8));
    sim.add_card(3, CardDesc::of_type(3, 0));
    // A card does sit at number 13, so the refusal of DEVNO=13 comes from the number itself and
    // not from an absent card.
    sim.add_card(13, CardDesc::of_type(5, 0));
  }
};

TEST_F(ConfigTable, StringsGiveTheirHandleFields) {
  const std::vector<Case> cases = {
      {"normalised upper case, flags file absent", "devno=0,iom=gxd", 0, 1,
       [](const QUBSTRUCT& h) {
         // The stored string is the normalised one: upper case, with a comma closing the last
         // item. Later cases quote that closing comma in their error texts too.
         EXPECT_STREQ(h.config, "DEVNO=0,IOM=GXD,");
         // IOM without a site number applies to both sites, so one item has to give the same code
         // twice.
         EXPECT_EQ(h.mtype[0], -15);
         EXPECT_EQ(h.mtype[1], -15);
       }},
      {"raw value keeps its case", "DEVNO=0,IOM=NONE,FILE=/tmp/Ab,x", 0, 1,
       [](const QUBSTRUCT& h) { EXPECT_STREQ(h.config, "DEVNO=0,IOM=NONE,FILE=/tmp/Ab,X,"); }},
      {"group value accepted", "DEVNO=0,IOM=NONE,A=(B=1,C=2)", 0, 1,
       [](const QUBSTRUCT& h) { EXPECT_EQ(findintflag("A.C", h.config), 2); }},
      {"malformed", "DEVNO=0,A=B=1", 0, -1, nullptr, "Malformed config string=[DEVNO=0,A=B=1,]"},
      {"A2D on a type-12 card", "DEVNO=1,IOM=A2D", 0, 1,
       [](const QUBSTRUCT& h) {
         EXPECT_EQ(h.type, 12);
         EXPECT_EQ(h.mtype[0], -3);
         // A plain A2D takes its revision from the card: 1 here on type 12, 7 in the next case on
         // type 4.
         EXPECT_EQ(h.mrev[0], 1);
         EXPECT_EQ(h.mbits, 16);
         EXPECT_EQ(h.cclk, 64000000u);
       }},
      {"A2D on a type-4 card", "DEVNO=0,IOM=A2D", 0, 1,
       [](const QUBSTRUCT& h) {
         EXPECT_EQ(h.type, 4);
         EXPECT_EQ(h.mrev[0], 7);
         EXPECT_EQ(h.mrev[1], 7);
       }},
      {"A2D revision 20", "DEVNO=0,IOM1=A2D20,IOM2=NONE", 0, 1,
       [](const QUBSTRUCT& h) {
         // Digits after the module name are its revision, so A2D20 gives 20 instead of the card's
         // usual 7. IOM1 and IOM2 set the sites apart, which leaves site 2 at 0.
         EXPECT_EQ(h.mrev[0], 20);
         EXPECT_EQ(h.mtype[1], 0);
         EXPECT_EQ(h.mbits, 240);
       }},
      {"LB2D", "DEVNO=0,IOM1=LB2D,IOM2=NONE", 0, 1,
       [](const QUBSTRUCT& h) {
         EXPECT_EQ(h.mtype[0], -18);
         EXPECT_EQ(h.mrev[0], 2);
         EXPECT_EQ(h.mbits, 240);
       }},
      {"IOMX numbers the value", "DEVNO=0,IOMX=A2DX", 0, 1,
       [](const QUBSTRUCT& h) {
         // The X at the end of the value becomes the site number: A2DX reads as A2D1 on site 1 and
         // A2D2 on site 2, hence revisions 1 and 2.
         EXPECT_EQ(h.mrev[0], 1);
         EXPECT_EQ(h.mrev[1], 2);
       }},
      {"PM prefix of the port", "DEVNO=0,IOM=NONE,PORT=PM2TUNER12", 0, 1,
       [](const QUBSTRUCT& h) {
         // The name is taken apart from the left: PM2 gives the module index 2, TUNER the port
         // type 4, and 12 the port index.
         EXPECT_EQ(h.pmindex, 2);
         EXPECT_EQ(h.pmsel, 2);
         EXPECT_EQ(h.ptype, 4);
         EXPECT_EQ(h.pindex, 12);
         EXPECT_EQ(h.side, 3); // both sites carry the same code
       }},
      {"odd port of unlike sites", "DEVNO=0,IOM1=A2D,IOM2=D2A,PORT=MODULE1", 0, 1,
       [](const QUBSTRUCT& h) {
         EXPECT_EQ(h.ptype, 3);
         // With A2D and D2A on the two sites the codes differ, so the odd port number gives side
         // 1, not the 3 that equal sites give in the case above.
         EXPECT_EQ(h.side, 1);
       }},
      {"bad port", "DEVNO=0,IOM=NONE,PORT=FOO1", 0, -1, nullptr, "Bad port name: FOO1"},
      {"probe open", "ZORODO,DEVNO=0,IOM=NONE,PM=NONE,", 3, 0,
       [](const QUBSTRUCT& h) {
         // The probe returns 0 and still leaves the handle open, but with no lock counted. The
         // mode value 3 ends up unchanged in the flags.
         EXPECT_EQ(h.state, QUB_OPEN);
         EXPECT_EQ(h.lcount, 0);
         EXPECT_EQ(h.flags, 3u);
         EXPECT_EQ(h.fsec, -1.0); // no external time given yet
       }},
      {"probe with another mode bit is a full open", "ZORODO,DEVNO=0,IOM=NONE,PM=NONE,", 3 | 0x1000, 1, nullptr},
      {"too many cards", "DEVNO=13,IOM=NONE", 0, -1, nullptr, "Card device number=13 indicates too many cards"},
      {"no such node", "DEVNO=5,IOM=NONE", 0, -1, nullptr},
      {"no device", "IOM=NONE", 0, -1, nullptr, "Invalid DevQor string: IOM=NONE,"},
      {"no module", "DEVNO=0", 0, -1, nullptr, "No module specified: DEVNO=0,"},
      {"bad module", "DEVNO=0,IOM=FOO", 0, -1, nullptr, "Bad module spec: FOO"},
      {"bad PM", "DEVNO=2,IOM=NONE,PM1=FOO", 0, -1, nullptr, "Bad processor module spec: FOO"},
      {"BIT values", "DEVNO=0,IOM=NONE,BIT=4", 0, 1,
       [](const QUBSTRUCT& h) { EXPECT_EQ(h.flags & QUBF_BITMASK, 0x20000000u); }},
      {"illegal BIT", "DEVNO=0,IOM=NONE,BIT=3", 0, -1, nullptr},
      {"mode bits", "DEVNO=0,IOM=NONE,TEST,NOBRK,BIGEND,XTGO,RGO,DUAL", 0x100, 1,
       [](const QUBSTRUCT& h) { EXPECT_EQ(h.flags, 0x1u | 0x2 | 0x4 | 0x100 | 0xA00000 | 0x40000000 | 0x20000); }},
      {"DUAL removed on series 5", "DEVNO=2,IOM=NONE,DUAL", 0, 1,
       [](const QUBSTRUCT& h) { EXPECT_EQ(h.flags & QUBF_DUAL, 0u); },
       "DUAL flag only apply to series 3 and 4 cards. Removing flag."},
      {"MUXCLK=PX", "DEVNO=0,IOM=NONE,MUXCLK=PX", 0, 1,
       [](const QUBSTRUCT& h) {
         // The X of PX is split off during normalisation: the stored value becomes P|PREFX, which
         // is why PREFX can be found as a flag of its own.
         EXPECT_EQ(h.muxclk, 6);
         EXPECT_EQ(h.flags & (QUBF_MUXCLK | QUBF_PCLK), QUBF_MUXCLK | QUBF_PCLK);
         EXPECT_GE(findflag("PREFX", h.config), 0);
       }},
      {"MUXCLK=X and clock options", "DEVNO=0,IOM=NONE,MUXCLK=X,XSOE,XSTRM,NCCLK,PWR5OFF", 0, 1,
       [](const QUBSTRUCT& h) {
         EXPECT_EQ(h.muxclk, 5);
         // Compared as a whole word (0xF0), so an extra option bit fails the case as surely as a
         // missing one.
         EXPECT_EQ(h.clkopts, 0x10 | 0x20 | 0x40 | 0x80);
         EXPECT_EQ(h.pwropts, 0x80);
       }},
      {"MUXCLK=N sets no flag", "DEVNO=0,IOM=NONE,MUXCLK=N", 0, 1,
       [](const QUBSTRUCT& h) {
         // N is a legal choice with the value 0. It differs from the unknown letter in the next
         // case, which gives 255 and a message, though that open succeeds as well.
         EXPECT_EQ(h.muxclk, 0);
         EXPECT_EQ(h.flags & QUBF_MUXCLK, 0u);
       }},
      {"illegal MUXCLK", "DEVNO=0,IOM=NONE,MUXCLK=Q", 0, 1, [](const QUBSTRUCT& h) { EXPECT_EQ(h.muxclk, 255); },
       "Illegal MUXCLK=Q flag - ignored"},
      {"tuner options", "DEVNO=0,IOM=NONE,UFILT,PMWBTR,PRESAMP,FIRONLY", 0, 1,
       [](const QUBSTRUCT& h) {
         EXPECT_EQ(h.topts, 0x1u | 0xC0000 | 0x4000 | 0x100000);
         EXPECT_EQ(h.ratio, 1.0);
       }},
      {"network engine choices", "DEVNO=0,IOM=NONE,NIO=VRT,PKTY=SDDS,IPORT=NIO,SIOP=2,NIOP=4", 0, 1,
       [](const QUBSTRUCT& h) {
         EXPECT_EQ(h.nio, 5);
         EXPECT_EQ(h.pktmode, 4);
         EXPECT_EQ(h.nioin, 1);
         EXPECT_EQ(h.siop, 2);
         EXPECT_EQ(h.niop, 4);
       }},
      {"packet mode follows the engine, ETH without one", "DEVNO=0,IOM=NONE", 0, 1,
       [](const QUBSTRUCT& h) {
         // With neither NIO nor PKTY given, the engine stays 0 and the packet mode is 1. In the
         // case before, an explicit PKTY=SDDS gave 4.
         EXPECT_EQ(h.nio, 0);
         EXPECT_EQ(h.pktmode, 1);
       }},
      {"TSIG", "DEVNO=0,IOM=NONE,TSIG=UDUC", 0, 1,
       [](const QUBSTRUCT& h) {
         EXPECT_EQ(h.tsigtx, 1);
         // The signature is compared as four raw bytes, so the check does not rely on a
         // terminating zero in the field.
         EXPECT_EQ(std::memcmp(&h.tsig, "UDUC", 4), 0);
       }},
      {"unsupported TSIG", "DEVNO=0,IOM=NONE,TSIG=ABC", 0, 1,
       [](const QUBSTRUCT& h) { EXPECT_EQ(std::memcmp(&h.tsig, "TFDD", 4), 0); },
       "Unsupported tuner core signature flag TSIG=ABC"},
      {"scalars", "DEVNO=0,IOM=NONE,VERBOSE=0,TO=5,INP=2,MCS=1,MCI=3,FLASHPORT=2,UP12,CCLK=50000000,MBITS=8", 0x400, 1,
       [](const QUBSTRUCT& h) {
         // Expected to be 1 although the string says VERBOSE=0. This is the one case in the table
         // opened with mode 0x400.
         EXPECT_EQ(h.verbose, 1);
         EXPECT_EQ(h.timeout, 5);
         EXPECT_EQ(h.inp, 2);
         EXPECT_EQ(h.mcs, 1);
         EXPECT_EQ(h.mci, 3);
         EXPECT_EQ(h.flashport, 2);
         EXPECT_EQ(h.up12, 1);
         // CCLK from the string replaces the clock of the card kind, which is 100000000 for type 4
         // in the kinds table below.
         EXPECT_EQ(h.cclk, 50000000u);
         EXPECT_EQ(h.mbits, 8);
       }},
      {"B32 and the type-3 converter clock", "DEVNO=3,IOM=NONE,B32", 0, 1,
       [](const QUBSTRUCT& h) {
         EXPECT_EQ(h.buswidth, 4);
         EXPECT_EQ(h.busclock, 66);
         EXPECT_EQ(h.cclk, 65000000u);
       }},
      {"IOC test kind clears the modules", "DEVNO=0,IOM=A2D,IOC=TEST", 0, 1,
       [](const QUBSTRUCT& h) {
         // IOC=TEST outweighs the IOM item: A2D would have given module codes on both sites.
         // IOM=TEST, in the next case, sets -100 instead of clearing.
         EXPECT_EQ(h.mtype[0], 0);
         EXPECT_EQ(h.mtype[1], 0);
       }},
      {"IOM=TEST on both sites", "DEVNO=0,IOM=TEST", 0, 1,
       [](const QUBSTRUCT& h) {
         EXPECT_EQ(h.mtype[0], -100);
         EXPECT_EQ(h.mtype[1], -100);
       }},
      {"type 12 without modules", "DEVNO=1,IOM=NONE", 0, 1,
       [](const QUBSTRUCT& h) {
         // IOM=NONE does not empty the sites of a type-12 card: they get the same code -3 and
         // revision 1 as with IOM=A2D.
         EXPECT_EQ(h.mtype[0], -3);
         EXPECT_EQ(h.mrev[1], 1);
       }},
      {"PM sites and selection", "DEVNO=2,IOM=NONE,PM1=HESTRAX,PM2=LENVIK", 0, 1,
       [](const QUBSTRUCT& h) {
         // HESTRAX and LENVIK have the model codes 2 and 6. With both sites filled the count is 2
         // and the selection is 3.
         EXPECT_EQ(h.mpm, 2);
         EXPECT_EQ(h.pmtype[0], 2);
         EXPECT_EQ(h.pmtype[1], 6);
         EXPECT_EQ(h.pmrev[0], 1);
         EXPECT_EQ(h.pmsel, 3); // family code 7
         EXPECT_EQ(h.npm, 2);
       }},
      {"NOPM and PMI", "DEVNO=2,IOM=NONE,PM=HESTRA,NOPM,PMI=1", 0, 1,
       [](const QUBSTRUCT& h) {
         // NOPM wins over PM=HESTRA and leaves no module counted, yet the selection asked for by
         // PMI=1 is kept.
         EXPECT_EQ(h.pmtype[0], 0);
         EXPECT_EQ(h.npm, 0);
         EXPECT_EQ(h.pmsel, 1);
       }},
      {"NODE of another host", "DEVNO=0,IOM=NONE,NODE=NO-SUCH-HOST-X", 0, -1, nullptr,
       "does not match config NODE=NO-SUCH-HOST-X"},
      {"time code", "DEVNO=0,IOM=NONE,TC=IRB0P,ATCCALIB=0.25", 0, 1,
       [](const QUBSTRUCT& h) {
         EXPECT_EQ(h.tcmode, 6);
         EXPECT_DOUBLE_EQ(h.tccalib, 0.25);
       }},
      {"DEVNO=99", "DEVNO=99", 0, 1,
       [](const QUBSTRUCT& h) {
         // DEVNO=99 succeeds without a device: no descriptor, a closed state, and no complaint
         // about the absent IOM item that plain DEVNO=0 is refused for.
         EXPECT_EQ(h.fd, -1);
         EXPECT_EQ(h.state, QUB_CLOSED);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new handle for each case keeps fields set by one string from satisfying the checks of the
    // next. The simulated cards are shared.
    auto h = fresh();
    // A break word owned by the caller, so that the test can tell it from the handle's own
    // brkword.
    int32_t brk = 0;
    int r;
    std::string out;
    {
      Capture cap;
      r = qub_open(h.get(), c.config, &brk, c.mode);
      // The text has to be fetched while the capture is still in scope. It then serves both the
      // search below and the failure messages.
      out = cap.text();
    }
    EXPECT_EQ(r, c.result) << out;
    // Runs whatever the result was, so a check may look at a handle that is only probed or stays
    // closed.
    if (c.check) c.check(*h);
    if (c.output) {
      EXPECT_NE(out.find(c.output), std::string::npos) << out;
    }
    // Limited to full opens in mode 0 on a numbered device. Refusals, the probe, cases with mode
    // bits and DEVNO=99 are left out.
    if (c.mode == 0 && c.result == 1 && h->devno >= 0 && h->devno != 99) {
      EXPECT_EQ(h->brk, &brk);
      // After such an open, psave has to point at the handle just opened.
      EXPECT_EQ(psave, h.get());
    }
    {
      Capture quiet;
      // Closing must give 1 after a refused or probe open too, so callers can close without
      // looking at how the open ended.
      EXPECT_EQ(qub_close(h.get()), 1);
    }
    EXPECT_EQ(h->config, nullptr);
    // Both counters must be back at zero after each case, which ties a leaked descriptor or
    // mapping to the string that caused it, failed opens included.
    EXPECT_EQ(seam.fds.load(), 0);
    EXPECT_EQ(seam.maps.load(), 0);
  }
}

// ---- card kinds, identification and bus geometry ---------------------------

struct KindCase {
  // The rows fill this struct by position, so a field that is added or moved needs the same change
  // in each row of the table below.
  const char* name;
  CardDesc desc;
  int type, rev, width, clock;
  bool y4, y5;
  int fgen, ntcb, hunit;
  uint32_t cbase, cclk, prcclk, iocclk;
};

class CardKinds : public SimTest, public ::testing::WithParamInterface<KindCase> {};

TEST_P(CardKinds, IdentificationAndGeometry) {
  const auto& k = GetParam();
  sim.add_card(0, k.desc);
  auto h = fresh();
  int r;
  {
    Capture quiet;
    // The null break pointer is deliberate: the open then has to point brk at the handle's own
    // word, which is checked below.
    r = qub_open(h.get(), "DEVNO=0,IOM=NONE", nullptr, 0);
  }
  // Stops here on failure, since the field checks that follow mean nothing on a handle that did
  // not open.
  ASSERT_EQ(r, 1);
  EXPECT_EQ(h->type, k.type);
  EXPECT_EQ(h->revision, k.rev);
  EXPECT_EQ(h->buswidth, k.width);
  EXPECT_EQ(h->busclock, k.clock);
  EXPECT_EQ(h->isY4, k.y4);
  EXPECT_EQ(h->isY5, k.y5);
  EXPECT_EQ(h->fgen, k.fgen);
  EXPECT_EQ(h->ntcb, k.ntcb);
  EXPECT_EQ(h->hunit, k.hunit);
  // The shift is the base-2 logarithm of hunit: 64 gives 6 and 4 gives 2.
  EXPECT_EQ(h->hshift, k.hunit == 64 ? 6 : 2);
  EXPECT_EQ(h->cbase, k.cbase);
  // For example, cbase 0x20000 gives 0x400000 and the 0x40000 of type 4 gives 0x800000.
  EXPECT_EQ(h->cbase2, k.cbase * 32);
  EXPECT_EQ(h->cclk, k.cclk);
  EXPECT_EQ(h->prcclk, k.prcclk);
  EXPECT_EQ(h->iocclk, k.iocclk);
  // The packet size turns on the FPGA generation field: rows with fgen 8 or 9 expect 256, while
  // fgen 7 and 0 expect 64.
  EXPECT_EQ(h->pktsize, k.fgen >= 8 ? 256 : 64);
  EXPECT_EQ(h->devno, 0);
  EXPECT_GE(h->fd, 0);
  EXPECT_EQ(h->brk, &h->brkword);
  EXPECT_EQ(h->state, QUB_OPEN);
  EXPECT_EQ(h->magic, QUB_MAGIC);
  EXPECT_EQ(std::memcmp(h->ioccode, "XXXX", 4), 0);
  // The time-code offsets of key TCOFF: no external time given yet.
  EXPECT_EQ(h->soff, 0.0);
  EXPECT_EQ(h->wsec, 0.0);
  EXPECT_EQ(h->fsec, -1.0);
  {
    Capture quiet;
    EXPECT_EQ(qub_close(h.get()), 1);
  }
  EXPECT_EQ(seam.fds.load(), 0);
}

// The card type matters beside the link arguments of pcie_card. The same third argument 3 gives
// clock 250 on type 6 but 1000 on type 8, and type 8 revision 5 expects width 16 although its last
// argument is 2.
INSTANTIATE_TEST_SUITE_P(Table, CardKinds,
                         ::testing::Values(KindCase{"qub3", CardDesc::pci(3, 1, false, false), 3, 1, 4, 33, false,
                                                    false, 0, 8, 4, 0x20000, 65000000, 40000000, 40000000},
                                           KindCase{"qub4", CardDesc::of_type(4, 2), 4, 2, 8, 66, true, false, 0, 10, 4,
                                                    0x40000, 100000000, 80000000, 40000000},
                                           KindCase{"zav4", CardDesc::pci(10, 0, true, false), 10, 0, 4, 66, true,
                                                    false, 0, 10, 4, 0x40000, 100000000, 80000000, 40000000},
                                           KindCase{"tovk3", CardDesc::of_type(12, 1), 12, 1, 8, 66, false, false, 0, 8,
                                                    4, 0x20000, 64000000, 40000000, 40000000},
                                           KindCase{"qub5", CardDesc::pci(5, 3, true, true), 5, 3, 8, 66, false, true,
                                                    0, 12, 64, 0x20000, 100000000, 166000000, 200000000},
                                           KindCase{"qub6", CardDesc::pcie_card(6, 0, 3, 8), 6, 0, 8, 250, false, true,
                                                    0, 12, 64, 0x20000, 100000000, 166000000, 200000000},
                                           KindCase{"qub7", CardDesc::pcie_card(7, 0, 2, 4), 7, 0, 4, 500, false, true,
                                                    7, 12, 64, 0x20000, 100000000, 166000000, 200000000},
                                           KindCase{"qub8 rev 5 x2", CardDesc::pcie_card(8, 5, 3, 2), 8, 5, 16, 1000,
                                                    false, true, 8, 12, 64, 0x20000, 100000000, 166000000, 200000000},
                                           KindCase{"qub9", CardDesc::pcie_card(9, 1, 4, 16), 9, 1, 16, 2000, false,
                                                    true, 9, 12, 64, 0x20000, 100000000, 166000000, 200000000}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           // GoogleTest does not accept spaces in parameter names, so "qub8 rev 5
                           // x2" becomes "qub8_rev_5_x2". The cast matters because isalnum is
                           // undefined for negative char values.
                           for (auto& c : n)
                             if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                           return n;
                         });

TEST_F(SimTest, UnrecognisedCardOnlyInTestMode) {
  sim.add_card(0, CardDesc::pci(11, 2));
  auto h = fresh();
  {
    Capture cap;
    EXPECT_EQ(qub_open(h.get(), "DEVNO=0,IOM=NONE", nullptr, 0), -1);
    // The printed rev=b2 is a hexadecimal byte with the type in its high digit (b is 11) and the
    // revision in its low digit (2).
    EXPECT_NE(cap.text().find("Bad card revision rev=b2 type=11"), std::string::npos);
  }
  // The handle is closed even after the refusal, because the same one is opened again below.
  EXPECT_EQ(qub_close(h.get()), 1);
  {
    Capture quiet;
    EXPECT_EQ(qub_open(h.get(), "DEVNO=0,IOM=NONE", nullptr, 1), 1);
  }
  EXPECT_EQ(h->type, 11);
  // In test mode the unknown card opens, but its revision is reported as 15 and not the 2 it was
  // built with.
  EXPECT_EQ(h->revision, 15);
  Capture quiet;
  EXPECT_EQ(qub_close(h.get()), 1);
}

TEST_F(SimTest, NosigSkipsTheCard) {
  sim.add_card(0, CardDesc::of_type(4, 2));
  auto h = fresh();
  Capture quiet;
  // The value stands in for the card's identification: 0x73 is read as type 7, revision 3. The
  // simulated card is type 4, revision 2, so the result shows which source was used.
  ASSERT_EQ(qub_open(h.get(), "DEVNO=0,IOM=NONE,NOSIG=0x73", nullptr, 0), 1);
  EXPECT_EQ(h->type, 7);
  EXPECT_EQ(h->revision, 3);
  EXPECT_EQ(h->busclock, 250); // MCSR taken as 0
  EXPECT_EQ(h->buswidth, 1);
  EXPECT_EQ(qub_close(h.get()), 1);
}

TEST_F(SimTest, RamDiskAndNetworkDevices) {
  auto h = fresh();
  Capture quiet;
  // No card is added in this test, so these opens cannot depend on one. The string also has no IOM
  // item, which a numbered card would refuse.
  ASSERT_EQ(qub_open(h.get(), "QORRAM,PORT=STREAM1", nullptr, 0), 1);
  EXPECT_EQ(h->type, 13);
  EXPECT_EQ(h->hunit, 4);
  EXPECT_EQ(h->hshift, 2);
  EXPECT_TRUE(h->flags & QUBF_NOLOCK);
  EXPECT_EQ(h->devno, -1);
  EXPECT_EQ(h->ptype, 1);
  EXPECT_EQ(h->mtype[0], 0); // no module parsing
  EXPECT_GE(h->fd, 0);
  // The RAM disk has no device number but still holds a descriptor, which the close must give
  // back.
  EXPECT_EQ(seam.fds.load(), 1);
  EXPECT_EQ(qub_close(h.get()), 1);
  ASSERT_EQ(qub_open(h.get(), "QORNIC,DEVNO=2", nullptr, 0), 1);
  EXPECT_EQ(h->type, 13);
  // DEVNO=2 is in the string, yet a network device keeps the number -1.
  EXPECT_EQ(h->devno, -1);
  EXPECT_EQ(qub_close(h.get()), 1);
  ASSERT_EQ(qub_open(h.get(), "NIC=1", nullptr, 0), 1);
  EXPECT_EQ(h->nic, 1);
  EXPECT_EQ(h->type, 13);
  EXPECT_EQ(qub_close(h.get()), 1);
  EXPECT_EQ(seam.fds.load(), 0);
}

TEST_F(SimTest, MappedRegisterWindow) {
  auto& card = sim.add_card(0, CardDesc::of_type(4, 2));
  char cfg[96];
  // The window is named by its address, so the card's own bar0 goes into the string. The cast
  // makes the argument match %llx whatever the width of the field.
  std::snprintf(cfg, sizeof cfg, "PCI-MEM,0x%llx,IOM=NONE", (unsigned long long)card.desc().bar0);
  auto h = fresh();
  {
    Capture quiet;
    ASSERT_EQ(qub_open(h.get(), cfg, nullptr, 0), 1);
  }
  // A mapped window uses -99 in place of a descriptor. The counters below agree: one mapping and
  // no open descriptor.
  EXPECT_EQ(h->fd, -99);
  EXPECT_EQ(h->devno, 0);
  EXPECT_EQ(h->base, card.desc().bar0);
  EXPECT_EQ(h->size, 8192);
  EXPECT_NE(h->regs, nullptr);
  EXPECT_EQ(h->type, 4); // identified through the window
  EXPECT_EQ(h->buswidth, 8);
  EXPECT_EQ(seam.maps.load(), 1);
  EXPECT_EQ(seam.fds.load(), 0);
  {
    Capture quiet;
    EXPECT_EQ(qub_close(h.get()), 1);
  }
  EXPECT_EQ(seam.maps.load(), 0);
  std::snprintf(cfg, sizeof cfg, "NVM-MEM,0x%llx", (unsigned long long)card.desc().bar0);
  Capture quiet;
  ASSERT_EQ(qub_open(h.get(), cfg, nullptr, 0), 1);
  // The same address under NVM-MEM gives the fixed type 14, where PCI-MEM identified the card
  // behind it as type 4. No IOM item is needed here.
  EXPECT_EQ(h->type, 14);
  EXPECT_EQ(h->fd, -99);
  EXPECT_EQ(qub_close(h.get()), 1);
  EXPECT_EQ(seam.maps.load(), 0);
}

TEST_F(SimTest, CoreHostedDeviceKeepsItsBackPointer) {
  auto h = fresh();
  int token = 0;
  // Has to be set before the open, since the test is whether the open preserves it while filling
  // in the rest of the handle.
  h->coreback = &token;
  Capture quiet;
  ASSERT_EQ(qub_open(h.get(), "WIX-CORE,IOM=NONE", nullptr, 0), 1);
  EXPECT_EQ(h->devno, -3);
  EXPECT_EQ(h->type, 99);
  EXPECT_EQ(h->pindex, 1);
  EXPECT_EQ(h->coreback, &token);
  EXPECT_EQ(h->ptype, 7); // no tuner core signature found
  // The simulated driver must see no request at all: a core-hosted open does not go through a card
  // node.
  EXPECT_EQ(sim.requests().size(), 0u);
  EXPECT_EQ(qub_close(h.get()), 1);
  // another open does not keep it
  ASSERT_EQ(qub_open(h.get(), "DEVNO=99", nullptr, 0), 1);
  // Reusing the handle for another kind of device clears the pointer, so it must be set again
  // before the next core-hosted open.
  EXPECT_EQ(h->coreback, nullptr);
  EXPECT_EQ(qub_close(h.get()), 1);
}

TEST_F(SimTest, PciDevPathGivesTheDeviceNumber) {
  sim.add_card(0, CardDesc::of_type(4, 2));
  // Two equal cards are fitted, so the device number is what shows that the path was followed and
  // not just the first card taken.
  sim.add_card(1, CardDesc::of_type(4, 2));
  auto h = fresh();
  Capture quiet;
  ASSERT_EQ(qub_open(h.get(), "PCI-DEV,/dev/zorodo1,IOM=NONE", nullptr, 0), 1);
  EXPECT_EQ(h->devno, 1);
  EXPECT_EQ(qub_close(h.get()), 1);
  // Both digits count: reading just the last one would give 1 for zorodo11.
  EXPECT_EQ(qor::card::open::devno_of_path("/dev/zorodo11"), 11);
  EXPECT_EQ(qor::card::open::devno_of_path("/dev/zorodo2"), 2);
  EXPECT_EQ(qor::card::open::pci_dev_path("x,PCI-DEV,/dev/a,b"), "/dev/a");
  // Without a comma after it the path is not recognised and comes back empty. Normalised strings
  // end in a comma, so there a path in last place is still found.
  EXPECT_EQ(qor::card::open::pci_dev_path("PCI-DEV,/dev/a"), "");
}

TEST_F(SimTest, ControllerOnlyOpen) {
  auto h = fresh();
  Capture quiet;
  // UCVER=0x83 supplies the identity, type 8 and revision 3. No card has been added to the
  // simulation.
  ASSERT_EQ(qub_open(h.get(), "QORUIC,DEVNO=0,UCVER=0x83", nullptr, 0), 1);
  // State 2 is the expected outcome here without any other lock holder, together with the NOLOCK
  // flag.
  EXPECT_EQ(h->state, QUB_LOCKBUSY);
  EXPECT_EQ(h->type, 8);
  EXPECT_EQ(h->fgen, 8);
  EXPECT_EQ(h->revision, 3);
  EXPECT_TRUE(h->isY5);
  EXPECT_TRUE(h->flags & QUBF_NOLOCK);
  EXPECT_EQ(qub_close(h.get()), 1);
  EXPECT_EQ(seam.fds.load(), 0);
}

// A foreign holder keeps the card for more than a second: the open goes on in
// state 2. The holder is a child process that stays alive until told.
TEST_F(SimTest, ForeignLockHolderGivesStateTwo) {
  sim.add_card(0, CardDesc::of_type(4, 2));
  // The holder needs the id of the card's semaphore set, so it is fetched and checked before the
  // child process starts.
  int semid = sim.semaphore_set();
  ASSERT_GE(semid, 0);
  auto holder = std::make_unique<opentest::ForeignHolder>(semid);
  ASSERT_TRUE(holder->ok());
  auto h = fresh();
  {
    Capture quiet;
    uint64_t t0 = sim.virtual_clock().now_us();
    ASSERT_EQ(qub_open(h.get(), "DEVNO=0,IOM=NONE,TIMEOUT=0", nullptr, 0), 1);
    // Measured on the simulation's clock in microseconds: at least one second must pass before the
    // open gives up waiting, even with TIMEOUT=0.
    EXPECT_GE(sim.virtual_clock().now_us() - t0, 1000000u);
    EXPECT_EQ(h->state, QUB_LOCKBUSY);
    EXPECT_EQ(qub_active(h.get(), 0), -2);
    EXPECT_EQ(qub_active(h.get(), 1), -2); // the holder still runs
  }
  // The holder is let go before the handle is closed, so the close runs without a foreign process
  // on the lock.
  holder.reset();
  Capture quiet;
  EXPECT_EQ(qub_close(h.get()), 1);
}

TEST_F(SimTest, GlobalFlagsFileIsJoinedAndNormalised) {
  sim.add_card(0, CardDesc::of_type(4, 2));
  // The process id in the folder name keeps test processes running side by side out of each
  // other's files.
  auto root = std::filesystem::temp_directory_path() / ("qub_root_" + std::to_string(::getpid()));
  std::filesystem::create_directories(root / "cfg");
  {
    // The stream lives in its own block so that it is flushed and closed before the open reads the
    // file.
    std::ofstream f(root / "cfg" / "global_flags.cfg");
    f << "timeout=3\nlog=/Var/Log\nmuxclk=px\n\n";
  }
  // QORROOT must point at the folder before qub_open runs, as that is how the open finds
  // cfg/global_flags.cfg.
  setenv("QORROOT", root.c_str(), 1);
  auto h = fresh();
  {
    Capture quiet;
    ASSERT_EQ(qub_open(h.get(), "devno=0,iom=none", nullptr, 0), 1);
  }
  // The caller's items come first, then one item per line of the file; the blank line adds none.
  // Names are raised to upper case, the log path keeps its case, and px is split into P|PREFX.
  EXPECT_STREQ(h->config, "DEVNO=0,IOM=NONE,TIMEOUT=3,LOG=/Var/Log,MUXCLK=P|PREFX,");
  EXPECT_EQ(h->timeout, 3);
  EXPECT_EQ(h->muxclk, 6);
  Capture quiet;
  EXPECT_EQ(qub_close(h.get()), 1);
  std::filesystem::remove_all(root);
}

} // namespace
