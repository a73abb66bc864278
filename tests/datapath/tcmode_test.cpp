// qub_parsetc on a card handle: mode, flags, BIT field, the kept text, and
// the flags of the configuration string it reads.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "qub.h"
#include "support/capture.h"

namespace {

struct Handle {
  QUBSTRUCT h{};
  std::string config;
  explicit Handle(std::string cfg = "") : config(std::move(cfg)) {
    h.magic = QUB_MAGIC;
    h.state = QUB_OPEN;
    h.config = config.empty() ? nullptr : config.data();
  }
};

std::string out_of(const std::function<void()>& f) { return qor::test::captured(f); }

} // namespace

TEST(QubParsetc, SetsTheHandle) {
  Handle t;
  t.h.flags = QUBF_TEST;
  EXPECT_EQ(qub_parsetc(&t.h, "SDN1", 0), 3);
  EXPECT_EQ(t.h.tcmode, 3);
  EXPECT_EQ(t.h.tcflags, 0x08); // fill
  EXPECT_EQ(t.h.flags, QUBF_TEST | 0x30000000u | 0x40u);
  EXPECT_EQ(std::string(t.h.tctext), "SDN1   ");
  // IRBXP: mode 6, P; no BIT value, so the BIT field stays.
  EXPECT_EQ(qub_parsetc(&t.h, "IRBXP", 0), 6);
  EXPECT_EQ(t.h.tcflags, 0x04);
  EXPECT_EQ(t.h.flags & 0x30000000u, 0x30000000u);
  EXPECT_EQ(qub_parsetc(&t.h, "SMS", 0), 4);
  EXPECT_EQ(t.h.flags & 0x30000000u, 0x10000000u);
}

TEST(QubParsetc, RefusedTextsLeaveTheHandle) {
  Handle t;
  ASSERT_EQ(qub_parsetc(&t.h, "DTL0", 0), 5);
  EXPECT_EQ(out_of([&] { EXPECT_EQ(qub_parsetc(&t.h, "ABC", 0), -2); }), "Illegal TC mode [ABC]\n");
  EXPECT_EQ(out_of([&] { EXPECT_EQ(qub_parsetc(&t.h, "SDNZ1234567", 0), -2); }),
            "Illegal TC bit specified in mode [SDNZ123]\n");
  EXPECT_EQ(out_of([&] { EXPECT_EQ(qub_parsetc(&t.h, nullptr, 0), -2); }), "Illegal TC mode []\n");
  EXPECT_EQ(t.h.tcmode, 5);
  EXPECT_EQ(std::string(t.h.tctext), "DTL0   ");
  EXPECT_EQ(qub_parsetc(nullptr, "SDN", 0), -2);
}

TEST(QubParsetc, ReparsesTheKeptText) {
  Handle t("VFT=1");
  ASSERT_EQ(qub_parsetc(&t.h, "CPUP", 0), 1);
  EXPECT_EQ(t.h.tcflags, 0x04 | 0x10);
  t.h.tcmode = 0;
  t.h.tcflags = 0;
  EXPECT_EQ(qub_parsetc(&t.h, "ignored", 0x1000000), 1);
  EXPECT_EQ(t.h.tcmode, 1);
  EXPECT_EQ(t.h.tcflags, 0x14);
  // A kept text with no terminator inside the field is still read as 7 characters.
  std::memcpy(t.h.tctext, "SDD0XXXX", 8);
  EXPECT_EQ(qub_parsetc(&t.h, nullptr, 0x1000000), 7);
  EXPECT_EQ(t.h.tcflags, 0x01);
}

TEST(QubParsetc, ConfigurationFlags) {
  Handle nofill("NOTCFILL=1");
  EXPECT_EQ(qub_parsetc(&nofill.h, "SDN", 0), 3);
  EXPECT_EQ(nofill.h.tcflags, 0);
  Handle vft("VFT=1");
  EXPECT_EQ(qub_parsetc(&vft.h, "IRB0P", 0), 6);
  EXPECT_EQ(vft.h.tcflags, 0x04 | 0x10);
  EXPECT_EQ(qub_parsetc(&vft.h, "SDN", 0), 3);
  EXPECT_EQ(vft.h.tcflags, 0x08); // VFT only with P
}
