// A simulated card with a command module on port 1 and an object that
// talks to it, for the command-module tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "bus/cmdmod.h"
#include "platform/sim/iom/cmdmod.h"
#include "qub.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace cmdmodtest {

using qor::test::captured;
using qor::test::Stream;

struct FreeObj {
  void operator()(module_obj* o) const { module_free_obj(o, nullptr); }
};
using Obj = std::unique_ptr<module_obj, FreeObj>;

// The default simulated module, worked out by hand: P = 6 (five
// descriptors), the window at 5 * 256.
inline constexpr uint32_t kConfigWord = 0x0653A52C; // 6 parts, software 0x53, ModID 0x2C
inline constexpr uint32_t kCrc = 0x8653A5D3; // config ^ 0x16001C00 ^ 0x17001D00 ^ 0x01000100 ^ 0x05001700 ^ 0x850017FF
inline constexpr uint32_t kWindow = 0x500;
inline constexpr uint32_t kKey = 0x5A;

class CmdModTest : public ::testing::Test {
protected:
  CmdModTest() : rig(qor::sim::CardDesc::of_type(6, 2)) {}
  // The card opened with the configuration items (its modules ...).
  explicit CmdModTest(std::string items)
      : rig(qor::sim::CardDesc::of_type(6, 2), qor::test::Opening{.items = std::move(items)}) {}

  // Fits the module (d) on port 1 and makes the object.
  void fit(const qor::sim::CmdModDesc& d = {}) {
    mod = qor::sim::fit_cmdmod(*rig.card, 1, d);
    const module_target t{MODULE_TARGET_CMD, 1, &rig.h};
    obj.reset(module_alloc_obj(2, &t, nullptr));
    sel = getJTAGsel(&rig.h, 1);
  }
  // Opens a session quietly.
  void open_session() {
    int r = -9;
    captured([&] { r = getmoduleconfig(obj.get()); });
    ASSERT_EQ(r, 0);
  }
  // The window words the library wrote since the trace was cleared:
  // {module address, data}.
  std::vector<std::pair<uint32_t, uint32_t>> writes() const {
    std::vector<std::pair<uint32_t, uint32_t>> out;
    for (const auto& e : qor::test::commands(rig.sim, 16)) out.push_back({e.cmd[1] & 0xFFFF, e.cmd[2]});
    return out;
  }
  // Reads of one module address since the trace was cleared.
  size_t reads_of(uint32_t address) const {
    size_t n = 0;
    for (const auto& e : qor::test::commands(rig.sim, 17))
      if (e.cmd[1] == (sel | address)) ++n;
    return n;
  }
  // Commands of the module's log with the given op and argument.
  int logged(int op, int arg) const {
    int n = 0;
    for (const auto& c : mod->log)
      if (c.op == op && c.arg == arg) ++n;
    return n;
  }

  qor::test::OpenedCard rig;
  std::shared_ptr<qor::sim::CmdModule> mod;
  Obj obj;
  uint32_t sel = 0;
};

} // namespace cmdmodtest
