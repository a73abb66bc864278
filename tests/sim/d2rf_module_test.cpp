// The simulated RF transceiver module reached through the library's
// command-module sessions: the AD9361 register file and its hooks, the
// calibration bits and VCO lock, the Si5338's pages and status registers,
// the interpolator's coefficient memories.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "bus/cmdmod.h"
#include "iom/d2rf/d2rf.h"
#include "platform/sim/iom/d2rf/d2rf.h"
#include "platform/sim/iom/modsim.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

using qor::sim::Ad9361;
using qor::sim::D2rf;

struct D2rfCard {
  D2rfCard() : c(desc(), qor::test::Opening{.items = "IOM1=D2RF,IOM2=NONE"}), m(c.card->modules_ptr()->d2rf[0]) {}
  static qor::sim::CardDesc desc() {
    auto d = qor::sim::CardDesc::of_type(6, 2);
    d.modules[0].model = qor::sim::ModuleModel::D2rf;
    return d;
  }
  // Runs writes then reads in one session; the answers in request order.
  std::vector<int32_t> session(const std::function<void(module_obj*)>& writes, int part, int sub, int op,
                               std::vector<int> args) {
    std::vector<int32_t> got;
    const int r = qor::iom::d2rf_session(&c.h, 1, "TEST", [&](module_obj* o) {
      writes(o);
      for (int a : args) cmdcfg_ctl(o, part, sub, op, a, 0, 0xFF);
      cmdcfg_bufclr(o);
      for (size_t i = 0; i < args.size(); ++i) {
        int op2 = 0, field = 0, arg = 0;
        int32_t d = 0;
        cmdcfg_stat(o, 28, 0, &op2, &field, &arg, &d);
        got.push_back(d);
      }
      cmdcfg_bufclr(o);
    });
    EXPECT_EQ(r, 0);
    return got;
  }
  qor::test::OpenedCard c;
  std::shared_ptr<D2rf> m;
};

TEST(SimD2rf, RegisterFileMasksAndHooks) {
  D2rfCard k;
  ASSERT_TRUE(k.m);
  std::vector<std::pair<uint32_t, uint8_t>> seen;
  k.m->ad9361.on_write(0x005, [&](Ad9361&, uint32_t r, uint8_t v) { seen.emplace_back(r, v); });
  k.m->ad9361.on_read(0x05E, [](Ad9361&, uint32_t) -> std::optional<uint8_t> { return uint8_t(0x5C); });
  const auto got = k.session(
      [](module_obj* o) {
        cmdcfg_ctl(o, 23, 0, 2, 0x005, 0x31, 0xFF);
        cmdcfg_ctl(o, 23, 0, 2, 0x005, 0x0A, 0x0F); // low nibble only
        cmdcfg_ctl(o, 23, 0, 2, 0x3DF, 0x01, 0xFF);
      },
      23, 0, 3, {0x005, 0x3DF, 0x05E});
  EXPECT_EQ(got, (std::vector<int32_t>{0x3A, 0x01, 0x5C}));
  EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, uint8_t>>{{0x005, 0x31}, {0x005, 0x3A}}));
  EXPECT_EQ(k.m->ad9361.reg(0x005), 0x3A);
}

// Calibration bits set read back for `polls` reads, then clear; the
// endless fault keeps them. The VCO lock bit once the integer word is in,
// never under the fault.
TEST(SimD2rf, CalibrationBitsAndVcoLock) {
  D2rfCard k;
  k.m->cal.polls = 2;
  auto cal = k.session([](module_obj* o) { cmdcfg_ctl(o, 23, 0, 2, 0x016, 0x02, 0xFF); }, 23, 0, 3,
                       {0x016, 0x016, 0x016, 0x016});
  EXPECT_EQ(cal, (std::vector<int32_t>{2, 2, 0, 0}));
  auto lock = k.session([](module_obj*) {}, 23, 0, 3, {0x247, 0x287});
  EXPECT_EQ(lock, (std::vector<int32_t>{0, 0}));
  k.m->faults.no_lock_tx = true;
  lock = k.session(
      [](module_obj* o) {
        cmdcfg_ctl(o, 23, 0, 2, 0x231, 0xF0, 0xFF);
        cmdcfg_ctl(o, 23, 0, 2, 0x271, 0xF0, 0xFF);
      },
      23, 0, 3, {0x247, 0x287});
  EXPECT_EQ(lock, (std::vector<int32_t>{2, 0}));
  k.m->cal.endless = 0xFF;
  cal = k.session([](module_obj* o) { cmdcfg_ctl(o, 23, 0, 2, 0x016, 0x01, 0xFF); }, 23, 0, 3,
                  {0x016, 0x016, 0x016, 0x016});
  EXPECT_EQ(cal, (std::vector<int32_t>{1, 1, 1, 1}));
}

// Each calibration bit of 0x016 lasts its own polls; the endless fault
// holds only its bits. The quadrature status (0x0A7) of an attempt by the
// offset in 0x0A0 bits 0-4: good at the one offset of the fault only.
TEST(SimD2rf, CalibrationBitsApartAndQuadratureStatus) {
  D2rfCard k;
  k.m->cal.polls = 1;
  k.m->cal.endless = 0x80;
  auto cal = k.session(
      [](module_obj* o) {
        cmdcfg_ctl(o, 23, 0, 2, 0x016, 0x80, 0xFF);
        cmdcfg_ctl(o, 23, 0, 2, 0x016, 0x01, 0xFF);
      },
      23, 0, 3, {0x016, 0x016, 0x016});
  EXPECT_EQ(cal, (std::vector<int32_t>{0x81, 0x80, 0x80}));
  k.m->cal.good_offset = 17;
  std::vector<int32_t> status;
  for (int offset : {16, 17, 18}) {
    const auto got = k.session(
        [offset](module_obj* o) {
          cmdcfg_ctl(o, 23, 0, 2, 0x0A0, 0x20 | offset, 0xFF);
          cmdcfg_ctl(o, 23, 0, 2, 0x016, 0x10, 0xFF);
        },
        23, 0, 3, {0x0A7});
    status.push_back(got.at(0));
  }
  EXPECT_EQ(status, (std::vector<int32_t>{0, 3, 0}));
  EXPECT_EQ(k.m->cal.quad_offsets, (std::vector<int>{16, 17, 18}));
  EXPECT_EQ(k.m->cal.started_count(0x10), 3);
}

// Si5338: page 1 holds its own registers; 218 and 235-237 answer the
// model's status and calibration values.
TEST(SimD2rf, Si5338PagesAndStatus) {
  D2rfCard k;
  k.m->si5338.status = 0x10;
  k.m->si5338.fcal = {0x11, 0x22, 0x03};
  auto got = k.session(
      [](module_obj* o) {
        cmdcfg_ctl(o, 19, 0, 2, 31, 0xC0, 0xFF);
        cmdcfg_ctl(o, 19, 0, 2, 255, 1, 0xFF);
        cmdcfg_ctl(o, 19, 0, 2, 31, 0x0F, 0xFF);
        cmdcfg_ctl(o, 19, 0, 2, 31, 0x30, 0x30);
        cmdcfg_ctl(o, 19, 0, 2, 255, 0, 0xFF);
      },
      19, 0, 3, {31, 218, 235, 236, 237});
  EXPECT_EQ(got, (std::vector<int32_t>{0xC0, 0x10, 0x11, 0x22, 0x03}));
  EXPECT_EQ(k.m->si5338.reg(0, 31), 0xC0);
  EXPECT_EQ(k.m->si5338.reg(1, 31), 0x3F);
}

// The interpolator: configuration words by argument, coefficients into the
// memory selected.
TEST(SimD2rf, InterpolatorMemories) {
  D2rfCard k;
  k.session(
      [](module_obj* o) {
        cmdcfg_ctl(o, 31, 0, 0, 1, 255, 0xFFFF);
        cmdcfg_ctl(o, 31, 0, 0, 2, 32700 * 256, -1);
        cmdcfg_ctl(o, 31, 0, 2, 256, 0, 0xFFFF);
        cmdcfg_ctl(o, 31, 0, 2, 0, -1, 0xFFFF);
        cmdcfg_ctl(o, 31, 0, 2, 256, 1, 0xFFFF);
        cmdcfg_ctl(o, 31, 0, 2, 3, 20844, 0xFFFF);
      },
      23, 0, 3, {});
  EXPECT_EQ(k.m->interp.config[1], 255u);
  EXPECT_EQ(k.m->interp.config[2], 32700u * 256);
  EXPECT_EQ(k.m->interp.memory[0][0], 0xFFFFu);
  EXPECT_EQ(k.m->interp.memory[1][3], 20844u);
  EXPECT_EQ(k.m->interp.loaded, (std::array<int, 2>{1, 1}));
}

} // namespace
