// The IOC byte port, the IOC flag words, I2C devices through the byte port
// and through the controller's own master, the transceiver configuration
// port with the eye scan, and the part commands and FPGA mailbox of card
// type 9, on simulated cards.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>
#include <vector>

#include "bus/drp.h"
#include "bus/i2c.h"
#include "bus/ioc.h"
#include "bus/qub9.h"
#include "card/open/open_fixture.h"
#include "platform/sim/jtag/jtagcard.h"
#include "platform/sim/pm/drpsim.h"
#include "platform/sim/pm/iocport.h"
#include "support/capture.h"

using opentest::SimTest;
using Stdout = qor::test::Capture;
using qor::sim::CardDesc;

namespace {

class Ioc : public SimTest {
protected:
  // Opens card devno (a card not added before) with the items after DEVNO.
  void open_card(const CardDesc& d = CardDesc::of_type(6, 2), const std::string& items = "IOM=NONE", int devno = 0) {
    card = &sim.add_card(devno, d);
    Stdout quiet;
    const std::string config = "DEVNO=" + std::to_string(devno) + "," + items;
    ASSERT_EQ(qub_open(h.get(), config.c_str(), nullptr, 0), 1);
  }
  // Closes the handle and opens another card (devno one up).
  void reopen(const CardDesc& d, const std::string& items = "IOM=NONE") {
    TearDown();
    h = fresh();
    open_card(d, items, ++devno_);
  }
  int devno_ = 0;
  void TearDown() override {
    Stdout quiet;
    if (h->magic == QUB_MAGIC) qub_close(h.get());
  }
  // The words written to IOC register r with card command 14.
  std::vector<uint32_t> ioc_writes(uint32_t r) const {
    std::vector<uint32_t> v;
    for (const auto& e : commands(14))
      if (e.cmd[1] == r) v.push_back(e.cmd[2]);
    return v;
  }
  std::unique_ptr<QUBSTRUCT> h = fresh();
  qor::sim::Card* card = nullptr;
};

// ---- IOC signature and flag words ----------------------------------------------

TEST_F(Ioc, SignatureIsKeptUpperCaseAndPadded) {
  open_card();
  sim.clear_trace();
  setIOCsig(h.get(), 0, "io");
  EXPECT_EQ(std::string(h->ioccode, 4), "IO  ");
  EXPECT_EQ(card->mem(uint32_t(h->cbase) | 0x79FE), 0x20204F49u); // "IO  "
}

TEST_F(Ioc, ExtraBitsOnceOrTakenBack) {
  open_card();
  // "IOSS": side 1 input (bit 0), side 2 output (bit 1), mode S (bit 3).
  struct Case {
    int extra;
    std::vector<uint32_t> side1, side2;
  } cases[] = {
      {0, {0x09}, {0x0A}},
      {0x8000, {0x8009}, {0x800A}},
      {0x4000, {0x4009, 0x09}, {0x400A, 0x0A}},
  };
  for (const Case& c : cases) {
    sim.clear_trace();
    setIOCsig(h.get(), c.extra, "IOSS");
    EXPECT_EQ(ioc_writes(0x50), c.side1) << std::hex << c.extra;
    EXPECT_EQ(ioc_writes(0x90), c.side2) << std::hex << c.extra;
  }
}

TEST_F(Ioc, FlagWordsFollowSignatureAndFlags) {
  struct Case {
    const char* config;
    const char* sig;
    int qdrx;
    uint32_t side1, side2;
  } cases[] = {
      // Two-sided IOC: side 1 takes 1 when character 1 is '1', side 2 then 2;
      // modes W (bit 5) and R (bit 4); bit 6.
      {"IOM=NONE", "T1WR", 0, 0x61, 0x52},
      {"IOM=NONE", "T2SS", 0, 0x4A, 0x49},
      // Side 2's mode is character 2 when character 3 is a space.
      {"IOM=NONE", "UIW ", 0, 0x23, 0x21},
      // QDR memory per side bit, never with modes R, W or a two-sided IOC.
      {"IOM=NONE,QDRX=3", "IOSS", 3, 0x809, 0x80A},
      {"IOM=NONE,QDRX=2", "IOSS", 2, 0x009, 0x80A},
      {"IOM=NONE,QDRX=3", "IORR", 3, 0x011, 0x012},
      // Configuration flags: IRBF 10, TOUT 12, OHOS 13, NOFC 16, GGO=0 18,
      // ZFILL 19, SEQF 23.
      {"IOM=NONE,IRBF=1,TOUT=1,OHOS=1,NOFC=1,GGO=0,ZFILL=1,SEQF=1", "IUSS", 0, 0x8D3409, 0x8D340B},
      {"IOM=NONE,GGO=1,IRBF=0", "IOSS", 0, 0x09, 0x0A},
  };
  open_card();
  for (const Case& c : cases) {
    reopen(CardDesc::of_type(6, 2), c.config);
    ASSERT_EQ(h->qdrx, c.qdrx) << c.config;
    sim.clear_trace();
    setIOCsig(h.get(), 0, c.sig);
    EXPECT_EQ(ioc_writes(0x50), std::vector<uint32_t>{c.side1}) << c.sig << " " << c.config;
    EXPECT_EQ(ioc_writes(0x90), std::vector<uint32_t>{c.side2}) << c.sig << " " << c.config;
  }
}

// A type-8 card whose site-1 module answers on its chain as the zarvik
// variant of the selvik converter, or one without a module on the chain.
CardDesc fitted_card(bool zarvik) {
  CardDesc d = CardDesc::pcie_card(8, 1, 2, 4);
  if (zarvik) {
    d.modules[0].fpga.idcode = 0x02EE20DD;
    d.modules[0].fpga.usercode = 0x47560000;
    d.modules[0].fpga.irlen = 10;
    d.modules[0].fpga.intel = true;
  }
  return d;
}

TEST_F(Ioc, FlagWordsOfFittedModules) {
  open_card(CardDesc::pcie_card(8, 1, 2, 4));
  struct Case {
    const char* modules; // the items the card is opened with
    int m1, r1, m2, r2;  // what the open records
    bool zarvik;
    uint32_t side1, side2;
  } cases[] = {
      // Bit 21 on card type 8 while the handle's flag 0x10000 (WIX) is clear;
      // the open sets that flag for TEST modules and the selvik converter.
      // TEST modules: both directions unless the side's character is 'I';
      // bit 7 for a fitted module.
      {"IOM=TEST", -100, 0, -100, 0, false, 0x89, 0x8A | 0x1},
      // A D2AWG of revision 3 has its own processor (bit 8) and sets bit 13.
      {"IOM1=D2AWG3,IOM2=NONE", 27, 3, 0, 0, false, 0x202189, 0x20000A},
      // A selvik converter: bits 16 and 22; on side 2 of the zarvik kind bit
      // 14. On card type 8 the open gives it the QDR selection 3: bit 11 on
      // both sides ('S' sides).
      {"IOM1=NONE,IOM2=A2D20", 0, 0, -3, 20, true, 0x809, 0x41488A},
      {"IOM1=NONE,IOM2=A2D20", 0, 0, -3, 20, false, 0x809, 0x41088A},
  };
  for (const Case& c : cases) {
    reopen(fitted_card(c.zarvik), c.modules);
    ASSERT_EQ(h->mtype[0], c.m1) << c.modules;
    ASSERT_EQ(h->mrev[0], c.r1) << c.modules;
    ASSERT_EQ(h->mtype[1], c.m2) << c.modules;
    ASSERT_EQ(h->mrev[1], c.r2) << c.modules;
    sim.clear_trace();
    setIOCsig(h.get(), 0, "IOSS");
    EXPECT_EQ(ioc_writes(0x50), std::vector<uint32_t>{c.side1}) << c.modules;
    EXPECT_EQ(ioc_writes(0x90), std::vector<uint32_t>{c.side2}) << c.modules;
  }
}

TEST_F(Ioc, FlagWordsTracedPerSide) {
  open_card();
  qub_setkeyl(h.get(), 0, KEY_VERBOSE, QUBV_PROGRESS);
  qor::test::Capture err(qor::test::Stream::Err);
  setIOCsig(h.get(), 0x4000, "IOSS");
  qub_setkeyl(h.get(), 0, KEY_VERBOSE, 0);
  EXPECT_EQ(err.text(), "IOC port=1 flags=00004009\nIOC port=2 flags=0000400a\n");
}

TEST_F(Ioc, OlderCardsKeepOnlyTheSignature) {
  open_card(CardDesc::of_type(4));
  sim.clear_trace();
  setIOCsig(h.get(), 0x8000, "IOSS");
  EXPECT_TRUE(commands(14).empty());
  EXPECT_EQ(card->mem(uint32_t(h->cbase) | 0x79FE), 0x53534F49u);
}

// ---- the byte port ----------------------------------------------------------

class IocPort : public Ioc {
protected:
  void fit(const qor::sim::IocPortDesc& d = {}) { port = qor::sim::fit_ioc_port(*card, d); }
  // Offsets of the register requests (function 1 read, 2 write) since the trace was cleared.
  std::vector<std::pair<int, int>> register_requests() const {
    std::vector<std::pair<int, int>> v;
    for (const auto& e : sim.requests())
      if (e.function == 1 || e.function == 2) v.push_back({e.function, e.offset});
    return v;
  }
  std::shared_ptr<qor::sim::IocPort> port;
};

TEST_F(IocPort, BytesLeastSignificantFirst) {
  open_card();
  fit();
  port->bytes[0x20] = 0x34;
  port->bytes[0x21] = 0x12;
  EXPECT_EQ(rdioc(h.get(), 0x20, 2), 0x1234);
  // Without an address phase the reads go on where they stopped.
  port->bytes[0x22] = 0x56;
  EXPECT_EQ(rdioc(h.get(), -1, 1), 0x56);
  sim.clear_trace();
  port->writes.clear();
  wrioc(h.get(), 0x30, 0x0A0B0C, 3);
  EXPECT_EQ(port->bytes[0x30], 0x0C);
  EXPECT_EQ(port->bytes[0x31], 0x0B);
  EXPECT_EQ(port->bytes[0x32], 0x0A);
  // Each write is flushed by a read of register 72.
  const std::vector<std::pair<int, int>> want = {{2, 84}, {1, 72}, {2, 84}, {1, 72},
                                                 {2, 84}, {1, 72}, {2, 84}, {1, 72}};
  EXPECT_EQ(register_requests(), want);
  EXPECT_EQ(port->writes, (std::vector<uint32_t>{0x10000030, 0x0C, 0x0B, 0x0A}));
}

TEST_F(IocPort, SingleBytesOnSeries5Only) {
  open_card();
  fit();
  EXPECT_EQ(ioc_wr(h.get(), 0x80, 0x1F7), 0xF7);
  EXPECT_EQ(port->bytes[0x80], 0xF7);
  port->bytes[0x500] = 0x99;
  EXPECT_EQ(ioc_rd(h.get(), 0x500), 0x99);
  reopen(CardDesc::of_type(4));
  sim.clear_trace();
  EXPECT_EQ(ioc_wr(h.get(), 0x80, 5), 0);
  EXPECT_EQ(ioc_rd(h.get(), 0x80), 0);
  EXPECT_TRUE(register_requests().empty());
}

TEST_F(IocPort, TestPointSelection) {
  open_card();
  fit();
  EXPECT_EQ(setTpMpc(h.get(), 0x0102), 0);
  EXPECT_EQ(port->writes, (std::vector<uint32_t>{0x1000008B, 0x06, 0x20, 0x40, 0x60, 0x10000000}));
}

TEST_F(IocPort, SignatureBytesAndPcieErrorWord) {
  open_card();
  qor::sim::IocPortDesc d;
  d.pcinack = 0x01002003;
  fit(d);
  const uint8_t sig[8] = {4, 0, 0, 1, 'S', 'I', 'G', '1'};
  for (int i = 0; i < 8; ++i) port->bytes[0x80 + uint32_t(i)] = sig[i];
  int32_t s = 0, len = 0;
  EXPECT_EQ(getPortSig(h.get(), 0, 0, &s, &len), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&s), 4), "SIG1");
  EXPECT_EQ(len, 0x01000004);
  Stdout quiet;
  EXPECT_EQ(qub_getkeyl(h.get(), -2, KEY_PCINACK), 0x01002003);
}

// ---- I2C ---------------------------------------------------------------------

qor::sim::I2cDeviceDesc i2c(qor::sim::I2cDeviceDesc::Kind kind, int bus, uint8_t address, bool refuses = false) {
  qor::sim::I2cDeviceDesc d;
  d.kind = kind;
  d.bus = bus;
  d.address = address;
  d.ignores_writes = refuses;
  return d;
}

class I2c : public IocPort {
protected:
  void SetUp() override {
    open_card();
    using K = qor::sim::I2cDeviceDesc;
    qor::sim::IocPortDesc d;
    d.ampc = true;
    d.i2c = {i2c(K::Eeprom, 3, 0xA0), i2c(K::Eeprom, 3, 0xA2), i2c(K::TempSensor, 0, 0x90), i2c(K::Clock, 7, 0xD0),
             i2c(K::Eeprom, 5, 0xA0, true),
             // Module buses: port 1's pins at window register 0x200, port 2's at 0x500.
             i2c(K::Eeprom, 0x12, 0xA0), i2c(K::Clock, 0x25, 0xD0)};
    d.i2c[2].regs[0] = 0x19;
    fit(d);
  }
  qor::sim::I2cDevice& dev(int bus, uint8_t a) { return *port->device(bus, a); }
};

TEST_F(I2c, RoundTripsOnEachBus) {
  struct Case {
    int bus;
    uint8_t dev, reg;
    std::vector<uint8_t> data;
  } cases[] = {
      {3, 0xA0, 0x10, {1, 2, 3}},    {3, 0xA2, 0x10, {0xFE}},
      {0, 0x90, 0x01, {0x60, 0x81}}, {7, 0xD0, 0xF0, {0x55, 0xAA, 0x00, 0xFF}},
      {0x12, 0xA0, 0x40, {9, 8, 7}}, {0x25, 0xD0, 0x07, {0xC3}},
  };
  for (const Case& c : cases) {
    const int32_t u = int32_t(uint32_t(c.bus) << 24 | uint32_t(c.dev) << 16 | c.reg);
    EXPECT_EQ(mpc_write(h.get(), u, c.data.data(), int(c.data.size())), 0);
    for (size_t i = 0; i < c.data.size(); ++i) EXPECT_EQ(dev(c.bus, c.dev).regs[c.reg + i], c.data[i]) << c.bus;
    std::vector<uint8_t> back(c.data.size());
    EXPECT_EQ(mpc_read(h.get(), u, back.data(), int(back.size())), 0);
    EXPECT_EQ(back, c.data) << c.bus;
  }
  // A module bus goes through its port's window, not the byte port.
  port->writes.clear();
  sim.clear_trace();
  uint8_t b = 0;
  mpc_read(h.get(), 0x12A00040, &b, 1);
  EXPECT_EQ(b, 9);
  EXPECT_TRUE(port->writes.empty());
  const uint32_t sel = getJTAGsel(h.get(), 1);
  auto w = commands(16);
  ASSERT_FALSE(w.empty());
  EXPECT_EQ(w[0].cmd[1], sel | 0x200);
  EXPECT_EQ(w[0].cmd[3], 1u);
  // The two devices of bus 3 each kept their own byte.
  EXPECT_EQ(dev(3, 0xA0).regs[0x10], 1);
  EXPECT_EQ(dev(3, 0xA2).regs[0x10], 0xFE);
  // The temperature sensor's reading takes no writes.
  uint8_t t = 0x33;
  mpc_write(h.get(), 0x00900000, &t, 1);
  EXPECT_EQ(mpc_read(h.get(), 0x00900000, &t, 1), 0);
  EXPECT_EQ(t, 0x19);
}

TEST_F(I2c, MaskedWrites) {
  struct Case {
    int data, mask, before, want;
  } cases[] = {
      {0x3C, 0x01, 0x5A, 0x3C}, // mask bit 0: the whole byte
      {0x3C, 0xF0, 0x5A, 0x3A}, // the low nibble read from the device stays
      {0x3C, 0x0E, 0x5A, 0x5C},
  };
  for (const Case& c : cases) {
    dev(3, 0xA0).regs[0x20] = uint8_t(c.before);
    EXPECT_EQ(mpc_writem(h.get(), 0x03A00020, c.data, c.mask), c.want);
    EXPECT_EQ(dev(3, 0xA0).regs[0x20], c.want);
    dev(3, 0xA0).regs[0x21] = uint8_t(c.before);
    EXPECT_EQ(ampc_writem(h.get(), 0x03A00021, c.data, c.mask), c.want);
    EXPECT_EQ(dev(3, 0xA0).regs[0x21], c.want);
  }
  // A mask without bits 0-7 sends nothing.
  port->writes.clear();
  EXPECT_EQ(mpc_writem(h.get(), 0x03A00020, 0x77, 0x100), 0x77);
  EXPECT_TRUE(port->writes.empty());
}

TEST_F(I2c, RefusingDeviceIsReportedPerTry) {
  dev(5, 0xA0).regs[0x10] = 0x5A;
  const std::string line = "writem a=05a00010 r=5a d=3c m=f0 w=3a rb=5a diff=60 try=";
  const std::string want = line + "2\n" + line + "1\n" + line + "0\n";
  for (auto* f : {&mpc_writem, &ampc_writem}) {
    Stdout cap;
    EXPECT_EQ(f(h.get(), 0x05A00010, 0x3C, 0xF0), 0x3A);
    EXPECT_EQ(cap.text(), want);
  }
  EXPECT_EQ(dev(5, 0xA0).regs[0x10], 0x5A);
}

TEST_F(I2c, AmpcGroupsOfFourBytes) {
  const uint8_t data[6] = {1, 2, 3, 4, 5, 6};
  sim.clear_trace();
  EXPECT_EQ(ampc_write(h.get(), 0x07D00030, data, 6), 6);
  auto w = commands(22);
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].cmd[1], 0x07D00030u);
  EXPECT_EQ(w[0].cmd[2], 0x04030201u);
  EXPECT_EQ(w[0].cmd[3], 4u);
  EXPECT_EQ(w[1].cmd[1], 0x07D00034u);
  EXPECT_EQ(w[1].cmd[2], 0x0605u);
  EXPECT_EQ(w[1].cmd[3], 2u);
  uint8_t back[6] = {};
  sim.clear_trace();
  EXPECT_EQ(ampc_read(h.get(), 0x07D00030, back, 6), 6);
  auto r = commands(22);
  ASSERT_EQ(r.size(), 2u);
  EXPECT_EQ(int32_t(r[0].cmd[3]), -4);
  EXPECT_EQ(int32_t(r[1].cmd[3]), -2);
  EXPECT_EQ(r[1].cmd[1], 0x07D00034u);
  EXPECT_EQ(std::memcmp(back, data, 6), 0);
  // What one master wrote the other reads.
  uint8_t b = 0;
  mpc_read(h.get(), 0x07D00035, &b, 1);
  EXPECT_EQ(b, 6);
}

// ---- transceiver configuration port ------------------------------------------

class Drp : public Ioc {
protected:
  void SetUp() override {
    open_card(CardDesc::pcie_card(7, 1, 2, 4));
    ASSERT_EQ(h->fgen, 7); // the open's, by the card type
    sel = getJTAGsel(h.get(), 0);
    drp = qor::sim::fit_drp(*card, qor::sim::kChainMain, 6, desc);
  }
  qor::sim::DrpDesc desc;
  uint32_t sel = 0;
  std::shared_ptr<qor::sim::Drp> drp;
};

TEST_F(Drp, AddressFrameAndWordsWithAdvance) {
  sim.clear_trace();
  qub_drpa(h.get(), sel, 0x1234);
  auto c = commands(20);
  ASSERT_EQ(c.size(), 3u);
  EXPECT_EQ((std::array<uint32_t, 3>{c[0].cmd[1], c[0].cmd[2], c[0].cmd[3]}),
            (std::array<uint32_t, 3>{0xFF, 0, sel | 1}));
  EXPECT_EQ((std::array<uint32_t, 3>{c[1].cmd[1], c[1].cmd[2], c[1].cmd[3]}),
            (std::array<uint32_t, 3>{0x380000DF, 0x3FC3u << 22, sel | 0xF}));
  EXPECT_EQ((std::array<uint32_t, 3>{c[2].cmd[1], c[2].cmd[2], c[2].cmd[3]}),
            (std::array<uint32_t, 3>{0, 0x01260342, sel | 0xF}));
  qub_drpw(h.get(), sel, 0xBEEF);
  qub_drpw(h.get(), sel, 0x0155);
  EXPECT_EQ(drp->attrs[0x1234], 0xBEEF);
  EXPECT_EQ(drp->attrs[0x1235], 0x0155);
  EXPECT_EQ(qub_drpar(h.get(), sel, 0x1234, 0), 0xBEEF);
  EXPECT_EQ(qub_drpr(h.get(), sel), 0x0155);
  EXPECT_EQ(qub_drpar(h.get(), sel, 0x1234, 1), 0xEF);
  qub_drpa(h.get(), sel, 0x1235);
  EXPECT_EQ(qub_drprx(h.get(), sel, 6, 2), 0x15);
  sim.clear_trace();
  qub_drpc(h.get(), sel);
  c = commands(20);
  ASSERT_EQ(c.size(), 1u);
  EXPECT_EQ(c[0].cmd[1], 0xFFu);
  EXPECT_EQ(c[0].cmd[3], sel | 1);
}

TEST_F(Drp, MonitorDump) {
  for (int k = 0; k < 8; ++k) drp->attrs[0x2000u | uint32_t(k << 10)] = uint16_t(0x7C + k);
  std::string out;
  {
    Stdout cap;
    EXPECT_EQ(dump_mgt(h.get(), 0), 0);
    out = cap.text();
  }
  char head[96];
  std::snprintf(head, sizeof head, "MGT dump port=0 dmac=0 addr=00002000 sel=%08x\n", sel);
  ASSERT_EQ(out.rfind(head, 0), 0u) << out;
  // LPM HF gains: bits 6-2 of 0x7C + k.
  EXPECT_NE(out.find("\nLPM HF Gains   001f 001f 001f 001f 0000 0000 0000 0000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("\nDFE Tap b      "), std::string::npos) << out;
  int rows = 0;
  for (size_t at = 0; (at = out.find('\n', at)) != std::string::npos; ++at) ++rows;
  EXPECT_EQ(rows, 1 + 19 + 1);
  EXPECT_EQ(drp->attrs[0x2074], 0);   // ended with 0 at 0x74
  EXPECT_EQ(drp->attrs[0x2124], 512); // the DFE selection
  reopen(CardDesc::of_type(6, 2));    // a card of type 6: generation 0
  ASSERT_EQ(h->fgen, 0);
  Stdout cap;
  dump_mgt(h.get(), 0);
  EXPECT_EQ(cap.text(), "MGT dump only supported on K7/K8 devices\n");
}

TEST_F(Drp, EyeScanRawRead) {
  for (uint32_t a = 0; a < 4; ++a) drp->attrs[0x40 + a] = uint16_t(0x1100 + a);
  ASSERT_TRUE(h->config != nullptr);
  std::strcpy(h->config, "DEVNO=0,IOM=NONE,DRPA=0X40,"); // as normalised
  uint16_t w[4] = {0, 0xFFFF, 0xFFFF, 0xFFFF};
  EXPECT_EQ(qub_getkey(h.get(), 0, KEY_EYESCAN, w, 8), 1);
  EXPECT_EQ((std::array<uint16_t, 4>{w[0], w[1], w[2], w[3]}),
            (std::array<uint16_t, 4>{0x1100, 0x1101, 0x1102, 0x1103}));
  // The scan control of lane 0 at DRPA (0x40 + 0x7A, XOR 0x2000) is left stopped.
  EXPECT_EQ(drp->attrs[0x20BA], 0xE000);
}

// The map of an 11 x 11 grid of one lane over the eye of the simulated
// transceiver (|h| <= 15, |v| <= 30): rows 4-6 and columns 3-8 are clean,
// every other point counts 40 errors in each of the two sample sets, 10
// after the shift by 2 each.
std::vector<uint16_t> known_eye_lane() {
  std::vector<uint16_t> m(128, 0);
  for (int row = 0; row < 11; ++row)
    for (int col = 0; col < 11; ++col)
      m[size_t(row * 11 + col)] = (row >= 4 && row <= 6 && col >= 3 && col <= 8) ? 0 : 20;
  return m;
}

TEST_F(Drp, EyeScanOfAKnownEye) {
  drp->desc.eye_h = 15;
  drp->desc.eye_v = 30;
  drp->attrs[0] = 0x20; // speed mode 2
  std::vector<uint16_t> w(256, 0xFFFF);
  w[0] = 0x0202; // two lanes from lane 0, grid 2: grows to 11 in 128 words a lane
  EXPECT_EQ(qub_getkey(h.get(), 0, KEY_EYESCAN, w.data(), 512), 1);
  const std::vector<uint16_t> lane = known_eye_lane();
  EXPECT_EQ(std::vector<uint16_t>(w.begin(), w.begin() + 128), lane);
  EXPECT_EQ(std::vector<uint16_t>(w.begin() + 128, w.end()), lane);
}

TEST_F(Drp, EyeScanSkipsAStuckLane) {
  drp->desc.eye_h = 15;
  drp->desc.eye_v = 30;
  drp->desc.stuck = {1};
  drp->attrs[0] = 0x20;
  qub_setkeyl(h.get(), 0, KEY_VERBOSE, QUBV_PROGRESS);
  std::vector<uint16_t> w(256, 0xFFFF);
  w[0] = 0x0202;
  std::string err;
  {
    qor::test::Capture cap(qor::test::Stream::Err);
    EXPECT_EQ(qub_getkey(h.get(), 0, KEY_EYESCAN, w.data(), 512), 1);
    err = cap.text();
  }
  qub_setkeyl(h.get(), 0, KEY_VERBOSE, 0);
  EXPECT_EQ(std::vector<uint16_t>(w.begin(), w.begin() + 128), known_eye_lane());
  EXPECT_EQ(std::vector<uint16_t>(w.begin() + 128, w.end()), std::vector<uint16_t>(128, 0));
  // The stuck lane failed 101 points and was skipped after them.
  EXPECT_NE(err.find(" errs=0,101,\n"), std::string::npos) << err;
}

// ---- part commands of card type 9 and the FPGA mailbox -----------------------

class Part9 : public IocPort {
protected:
  void SetUp() override {
    open_card(CardDesc::pcie_card(9, 1, 4, 16));
    fit();
  }
  // The part commands taken since the last look.
  std::vector<std::pair<uint32_t, uint32_t>> taken() {
    auto v = port->part_commands;
    port->part_commands.clear();
    return v;
  }
};

TEST_F(Part9, EightBytesThenStatusAndData) {
  int32_t st = 0;
  EXPECT_EQ(part_qub9(h.get(), 2, 2, 0x123456, int32_t(0xA1B2C3D4), &st), 1);
  EXPECT_EQ(st, 1);
  EXPECT_EQ(taken(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x22123456, 0xA1B2C3D4}}));
  // Bytes 0x700-0x707 one by one, data first, each after its address phase.
  const std::vector<uint32_t> first = {0x10000700, 0xD4, 0x10000701, 0xC3, 0x10000702, 0xB2, 0x10000703, 0xA1,
                                       0x10000704, 0x56, 0x10000705, 0x34, 0x10000706, 0x12, 0x10000707, 0x22};
  EXPECT_EQ(std::vector<uint32_t>(port->writes.begin(), port->writes.begin() + 16), first);
  EXPECT_EQ(part_qub9(h.get(), 2, 1, 0x123456, 0, &st), int32_t(0xA1B2C3D4));
}

TEST_F(Part9, SubPartsOfPartZero) {
  EXPECT_EQ(qub9_wr(h.get(), 0x105, 3, 0x40, 0x5555), 0);
  EXPECT_EQ(taken(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x02530040, 0x5555}}));
  int32_t v = 0;
  EXPECT_EQ(qub9_rd(h.get(), 0x105, 3, 0x40, &v), 0);
  EXPECT_EQ(v, 0x5555);
  EXPECT_EQ(taken(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x03530040, 0}}));
  // Function 3 of part 0x101 reads a second time at address | 0x140000.
  port->part_regs[0x140040] = 77;
  EXPECT_EQ(qub9_rd(h.get(), 0x101, 3, 0x40, &v), 0);
  EXPECT_EQ(v, 77);
  EXPECT_EQ(taken(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x03130040, 0}, {0x03140040, 0}}));
  // Parts without bit 8 go as given.
  qub9_wr(h.get(), 3, 2, 0x10, 9);
  EXPECT_EQ(taken(), (std::vector<std::pair<uint32_t, uint32_t>>{{0x32000010, 9}}));
}

TEST_F(Part9, MailboxCommands) {
  port->mailbox_responses[25] = {0x0A001019, 0x2A00};
  EXPECT_EQ(qub9_getmbx(h.get(), 0, 10, 25), 0x2A00);
  EXPECT_EQ(port->mailbox_sent, (std::vector<uint32_t>{0x0A001019, 0x00010001}));
  port->mailbox_sent.clear();
  // The temperature command carries the sensor selection and mask.
  std::strcpy(h->config, "DEVNO=0,IOM=NONE,AGXTMP_TSD=3,AGXTMP_MSK=0X1005,");
  qub9_getmbx(h.get(), 0, 10, 25);
  EXPECT_EQ(port->mailbox_sent, (std::vector<uint32_t>{0x0A001019, 0x00030005}));
  port->mailbox_sent.clear();
  // Commands 16, 18 and 19 carry no argument; the response is the header alone.
  EXPECT_EQ(qub9_getmbx(h.get(), 0, 0x1F, 16), 0x0F000010);
  EXPECT_EQ(port->mailbox_sent, (std::vector<uint32_t>{0x0F000010}));
  // No response words: -1.
  port->mailbox_responses[7] = {};
  EXPECT_EQ(qub9_getmbx(h.get(), 0, 1, 7), -1);
}

TEST_F(Part9, LongResponseIsDrainedAndCut) {
  std::vector<uint32_t> r(1023);
  for (size_t i = 0; i < r.size(); ++i) r[i] = uint32_t(0x1000 + i);
  port->mailbox_responses[7] = r;
  std::array<uint32_t, 11> keep{};
  uint32_t last = 0;
  EXPECT_EQ(qor::bus::mailbox(h.get(), 1, 7, keep, &last), 1023);
  EXPECT_EQ(keep, (std::array<uint32_t, 11>{0x1000, 0x1001, 0x1002, 0x1003, 0x1004, 0x1005, 0x1006, 0x1007, 0x1008,
                                            0x1009, 0x100A}));
  EXPECT_EQ(last, 0x13FEu);
  EXPECT_EQ(port->mailbox_left(), 0u);
  EXPECT_EQ(qub9_getmbx(h.get(), 0, 1, 7), 0x13FE);
}

TEST_F(Part9, FullMailboxIsReported) {
  struct Case {
    uint32_t space;
    int cmd;
    const char* out;
  } cases[] = {
      {0, 16, "MBX Command full, resetting\n"},
      {1, 16, ""},
      {1, 25, "MBX Command full, resetting\n"},
      {2, 25, ""},
  };
  for (const Case& c : cases) {
    port->mailbox_space = c.space;
    Stdout cap;
    qub9_getmbx(h.get(), 0, 0, c.cmd);
    EXPECT_EQ(cap.text(), c.out) << c.space << " " << c.cmd;
  }
}

} // namespace
