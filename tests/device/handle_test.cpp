#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "device/handle.h"
#include "qub.h"
#include "support/capture.h"

TEST(Handle, BadMagicWarnsSevenTimesThenKeepsQuiet) {
  QUBSTRUCT h{};
  h.magic = 0xDEADBEEF; // a corrupted handle: no call of the library writes a wrong magic word
  depcnt = 0;
  for (int i = 1; i <= 9; ++i) {
    qor::test::Capture err_cap(qor::test::Stream::Err);
    EXPECT_EQ(qub_badmagic(&h), -1);
    std::string err = err_cap.text();
    if (i <= 7) {
      EXPECT_EQ(err,
                "QUBStruct bad magic - possible memory corruption: value=deadbeef cnt=" + std::to_string(i) + "\n");
    } else {
      EXPECT_EQ(err, "") << "call " << i;
    }
  }
  EXPECT_EQ(depcnt, 9);
}

TEST(Handle, BadMagicCounterIsSharedWithOtherWarnings) {
  QUBSTRUCT h{};
  depcnt = 6; // another rate-limited warning already used six
  qor::test::Capture err_cap(qor::test::Stream::Err);
  qub_badmagic(&h);
  qub_badmagic(&h);
  EXPECT_EQ(err_cap.text(), "QUBStruct bad magic - possible memory corruption: value=00000000 cnt=7\n");
  depcnt = 0;
}

TEST(Handle, PrettyPrintWritesEveryFieldLine) {
  // The fields are written in, each with a value of its own (the last
  // driver request's among them, and values of a sign or width no open
  // gives together), so that every line's format is seen.
  QUBSTRUCT h{};
  h.type = 5;
  h.ptype = 4;
  h.pindex = 12;
  h.mtype[0] = -3;
  h.mtype[1] = 7;
  h.pmtype[0] = 156;
  h.pmtype[1] = 255;
  h.flags = 0x40001001u;
  h.devno = 2;
  h.lcount = 1;
  h.fd = 9;
  h.function = 3;
  h.offset = 0x48;
  h.buffaddr = reinterpret_cast<void*>(uintptr_t(0xABC0));
  h.bytes = 24;
  h.status = -1;
  h.base = 0xF7E00000ull;
  h.size = 65536;
  char addr[64];
  std::snprintf(addr, sizeof addr, "QUBSTRUCT Address: 0x%lx\n", (unsigned long)(uintptr_t)&h);
  std::string want = std::string(addr) +
                     "  type     : 5\n"
                     "  ptype    : 4\n"
                     "  pindex   : 12\n"
                     "  mtype    : -3,7\n"
                     "  pmtype    : 156,255\n"
                     "  flags    : 1073745921\n"
                     "  devno    : 2\n"
                     "  lcount   : 1\n"
                     "  fd       : 9\n"
                     "  function : 3\n"
                     "  offset   : 72\n"
                     "  buffaddr : 0xabc0\n"
                     "  bytes    : 24\n"
                     "  status   : -1\n"
                     "  base     : f7e00000\n"
                     "  size     : 65536\n"
                     "  \n";
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_prettyprint(&h), 1);
  EXPECT_EQ(out_cap.text(), want);
}

TEST(Handle, CardNames) {
  struct Case {
    int type;
    const char* name;
  } cases[] = {{0, "Unknown"}, {1, "QUB1"},   {4, "QUB4"},     {9, "QUB9"},     {10, "ZAV4"},
               {11, "ZAV2"},   {12, "TOVK3"}, {13, "Unknown"}, {-1, "Unknown"}, {99, "Unknown"}};
  for (const Case& c : cases) EXPECT_STREQ(getCardName(c.type), c.name) << c.type;
}

TEST(Handle, TypeToNameCardKindCopiesTheName) {
  char dst[QUB_NAMEMAX];
  EXPECT_EQ(qub_type2name(nullptr, 1, 12, 0, dst), 5);
  EXPECT_STREQ(dst, "TOVK3");
  EXPECT_EQ(qub_type2name(nullptr, 1, 77, 0, dst), 7);
  EXPECT_STREQ(dst, "Unknown");
}

TEST(Handle, TypeToNameOtherKindLeavesDestinationAlone) {
  char dst[QUB_NAMEMAX] = "keep";
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_type2name(nullptr, 5, 1, 0, dst), -1);
  EXPECT_EQ(qub_type2name(nullptr, 0, 1, 0, dst), -1);
  EXPECT_EQ(out_cap.text(), "");
  EXPECT_STREQ(dst, "keep");
}

// Processor-module names come from the processor-module layer.
TEST(Handle, TypeToNamePmNames) {
  char dst[QUB_NAMEMAX] = "keep";
  EXPECT_EQ(qub_type2name(nullptr, 3, 1, 0, dst), 6);
  EXPECT_STREQ(dst, "HESTRA");
  EXPECT_EQ(qub_type2name(nullptr, 3, 7, 0, dst), 7);
  EXPECT_STREQ(dst, "Unknown");
}

// Module names come from the module kind's name table, quietly.
TEST(Handle, TypeToNameModuleKind) {
  char dst[QUB_NAMEMAX] = "keep";
  qor::test::Capture out_cap;
  EXPECT_EQ(qub_type2name(nullptr, 2, 1, 0, dst), 3);
  EXPECT_EQ(out_cap.text(), "");
  EXPECT_STREQ(dst, "D2E");
}
