// Command-module objects without a card: initialisation, validation, the
// queues, part address look-up and the idle core calls.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "bus/cmdmod.h"
#include "support/capture.h"

using qor::test::captured;

namespace {

// Checks what the module_obj calls do from memory alone: setting up and validating an object,
// filling and clearing its queues, finding part addresses, and core calls that return without
// acting. Allocation and forced initialisation give an object the magic word that validation looks
// for, and the free calls refuse an object without it. An object held in Obj goes back through
// module_free_obj by the deleter, so a test must not free it by hand. The target kind decides
// whether the dispatch calls accept an object.
struct FreeObj {
  void operator()(module_obj* o) const { module_free_obj(o, nullptr); }
};
using Obj = std::unique_ptr<module_obj, FreeObj>;

TEST(CmdModObj, AllocSetsTargetAndClearsTheSession) {
  QUBSTRUCT h{};
  const module_target t{1, 2, &h};
  Obj o(module_alloc_obj(2, &t, nullptr));
  ASSERT_TRUE(o);
  EXPECT_EQ(o->magic, 0xA035FC41u);
  EXPECT_EQ(module_validate_obj(o.get()), 0);
  EXPECT_EQ(mod_validate_obj(o.get()), 0);
  EXPECT_EQ(o->type_id, 2);
  EXPECT_EQ(o->target, 1);
  EXPECT_EQ(o->port, 2);
  EXPECT_EQ(o->p, &h);
  EXPECT_EQ(o->key, 0);
  EXPECT_EQ(o->nparts, 0);
  EXPECT_EQ(o->qcmd.count, 0);
  // Without a target record the kind is 0; port and handle stay.
  o->state[5] = 77;
  // The second initialisation must clear this key but leave the state array alone; clearing state
  // as well takes mod_init_obj.
  o->key = 9;
  EXPECT_EQ(module_init_obj(o.get(), 3, nullptr, nullptr), 0);
  EXPECT_EQ(o->target, 0);
  EXPECT_EQ(o->port, 2);
  EXPECT_EQ(o->type_id, 3);
  EXPECT_EQ(o->key, 0);
  EXPECT_EQ(o->state[5], 77); // left as it was
}

TEST(CmdModObj, ModInitClearsStateAndKeepsTypeAndTarget) {
  QUBSTRUCT h{};
  const module_target t{1, 1, &h};
  Obj o(module_alloc_obj(2, &t, nullptr));
  ASSERT_TRUE(o);
  o->state[0] = 1;
  o->state[23] = 2;
  o->parts[3] = {1, 23, 5};
  o->flags = 12;
  EXPECT_EQ(mod_init_obj(o.get()), 0);
  EXPECT_EQ(o->state[0], 0);
  EXPECT_EQ(o->state[23], 0);
  EXPECT_EQ(o->parts[3].partid, 0);
  EXPECT_EQ(o->flags, 0);
  // The target kind drops to 0 while type, port and handle survive, so the dispatch calls refuse
  // the object until a target is set again.
  EXPECT_EQ(o->target, 0);
  EXPECT_EQ(o->type_id, 2);
  EXPECT_EQ(o->port, 1);
  EXPECT_EQ(o->p, &h);
}

TEST(CmdModObj, ForceInitMakesAStackObjectValid) {
  auto storage = std::make_unique<module_obj>();
  // The fill makes the magic 0xA5A5A5A5, which fails validation, and puts junk in the other
  // fields, so the zeros found below can come only from the forced initialisation.
  std::memset(storage.get(), 0xA5, sizeof(module_obj));
  EXPECT_EQ(module_validate_obj(storage.get()), -1);
  EXPECT_EQ(mod_force_init_obj(storage.get()), 0);
  EXPECT_EQ(module_validate_obj(storage.get()), 0);
  EXPECT_EQ(storage->key, 0);
  EXPECT_EQ(storage->state[7], 0);
  EXPECT_EQ(storage->qsta.count, 0);
}

TEST(CmdModObj, FreeingABadObjectIsRefused) {
  auto storage = std::make_unique<module_obj>();
  storage->magic = 0x12345678;
  std::string out;
  int r = 0;
  // A refusal must leave the memory alone, because storage still owns it and releases it when the
  // test ends.
  out = captured([&] { r = module_free_obj(storage.get(), nullptr); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(out, "ERROR: Attempt to free uninitialized module ");
  out = captured([&] { r = mod_free_obj(nullptr); });
  EXPECT_EQ(r, -1);
  EXPECT_EQ(out, "ERROR: Attempt to free uninitialized module ");
  EXPECT_EQ(module_validate_obj(nullptr), -1);
  // Freed by hand two lines on, so it is not put into an Obj, which would free it a second time.
  module_obj* m = mod_alloc_obj();
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(mod_free_obj(m), 0);
}

TEST(CmdModObj, CommandQueueRefusesThe4097thEntry) {
  Obj o(module_alloc_obj(2, nullptr, nullptr));
  ASSERT_TRUE(o);
  for (int i = 0; i < 4096; ++i) {
    // Each entry carries its own index, so finding 4095 in the last slot later shows that the
    // refused entry, whose first word is 1, did not overwrite it.
    const module_qentry e{{i, -i}};
    ASSERT_EQ(module_add_qcmd(o.get(), &e), 0) << i;
  }
  const module_qentry last{{1, 2}};
  EXPECT_EQ(module_add_qcmd(o.get(), &last), -1);
  EXPECT_EQ(o->qcmd.count, 4096);
  EXPECT_EQ(o->qcmd.entry[4095].word[0], 4095);
  EXPECT_EQ(module_clear_qcmd(o.get(), nullptr), 0);
  EXPECT_EQ(o->qcmd.count, 0);
  // Clearing wipes the entries too, not just the count.
  EXPECT_EQ(o->qcmd.entry[4095].word[0], 0);
  EXPECT_EQ(module_add_qcmd(o.get(), &last), 0);
  EXPECT_EQ(module_add_qcmd(o.get(), nullptr), -1);
  o->qsta.count = 3;
  EXPECT_EQ(module_clear_qsta(o.get(), nullptr), 0);
  EXPECT_EQ(o->qsta.count, 0);
}

TEST(CmdModObj, DispatchNeedsACommandModuleTarget) {
  QUBSTRUCT h{};
  const module_target cmd{1, 1, &h}, other{0, 1, &h};
  Obj a(module_alloc_obj(2, &cmd, nullptr)), b(module_alloc_obj(2, &other, nullptr));
  EXPECT_EQ(module_dispatch_qcmd(a.get(), nullptr), 0);
  EXPECT_EQ(module_retrieve_qsta(a.get(), nullptr), 0);
  int r = 0;
  EXPECT_EQ(captured([&] { r = module_dispatch_qcmd(b.get(), nullptr); }),
            "ERROR: Invalid C3 target in module_lock() ");
  EXPECT_EQ(r, -1);
  // Both calls print the text that names module_lock() but return -1, whereas module_lock itself
  // returns -2 for such a target.
  EXPECT_EQ(captured([&] { r = module_retrieve_qsta(b.get(), nullptr); }),
            "ERROR: Invalid C3 target in module_lock() ");
  EXPECT_EQ(r, -1);
}

TEST(CmdModObj, PartAddressLookup) {
  // Rows are {subid, partid, address}. Part 300 needs more than eight bits, and address 0x85 has
  // to come back as 133, not as a negative byte.
  module_part t[6] = {};
  t[1] = {0, 28, 0x16};
  t[2] = {0, 23, 0x05};
  t[3] = {-1, 23, static_cast<uint8_t>(0x85)};
  t[4] = {0, 23, 0x09}; // a later entry of the same part is not reached
  t[5] = {2, 300, 0x40};
  struct {
    // With a count of 5, part 300 is missed because its row has index 5. Sub id 255 turns into -1
    // as a signed byte and so finds 0x85. Part 0 gives address 0 even with count 0 and sub id 7.
    int count, partid, subid, want;
  } cases[] = {
      {6, 28, 0, 0x16}, {6, 23, 0, 0x05},  {6, 23, -1, 0x85}, {6, 23, 255, 0x85}, // sub id as a signed byte
      {6, 23, 1, -1},   {6, 300, 2, 0x40}, {5, 300, 2, -1},   {2, 23, 0, -1},     // only the first count entries
      {6, 0, 0, 0},     {0, 0, 7, 0},      {6, 99, 0, -1},    {1, 28, 0, -1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(partaddrlookup(t, c.count, c.partid, c.subid), c.want) << c.count << " " << c.partid << " " << c.subid;
    EXPECT_EQ(pt_c3core_lookuppartaddr(t, c.count, c.partid, c.subid), c.want) << c.partid;
  }
  // Part 0 resolves even without a table.
  EXPECT_EQ(partaddrlookup(nullptr, 0, 0, 0), 0);
  // A null table with a count of 4 must give -1 without a read through the pointer.
  EXPECT_EQ(partaddrlookup(nullptr, 4, 28, 0), -1);
}

TEST(CmdModObj, CoreCallsOfTheOlderInterfaceDoNothing) {
  Obj o(module_alloc_obj(2, nullptr, nullptr));
  // Distinct starting values make a write through the output pointers visible; op and data are
  // compared after the calls.
  int op = 5, field = 6, arg = 7;
  int32_t data = 8;
  const std::string out = captured([&] {
    EXPECT_EQ(c3core_ctl(o.get(), 28, 0, 6, 1, 0, 0), 0);
    EXPECT_EQ(c3core_stat(o.get(), 28, 0, &op, &field, &arg, &data), 0);
    EXPECT_EQ(c3core_getcmdkey(o.get()), 0);
    EXPECT_EQ(c3core_checklock(o.get()), 0);
    EXPECT_EQ(c3core_locksession(o.get()), 0);
    EXPECT_EQ(c3core_delay(o.get(), 10), 0);
    EXPECT_EQ(c3core_bufclr(o.get()), 0);
  });
  EXPECT_EQ(out, "");
  EXPECT_EQ(op, 5);
  EXPECT_EQ(data, 8);
  EXPECT_EQ(o->key, 0);
}

} // namespace
