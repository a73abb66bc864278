// The module-driver table: every class code and revision identification can
// report has a family's record or an explicit "no family" entry; names are
// unique and found by name; the network families are in the table once the
// card layer's start-up registration ran.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "card/layers.h"
#include "hw/classcodes.h"
#include "hw/iom_hw.h"
#include "hw/modfacts.h"
#include "hw/names.h"
#include "iom/driver.h"

namespace {

using namespace qor::hw;
using qor::iom::Driver;

std::vector<const Driver*> all_records() {
  std::vector<const Driver*> out;
  qor::iom::each_driver(
      [](const Driver& d, void* arg) { static_cast<std::vector<const Driver*>*>(arg)->push_back(&d); }, &out);
  return out;
}

bool has_no_driver_entry(int code) {
  for (const auto& n : qor::iom::no_driver_entries())
    if (code == n.klass || (n.both_dirs && code == -n.klass)) return true;
  return false;
}

// Identification writes class codes of magnitude 0-35 (the name table's
// classes, from the JTAG codes, design ids, the module word and the
// controller's status word), the test module and the undecided site, with
// revisions of 0-31 (the module word's 5-bit field).
TEST(DriverTable, EveryIdentifiedClassAndRevisionHasARecordOrNone) {
  qor::card::register_layers();
  std::vector<int> codes = {kModTest, kModNone};
  for (int c = -35; c <= 35; ++c) codes.push_back(c);
  for (int code : codes)
    for (int rev = 0; rev <= 31; ++rev)
      EXPECT_TRUE(qor::iom::find_driver(code, rev) != nullptr || has_no_driver_entry(code))
          << "class " << code << " revision " << rev;
}

// What the identification paths set by name, with its family.
TEST(DriverTable, IdentifiedModulesFindTheirFamily) {
  qor::card::register_layers();
  struct Case {
    int code, rev;
    const char* family;
  };
  const Case cases[] = {
      {kA2d, 9, "velmor"},     {kA2d, 10, "dovrel"},    {kA2d, 11, "lumbra"},   {kA2d, 13, "ostrel"},
      {kA2d, 14, "pavik"},     {kA2d, 18, "rovald"},    {kA2d, 20, "selvik"},   {kD2a, 9, "ulvek"},
      {kD2awg, 3, "belmir"},   {kD2awg, 4, "d2awg"},    {kD2awg, 1, "d2awg"},   {kLb2d, 2, "lb2d"},
      {kLb2d, 3, "corvil"},    {kD2rf, 0, "d2rf"},      {kD2pse, 0, "d2pse"},   {kEs2d, 1, "valkor"},
      {kD2es, 1, "valkor"},    {kRfxd, 0, "rfxd"},      {kAxd, 6, "elvon"},     {kGps, 2, "gps"},
      {-kSdds, 5, "sdds"},     {-kSdds, 6, "sdds"},     {kUflzxd, 1, "celvar"}, {kFlzrxd, 1, "borvin"},
      {-kTgSdds, 1, "quovin"}, {-kTgVita, 2, "torvik"}, {-kSonet, 4, "mavrin"}, {-kSonet, 5, "norvel"},
      {-kSonet, 6, "ostvik"},  {-kSonet, 7, "pelran"},  {kQsfpxd, 28, "qsfp"},  {kQsfpxd, 0, "qsfp"},
  };
  for (const auto& c : cases) {
    const Driver* d = qor::iom::find_driver(c.code, c.rev);
    ASSERT_NE(d, nullptr) << c.code << " " << c.rev;
    EXPECT_EQ(std::string(d->name), c.family) << c.code << " " << c.rev;
  }
}

TEST(DriverTable, NamesAreUniqueAndFoundByName) {
  qor::card::register_layers();
  std::set<std::string> names;
  for (const Driver* d : all_records()) {
    EXPECT_TRUE(names.insert(d->name).second) << d->name;
    EXPECT_EQ(qor::iom::find_driver(std::string(d->name)), d) << d->name;
  }
  EXPECT_EQ(qor::iom::find_driver(std::string("no such family")), nullptr);
}

TEST(DriverTable, RegisteringAgainAddsNothing) {
  qor::card::register_layers();
  const size_t before = all_records().size();
  const Driver* sdds = qor::iom::find_driver(std::string("sdds"));
  ASSERT_NE(sdds, nullptr);
  const Driver* again[] = {sdds};
  qor::iom::register_drivers(again);
  EXPECT_EQ(all_records().size(), before);
}

} // namespace

namespace {

// Every class code the hardware's name table names (an input name for the
// negative code, an output name for the positive one) has, in every
// revision, a family's record or a "no family" entry; and every family
// answering for it has a name.
TEST(DriverTable, EveryNamedClassHasARecordWithAName) {
  qor::card::register_layers();
  int named = 0;
  for (int c = 1; c <= 35; ++c)
    for (int dir = 0; dir < 2; ++dir) {
      if (std::string(kModuleNames[c][dir]) == "Unknown") continue;
      ++named;
      const int code = dir == 0 ? -c : c;
      for (int rev = 0; rev <= 31; ++rev) {
        const Driver* d = qor::iom::find_driver(code, rev);
        EXPECT_TRUE(d != nullptr || has_no_driver_entry(code)) << kModuleNames[c][dir] << " revision " << rev;
        if (d != nullptr) {
          EXPECT_TRUE(d->name != nullptr && *d->name != '\0') << code << " revision " << rev;
        }
      }
    }
  // The name table names 61 input and output classes: the 70 names of
  // classes 1-35 less the 9 "Unknown" ones (9 input, 11 both, 17 both, 18
  // output, 27, 29 and 30 input), counted by hand.
  EXPECT_EQ(named, 61);
}

// No two records answer for the same class and revisions: where records of
// one class overlap, the narrower is searched first, so every record is
// the family of at least one of its revisions (none is hidden behind
// another), and no record repeats another's class and revisions.
TEST(DriverTable, NoTwoRecordsShareAClassAndRevision) {
  qor::card::register_layers();
  const std::vector<const Driver*> all = all_records();
  for (size_t i = 0; i < all.size(); ++i) {
    const Driver& a = *all[i];
    bool reached = false;
    for (int rev = a.rev_lo; rev <= a.rev_hi && !reached; ++rev)
      reached = qor::iom::find_driver(a.klass, rev) == &a;
    EXPECT_TRUE(reached) << a.name << " is never the family of its class " << a.klass;
    for (size_t j = i + 1; j < all.size(); ++j) {
      const Driver& b = *all[j];
      const bool same_class = a.klass == b.klass || (a.both_dirs && a.klass == -b.klass) ||
                              (b.both_dirs && b.klass == -a.klass);
      EXPECT_FALSE(same_class && a.rev_lo == b.rev_lo && a.rev_hi == b.rev_hi) << a.name << " and " << b.name;
    }
  }
}

// The modules whose JTAG window takes the debug commands (the bus layer's
// class fact) are those of a family with a debug operation and menu, for
// the family's own class code only: the RF tuner module's input code is
// the one (its output code has no window), and no other class has one.
TEST(DriverTable, DebugWindowsAreTheFamiliesWithDebugCommands) {
  qor::card::register_layers();
  EXPECT_TRUE(module_debug_window(-20, 3));
  EXPECT_FALSE(module_debug_window(20, 3));
  for (int code = -35; code <= 35; ++code)
    for (int rev = 0; rev < 32; ++rev) {
      const Driver* d = qor::iom::find_driver(code, rev);
      const bool family = d && d->debug_command && d->debug_help && code == d->klass;
      EXPECT_EQ(module_debug_window(code, rev), family) << code << " rev " << rev;
    }
}

} // namespace
