// Core objects: loading core-model plug-ins from an installation root, the
// lifecycle and configuration calls, the plan table, typed keys, key tables
// and key files, the name matchers and the format codes.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "boot/fw_fixture.h"
#include "pm/coremodel/testcore.h"
#include "support/capture.h"

using qor::test::Capture;
using qor::test::captured;

namespace {

// An installation root with the test core model under core/ as the given
// file names.
class CoreRoot : public fwtest::FwRoot {
public:
  // Makes core/ at once, so a test can look for plug-ins in a root that holds none, as the empty
  // root below does.
  CoreRoot() { std::filesystem::create_directories(root() + "/core"); }
  // Copies the test plug-in under the wanted name and returns its full path. Overwriting lets a
  // test put the same name twice without copy_file throwing.
  std::string put(const std::string& file) const {
    const std::string to = root() + "/core/" + file;
    std::filesystem::create_directories(std::filesystem::path(to).parent_path());
    std::filesystem::copy_file(QUB_TESTCORE, to, std::filesystem::copy_options::overwrite_existing);
    return to;
  }
};

// The cast relies on the ZIDA being the first member of TESTCORE. Use it only on objects that the
// test plug-in allocated, not on a plain ZIDA such as sub or other below.
TESTCORE* tc(ZIDA* z) { return reinterpret_cast<TESTCORE*>(z); }

// Plug-ins are separately built shared objects that reach these fields by offset, so moving a
// field would break each one built against the old layout. The numbers are the contract, not a
// by-product.
TEST(CoreLayout, ObjectAndKeyOffsets) {
  EXPECT_EQ(offsetof(ZIDA, fmts), 0x44u);
  EXPECT_EQ(offsetof(ZIDA, mode), 0x4Cu);
  EXPECT_EQ(offsetof(ZIDA, enables), 0x50u);
  EXPECT_EQ(offsetof(ZIDA, scid), 0x5Cu);
  EXPECT_EQ(offsetof(ZIDA, mcid), 0x60u);
  EXPECT_EQ(offsetof(ZIDA, put), 0x70u);
  EXPECT_EQ(offsetof(ZIDA, ctlx), 0x74u);
  EXPECT_EQ(offsetof(ZIDA, qcount), 0x7Cu);
  EXPECT_EQ(offsetof(ZIDA, card), 0x88u);
  EXPECT_EQ(offsetof(ZIDA, init), 0x90u);
  EXPECT_EQ(offsetof(ZIDA, open), 0xB8u);
  EXPECT_EQ(offsetof(ZIDA, poll), 0xD0u);
  EXPECT_EQ(offsetof(ZIDA, sysrd), 0xE0u);
  EXPECT_EQ(offsetof(ZIDA, queue), 0xF8u);
  EXPECT_EQ(offsetof(CORE_KEY, type), 9u);
  EXPECT_EQ(offsetof(CORE_KEY, value), 16u);
}

TEST(CoreAlloc, HostedCoreTriesBothFilesAndGetsLibCore) {
  CoreRoot r;
  // Only the second-choice name exists, so the load has to get past the missing DUC$QOR_lin64.so.
  // The platform QORP shows up as QOR in both names.
  r.put("CoreQOR_DUC.so");
  QUBSTRUCT card{};
  ZIDA* z = core_alloc("DUC", "QORP", &card);
  ASSERT_NE(z, nullptr);
  EXPECT_STREQ(tc(z)->dev, "libCore");
  EXPECT_EQ(z->card, &card);
  // core_alloc has already run the model's init once, which is why the defconfig test below counts
  // 2.
  EXPECT_EQ(tc(z)->inits, 1);
  // Neither file: both paths named, first the name$code one.
  CoreRoot empty;
  // The paths expected here belong to the root built last, not to r, which still holds a loadable
  // file.
  const std::string out = captured([&] { EXPECT_EQ(core_alloc("DUC", "QORP", &card), nullptr); });
  EXPECT_EQ(out, "Err opening library name=DUC path=" + empty.root() +
                     "/core/DUC$QOR_lin64.so or path=" + empty.root() + "/core/CoreQOR_DUC.so\n");
}

TEST(CoreAlloc, PrefixNamesTheRootAndTheArgumentPassesThrough) {
  CoreRoot r;
  const std::string other = r.root() + "/abc";
  std::filesystem::create_directories(other + "/core");
  std::filesystem::copy_file(QUB_TESTCORE, other + "/core/fft$CPU_lin64.so");
  ::setenv("ABCROOT", other.c_str(), 1);
  int token = 0;
  // The part after the semicolon picks the variable ABCROOT in place of QORROOT, and the part
  // before it is the core name. Only the other root holds fft$CPU_lin64.so, so a load from r would
  // fail.
  ZIDA* z = core_alloc("fft;ABC", "CPU", &token);
  ::unsetenv("ABCROOT");
  ASSERT_NE(z, nullptr);
  // For a CPU core the third argument is handed to the model as it is and card stays null; for
  // QORP above the same argument became the card.
  EXPECT_EQ(tc(z)->arg, &token);
  EXPECT_EQ(z->card, nullptr);
}

// The variable is cleared after r is built, so the lookup falls back to /opt/qor. The test needs
// that folder to hold no DUC core.
TEST(CoreAlloc, UnsetRootSaysSoAndUsesTheDefault) {
  CoreRoot r;
  ::unsetenv("QORROOT");
  const std::string out = captured([] { EXPECT_EQ(core_alloc("DUC", "CPU", nullptr), nullptr); });
  EXPECT_EQ(out,
            "Error getting env var=QORROOT\n"
            "Err opening library name=DUC path=/opt/qor/core/DUC$CPU_lin64.so or "
            "path=/opt/qor/core/CoreCPU_DUC.so\n");
}

TEST(CoreAlloc, RefusedAndFailedLoads) {
  CoreRoot r;
  // Both files load, so these cases fail later than a missing file does: ZZZ at the lookup of its
  // alloc function, NULL after that function was found and run.
  r.put("CoreQOR_ZZZ.so");
  r.put("CoreQOR_NULL.so");
  // Loadable files wait where the refused names would lead.
  std::filesystem::copy_file(QUB_TESTCORE, r.root() + "/x$QOR_lin64.so");
  std::filesystem::create_directories(r.root() + "/core/a");
  std::filesystem::copy_file(QUB_TESTCORE, r.root() + "/core/a/b$QOR_lin64.so");
  struct {
    const char* src;
    const char* plat;
    const char* said; // start of the message, "" none
  } cases[] = {
      {"TST", "XYZ", ""},
      {"../x", "QORP", "Err: core name [../x]"},
      {"a/b", "QORP", "Err: core name [a/b]"},
      {"", "QORP", "Err: core name []"},
      {"A234567890123456789012345678901234567890", "QORP", "Err: core name [A2345"},
      {"TST;A-B", "QORP", "Err: core root prefix [A-B]"},
      {"TST;", "QORP", "Err: core root prefix []"},
      {"ZZZ", "QORP", "Err opening function CoreQOR_ZZZ_alloc\n"},
      {"NULL", "QORP", "Err running function CoreQOR_NULL_alloc\n"},
  };
  for (const auto& c : cases) {
    const std::string out = captured([&] { EXPECT_EQ(core_alloc(c.src, c.plat, nullptr), nullptr) << c.src; });
    // rfind with position 0 is a starts-with test. Every string starts with "", so the silent case
    // needs its own comparison to prove that nothing was printed.
    if (c.said[0] == '\0') EXPECT_EQ(out, "") << c.src;
    else EXPECT_EQ(out.rfind(c.said, 0), 0u) << c.src << ": " << out;
  }
  // The refused names never loaded what waited at their target.
  EXPECT_EQ(dlopen((r.root() + "/x$QOR_lin64.so").c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr);
  // RTLD_NOLOAD opens nothing new: it gives a handle only if that library is already in the
  // process, so null means it is not loaded.
  EXPECT_EQ(dlopen((r.root() + "/core/a/b$QOR_lin64.so").c_str(), RTLD_LAZY | RTLD_NOLOAD), nullptr);
}

// Gives each test a fresh TST core on the CPU platform, with no card attached; tests that need one
// set z->card themselves. BARE is installed for the test of empty slots.
class CoreObj : public ::testing::Test {
protected:
  void SetUp() override {
    r.put("CoreCPU_TST.so");
    r.put("CoreQOR_BARE.so");
    z = core_alloc("TST", "CPU", nullptr);
    ASSERT_NE(z, nullptr);
  }
  CoreRoot r;
  ZIDA* z = nullptr;
  // Lives as long as the fixture and so swallows the output of SetUp and of the test body. Tests
  // that check text open a second capture inside it.
  Capture quiet;
};

TEST_F(CoreObj, DefconfigClearsSlotsZeroOneFourFiveAndInitsAgain) {
  // Each slot gets a value that names it, so a mix-up shows: slot 2 lands in cfg2 as 102, 3 in
  // mode as 103, 6 in mcid as 106 and 7 in ctlx as 107.
  for (int s = 0; s < 8; ++s) Core_config(z, s, 100 + s);
  EXPECT_EQ(z->mode, 103);
  // Slots 8 and -1 lie outside the range 0 to 7 and must leave the stored values alone.
  Core_config(z, 8, 1);
  Core_config(z, -1, 1);
  core_defconfig(z);
  EXPECT_EQ(z->cfg0, 0);
  EXPECT_EQ(z->fmts, 0);
  EXPECT_EQ(z->enables, 0);
  EXPECT_EQ(z->scid, 0);
  EXPECT_EQ(z->cfg2, 102);
  EXPECT_EQ(z->mode, 103);
  EXPECT_EQ(z->mcid, 106);
  EXPECT_EQ(z->ctlx, 107);
  EXPECT_EQ(tc(z)->inits, 2);
}

TEST_F(CoreObj, SlotSixOfAMultiChannelCoreSelectsTheCardChannel) {
  QUBSTRUCT card{};
  z->card = &card;
  Core_config(z, 6, 5);
  // The mode is not yet 6, so the channel is not passed on and the card keeps its initial 0. Once
  // slot 3 sets mode 6, the same call reaches card.mci.
  EXPECT_EQ(card.mci, 0);
  Core_config(z, 3, 6);
  core_config(z, 6, 5);
  EXPECT_EQ(card.mci, 5);
  core_setmcid(z, 9);
  EXPECT_EQ(z->mcid, 9);
  core_setscid(z, 4);
  EXPECT_EQ(z->scid, 4);
}

TEST_F(CoreObj, FormatsEnablesAndSubCoreCopy) {
  core_setfmt(z, "CB", "SD");
  // The input format sits in the low byte and the output format in the high byte: CB is 9 and SD
  // is 7, giving 0x0709.
  EXPECT_EQ(z->fmts, 0x0709);
  z->enables = 0x30;
  // Bit 0 is added to the returned value only; the field stays 0x30, as the copy below shows.
  EXPECT_EQ(getEnables(z), 0x31);
  z->cfg0 = 1;
  z->cfg2 = 2;
  z->mode = 5;
  z->ctlx = 7;
  z->mcid = 6;
  QUBSTRUCT card{};
  z->card = &card;
  ZIDA sub{};
  // A marker that must survive: the copy leaves the sub-core's cfg0 alone although z holds 1
  // there. The sub-core's scid comes from the third argument, not from z.
  sub.cfg0 = 99;
  Core_copyZidaToSub(z, &sub, 12);
  EXPECT_EQ(sub.card, &card);
  EXPECT_EQ(sub.mode, 5);
  EXPECT_EQ(sub.cfg2, 2);
  EXPECT_EQ(sub.fmts, 0x0709);
  EXPECT_EQ(sub.enables, 0x30);
  EXPECT_EQ(sub.ctlx, 7);
  EXPECT_EQ(sub.mcid, 6);
  EXPECT_EQ(sub.scid, 12);
  EXPECT_EQ(sub.cfg0, 99);
}

TEST_F(CoreObj, ProcessFallsBackToTheAlternateWithFirstAndThirdArguments) {
  int a1, a2, a3, a4;
  EXPECT_EQ(core_process(z, &a1, &a2, &a3, &a4), 0);
  EXPECT_EQ(tc(z)->process1, 1);
  EXPECT_EQ(tc(z)->pn, 64);
  EXPECT_EQ(tc(z)->pa2, &a2);
  // Emptying the main entry forces the alternate one. The results 0 and 2 tell which of them ran.
  z->process = nullptr;
  EXPECT_EQ(core_process(z, &a1, &a2, &a3, &a4), 2);
  EXPECT_EQ(tc(z)->process2, 1);
  EXPECT_EQ(tc(z)->pa1, &a1);
  EXPECT_EQ(tc(z)->pa3, &a3);
}

TEST_F(CoreObj, EmptySlotsAnswerMinusOne) {
  ZIDA* bare = core_alloc("BARE", "QORP", nullptr);
  ASSERT_NE(bare, nullptr);
  Capture out;
  EXPECT_EQ(core_init(bare), -1);
  EXPECT_EQ(core_open(bare), -1);
  EXPECT_EQ(core_poll(bare), -1);
  int v = 0;
  EXPECT_EQ(core_setkey(bare, "L:GAIN", &v, 4), -1);
  EXPECT_EQ(core_getkey(bare, "L:GAIN", &v, 4), -1);
  EXPECT_EQ(core_process(bare, nullptr, nullptr, nullptr, nullptr), -1);
  // Closing must also cope with an empty close slot; there is no result to check, only that the
  // call returns.
  core_close(bare);
  const std::string text = out.text();
  EXPECT_NE(text.find("Trying to init an uninitialized ZIDA structure\n"), std::string::npos);
  EXPECT_NE(text.find("Trying to open an uninitialized ZIDA structure\n"), std::string::npos);
}

TEST_F(CoreObj, CloseFreesTheQueueAndCallsClose) {
  z->mode = 5;
  HW_loadInt(z, 3);
  ASSERT_NE(z->queue, nullptr);
  EXPECT_EQ(z->qcount, 2);
  core_close(z);
  EXPECT_EQ(z->queue, nullptr);
  EXPECT_EQ(z->qcount, 0);
  EXPECT_EQ(tc(z)->closes, 1);
  // core_close drops the queue but does not free the object, so the fields can still be read and
  // the model still answers a poll.
  EXPECT_EQ(core_poll(z), 1);
}

TEST_F(CoreObj, PlanForChannel) {
  QUBSTRUCT card{};
  ZIDA other{};
  other.card = &card;
  card.cores[0] = z;
  card.cores[2] = &other;
  z->card = &card;
  struct {
    int chan;
    // Channel n looks in cores[n - 1]: 3 finds other in cores[2]. Channel 4 meets an empty entry
    // and gets cores[0], as do 0, -1, 16 and 17.
    ZIDA* want;
  } cases[] = {{17, z}, {0, z}, {-1, z}, {3, &other}, {4, z}, {1, z}, {16, z}};
  for (const auto& c : cases) {
    // No case uses -5, so a match afterwards proves that this very call stored the channel, even
    // when it fell back to cores[0].
    card.mci = -5;
    EXPECT_EQ(planForChan(&card, c.chan), c.want) << c.chan;
    EXPECT_EQ(card.mci, c.chan) << c.chan;
  }
  // Without cores[0] there is nothing to fall back on, so channel 5 yields null and a message.
  card.cores[0] = nullptr;
  const std::string out = captured([&] { EXPECT_EQ(planForChan(&card, 5), nullptr); });
  EXPECT_EQ(out, "Error finding plan for chan=5\n");
}

TEST_F(CoreObj, KeyDescriptorCarriesLengthTypeAndValue) {
  double f = 2.5e6;
  EXPECT_EQ(core_setkey(z, "D:FREQ", &f, 8), 1);
  ASSERT_EQ(tc(z)->nkeys, 1);
  EXPECT_EQ(tc(z)->keys[0].type, 'D');
  EXPECT_EQ(tc(z)->keys[0].len, 8);
  EXPECT_EQ(tc(z)->keys[0].bytes, 8);
  EXPECT_EQ(tc(z)->freq, 2.5e6);
  double back = 0;
  // The trailing question mark does not spoil the name match, and the result is the number of
  // bytes returned.
  EXPECT_EQ(core_getkey(z, "D:FREQ?", &back, 8), 8);
  EXPECT_EQ(back, 2.5e6);
  int32_t tap = 77;
  core_setkey(z, "L:TAP12", &tap, 4);
  EXPECT_EQ(tc(z)->taps[12], 77);
}

struct SentKey {
  std::string name;
  char type;
  int len;
  double num;
  std::string text;
};

// nkeys may run past the end of the log array, so the loop stops at whichever is smaller.
std::vector<SentKey> sent(ZIDA* z) {
  std::vector<SentKey> v;
  for (int i = 0; i < std::min(tc(z)->nkeys, TESTCORE_LOG); ++i) {
    const TESTCORE_KEY& k = tc(z)->keys[i];
    v.push_back({k.name, k.type, k.len, k.num, k.text});
  }
  return v;
}

// K and M are powers of 1024 (1.5M is 1572864), and 1e12 is clamped to the largest 32-bit value. A
// group name goes between type and key, as in L:FILT_B. NAME entries, empty values, items without
// an equals sign and unknown types send nothing.
TEST_F(CoreObj, KeyTables) {
  struct {
    const char* table;
    std::vector<SentKey> want;
  } cases[] = {
      {"(NAME=TST,L:DEC=2K,F:BW=1.5M)", {{"L:DEC", 'L', 4, 2048, ""}, {"F:BW", 'F', 4, 1572864.0, ""}}},
      {"{FILT={L:A=1,L:B=2}", {{"L:FILT_B", 'L', 4, 2, ""}}},
      {"S:MODE=fast,S:NAME=x", {{"S:MODE", 'S', 4, 0, "fast"}}},
      {"  D:X =  0.5 ,L:E=,NOEQ,Q:Z=1", {{"D:X", 'D', 8, 0.5, ""}}},
      {"L:BIG=1e12", {{"L:BIG", 'L', 4, 2147483647.0, ""}}},
  };
  for (const auto& c : cases) {
    // Restarts the log, so that each table's keys are compared from index 0.
    tc(z)->nkeys = 0;
    core_setkeytable(z, c.table);
    const auto got = sent(z);
    // Must be an ASSERT: the loop below indexes want by the size of got.
    ASSERT_EQ(got.size(), c.want.size()) << c.table;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].name, c.want[i].name) << c.table;
      EXPECT_EQ(got[i].type, c.want[i].type) << c.table;
      EXPECT_EQ(got[i].len, c.want[i].len) << c.table;
      EXPECT_EQ(got[i].num, c.want[i].num) << c.table;
      EXPECT_EQ(got[i].text, c.want[i].text) << c.table;
    }
  }
}

TEST_F(CoreObj, UnhandledAndOverlongTableItems) {
  Capture out;
  core_setkeytable(z, "Q:Z=1");
  // 52 characters with the type prefix, over the limit of 47. The 90 letters of the next value
  // exceed the limit of 79.
  const std::string longkey = "L:" + std::string(50, 'K') + "=1";
  core_setkeytable(z, longkey.c_str());
  const std::string longitem = "S:T=" + std::string(90, 'v');
  core_setkeytable(z, longitem.c_str());
  const std::string text = out.text();
  EXPECT_NE(text.find("Unhandled key=Q:Z value=1 pair\n"), std::string::npos);
  EXPECT_NE(text.find("longer than 47 characters"), std::string::npos);
  EXPECT_NE(text.find("longer than 79 characters"), std::string::npos);
  EXPECT_EQ(tc(z)->nkeys, 0);
}

TEST_F(CoreObj, KeyFiles) {
  const std::string path = r.root() + "/keys.txt";
  {
    std::ofstream f(path);
    f << "! a comment line\n"
      << "S:MODE=fast ! comment\n"
      << "L:GAIN=\n"
      << "\n"
      << "F:BW = 2K extra\n"
      << "GRP={\n"
      << "D:F=0.25\n"
      << "S:T=" << std::string(90, 'x') << "\n"
      << "L:LAST=3";
  }
  tc(z)->nkeys = 0;
  std::string out;
  {
    Capture c;
    // The result counts lines read, not keys sent: comment, blank and refused lines count, and so
    // does the last one without a newline. Only four keys reach the model.
    EXPECT_EQ(core_setkeyfile(z, path.c_str()), 9);
    out = c.text();
  }
  EXPECT_EQ(out.rfind("File = " + path + "\n", 0), 0u);
  EXPECT_NE(out.find("longer than 79 characters"), std::string::npos);
  const auto got = sent(z);
  ASSERT_EQ(got.size(), 4u);
  // A key file turns the type S into A, whereas a key table sends S unchanged.
  EXPECT_EQ(got[0].name, "A:MODE");
  EXPECT_EQ(got[0].len, 4);
  EXPECT_EQ(got[0].text, "fast");
  EXPECT_EQ(got[1].name, "F:BW");
  EXPECT_EQ(got[1].num, 2048.0);
  EXPECT_EQ(got[2].name, "D:GRP_F");
  EXPECT_EQ(got[2].num, 0.25);
  // GRP={ is never closed in the file, so its prefix holds to the last line.
  EXPECT_EQ(got[3].name, "L:GRP_LAST");
  EXPECT_EQ(got[3].num, 3.0);
  EXPECT_EQ(tc(z)->gain, 7); // the empty value was not sent
  const std::string missing = captured([&] { EXPECT_EQ(core_setkeyfile(z, "/nonexistent/keys"), -1); });
  EXPECT_EQ(missing, "Err opening parameter file=/nonexistent/keys\n");
}

TEST(CoreMatch, Names) {
  struct {
    const char *key, *name;
    int want;
  } cases[] = {{"D:FREQ?", "F:FREQ", 1}, {"S:X", "A:X", 0},      {"FREQ", "D:FREQ", 1}, {"S:X", "S:X", 1},
               {"L:FREQ", "FREQ", 1},    {"D:FRE", "D:FREQ", 0}, {"S:MODE", "MODE", 1}, {"A:X", "S:X", 0}};
  // A missing type matches any type, and D matches F, but S and A differ. Names must agree in
  // full: FRE does not match FREQ.
  for (const auto& c : cases) EXPECT_EQ(isMatch(c.key, c.name), c.want) << c.key << " " << c.name;
  EXPECT_EQ(isSubMatch("L:FILT_GAIN", "FILT"), 1);
  // The underscore is what ends a group name, so neither FILTGAIN nor FILTER_A belongs to FILT.
  EXPECT_EQ(isSubMatch("FILTGAIN", "FILT"), 0);
  EXPECT_EQ(isSubMatch("L:FILTER_A", "FILT"), 0);
  EXPECT_STREQ(subKey("D:FILT_GAIN"), "GAIN");
  EXPECT_STREQ(subKey("NOGROUP"), "");
  EXPECT_EQ(isMatchIndexed("L:TAP12", "L:TAP"), 12);
  EXPECT_EQ(isMatchIndexed("TAP3", "L:TAP"), 3);
  EXPECT_EQ(isMatchIndexed("L:TAPX", "L:TAP"), -1);
  EXPECT_EQ(isMatchIndexed("L:TAP", "L:TAP"), -1);
  // Unlike isMatch, the indexed match insists on equal types when both are given, and reports a
  // difference.
  const std::string out = captured([] { EXPECT_EQ(isMatchIndexed("L:TAP12", "F:TAP"), -1); });
  EXPECT_EQ(out, "KeyType=L does not match configured Key=F:TAP\n");
}

TEST(CoreFormat, Codes) {
  struct {
    const char* s;
    int format, form;
  } cases[] = {{"CB", 9, 9}, {"SD", 7, 0},  {"CI", 8, 8}, {"SP", 3, 3}, {"SN", 2, 2},
               {"SL", 4, 4}, {"CX", 13, 8}, {"SF", 6, 0}, {"SQ", 0, 0}};
  for (const auto& c : cases) {
    // Complex adds 8 to the real code: SB would be 1, CB is 9. form2fmt keeps base codes up to 4
    // and turns higher ones into 0 but keeps the 8, so CX goes from 13 to 8.
    EXPECT_EQ(getFormat(c.s), c.format) << c.s;
    EXPECT_EQ(form2fmt(c.s), c.form) << c.s;
  }
  struct {
    int bits, code;
  } bits[] = {{1, 3}, {4, 2}, {8, 1}, {16, 0}, {32, 4}, {-16, 8}, {-8, 9}, {-32, 12}, {12, 0}};
  for (const auto& b : bits) {
    // A negative width means complex: -32 gives 4 + 8 = 12. An unknown width such as 12 gives 0,
    // the same code as 16 bits.
    EXPECT_EQ(bits2fmt(b.bits), b.code) << b.bits;
    EXPECT_EQ(getFmt(b.bits), b.code) << b.bits;
  }
  // Packs both codes into the top byte, output above input: 9 at bit 12 and 8 at bit 8.
  EXPECT_EQ(getFmts(0x0908), 0x9800);
  // Input complex bytes (code 9), output real double (code 7).
  EXPECT_EQ(getFormatBits(0x0709, 1), 16);
  // The second argument picks the side: 1 reads the low byte (input), 2 the high byte (output).
  EXPECT_EQ(getFormatBits(0x0709, 2), 64);
  EXPECT_EQ(getFormatBytes(0x0709, 1), 2);
  // A one-bit sample still takes a whole byte, so the size is rounded up and never 0.
  EXPECT_EQ(getFormatBytes(0x0003, 1), 1);
  EXPECT_EQ(getFormatMode(0x0709, 1), 2);
  EXPECT_EQ(getFormatMode(0x0709, 2), 1);
  EXPECT_EQ(getFormatBits(0x0010, 1), 1);
  // 0x0B is code 3 plus the complex 8: two parts of one bit each.
  EXPECT_EQ(getFormatBits(0x000B, 1), 2);
}

TEST(CoreFixed, Forms) {
  // The 32-bit form has 16 fraction bits, so 1.5 is 1.5 * 65536 = 98304. The 64-bit form has 32,
  // so 0.25 is 2^30.
  EXPECT_EQ(f2fptx(1.5f), 98304);
  EXPECT_EQ(f2fptx(-0.5f), -32768);
  EXPECT_EQ(fptx2f(98304), 1.5f);
  EXPECT_EQ(d2dptx(0.25), int64_t(1) << 30);
  EXPECT_EQ(d2dptx(-2.0), -(int64_t(2) << 32));
  EXPECT_EQ(dptx2d(int64_t(3) << 31), 1.5);
  // Values out of range saturate; a bare cast of 1e20 to int32_t would be undefined.
  EXPECT_EQ(f2fptx(1e20f), INT32_MAX);
}

} // namespace
