// Services of the framework stand-in that need no primitive: the alias
// table, time in the 1950 epoch through the card library's clock, data
// conversions and averages, text helpers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/sim/platform.h"
#include "qorfw.h"
#include "support/capture.h"

namespace {

using qor::test::Capture;
namespace fs = std::filesystem;

// A QORROOT of the test's own with an alias table; the old setting comes back.
class Root {
public:
  explicit Root(const std::string& table) {
    char tmpl[] = "/tmp/qorfw-root-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    fs::create_directories(dir_ / "cfg");
    std::ofstream(dir_ / "cfg" / "qorhw.tbl") << table;
    if (const char* old = std::getenv("QORROOT")) old_ = old;
    ::setenv("QORROOT", dir_.c_str(), 1);
  }
  ~Root() {
    if (old_.empty()) ::unsetenv("QORROOT");
    else ::setenv("QORROOT", old_.c_str(), 1);
    fs::remove_all(dir_);
  }
  const fs::path& dir() const { return dir_; }

private:
  fs::path dir_;
  std::string old_;
};

TEST(FrameworkAliases, KnownAndUnknownAliases) {
  Root root("# devices\nQUB0 DEVNO=0,IOM=TEST\n  qubx   DEVNO=3 \n\nEMPTY\n");
  CPHEADER table;
  ASSERT_EQ(m_hwf_open(&table), 1);
  char out[128];
  EXPECT_EQ(m_hwf_alias(&table, "qub0", out, int(sizeof out)), 1);
  EXPECT_STREQ(out, "DEVNO=0,IOM=TEST");
  EXPECT_EQ(m_hwf_alias(&table, "QUBX", out, int(sizeof out)), 1);
  EXPECT_STREQ(out, "DEVNO=3");
  EXPECT_EQ(m_hwf_alias(&table, "EMPTY", out, int(sizeof out)), 1);
  EXPECT_STREQ(out, "");
  EXPECT_LT(m_hwf_alias(&table, "QUB9", out, int(sizeof out)), 1);
  {
    Capture quiet;
    EXPECT_EQ(m_hwf_alias(&table, "QUB0", out, 5), -1); // does not fit
  }
  // By reference: blank-padded in and out.
  char field[256];
  EXPECT_EQ(m$hwf_alias_(&table, "QUB0    ", field, 8, int(sizeof field)), 1);
  EXPECT_EQ(std::string(field, 16), "DEVNO=0,IOM=TEST");
  EXPECT_EQ(field[16], ' ');
  EXPECT_EQ(field[255], ' ');
  EXPECT_EQ(m$hwf_alias_(&table, "NOPE", field, 4, int(sizeof field)), 0);
  EXPECT_EQ(field[0], ' ');
  m$hwf_close_(&table);
  EXPECT_EQ(m_hwf_alias(&table, "QUB0", out, int(sizeof out)), -1);
}

// A table that cannot be read, whatever is in its place (nothing, a folder,
// binary data, a FIFO, which is not waited on), is said as such; a header
// that held a table before holds none after.
TEST(FrameworkAliases, TablesThatCannotBeRead) {
  struct Case {
    const char* what;
    void (*make)(const fs::path& table);
  } cases[] = {
      {"no table", [](const fs::path&) {}},
      {"a folder", [](const fs::path& t) { fs::create_directory(t); }},
      {"binary data",
       [](const fs::path& t) { std::ofstream(t, std::ios::binary) << std::string("\x7f" "ELF\x02\x01\x01\0\0QUB0 DEVNO=0\n", 22); }},
      {"a line with a NUL byte", [](const fs::path& t) { std::ofstream(t) << std::string("QUB0 DEVNO=0\nQUB1\0DEVNO=1\n", 26); }},
      {"a FIFO", [](const fs::path& t) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Root root("QUB0 DEVNO=0\n");
    const fs::path path = root.dir() / "cfg" / "qorhw.tbl";
    CPHEADER table;
    ASSERT_EQ(m_hwf_open(&table), 1);
    fs::remove(path);
    k.make(path);
    char out[16];
    Capture said;
    EXPECT_EQ(m_hwf_open(&table), -1);
    EXPECT_EQ(m_hwf_alias(&table, "QUB0", out, int(sizeof out)), -1);
    EXPECT_EQ(said.text(), "Err: cannot read the hardware alias table " + path.string() + "\n");
    m_hwf_close(&table);
  }
}

// Under the simulation the card library's virtual clock starts at
// 2045-01-01 00:00:00 UTC: 2366841600 s after 1970, 2997993600 s after 1950.
TEST(FrameworkTime, NowAndPauseInVirtualTime) {
  qor::sim::Platform sim;
  double w = 0, f = 0;
  m_now(&w, &f);
  EXPECT_GE(w, 2997993600.0);
  EXPECT_LT(w, 2997993600.0 + 60);
  char text[40];
  double ww = 0, ff = 0;
  ASSERT_GT(m_times2tod(2997993600.0, 0.25, text, int(sizeof text)), 0);
  EXPECT_STREQ(text, " 2045:01:01::00:00:00.250000");
  // The start of the year from the text's first five characters.
  const std::string year = std::string(text, 5) + ":01:01::00:00:00";
  ASSERT_EQ(m$tod2times_(year.c_str(), &ww, &ff, int(year.size())), 1);
  EXPECT_EQ(ww, 2997993600.0);
  ASSERT_EQ(m$tod2times_("2045:01:01::00:00:00", &ww, &ff, 20), 1);
  EXPECT_EQ(ww, 2997993600.0);
  EXPECT_EQ(ff, 0.0);
  ASSERT_EQ(m$tod2times_("1950:01:01::00:00:01.5  ", &ww, &ff, 24), 1);
  EXPECT_EQ(ww, 1.0);
  EXPECT_EQ(ff, 0.5);
  {
    Capture quiet;
    EXPECT_EQ(m$tod2times_("2045-01-01", &ww, &ff, 10), -1);
  }
  // m_secnds: seconds since midnight, and the time since an offset across
  // midnight.
  m_now(&w, &f);
  const double t0 = m_secnds(0);
  EXPECT_GE(t0, 0.0);
  EXPECT_LT(t0, 86400.0);
  EXPECT_NEAR(t0, std::fmod(w, 86400.0) + f, 0.01);
  EXPECT_EQ(m_pause(3600), 1);
  EXPECT_NEAR(m_secnds(t0), 3600.0, 0.5);
  const double to_midnight = 86400.0 - m_secnds(0);
  EXPECT_EQ(m_pause(to_midnight - 5), 1);
  const double before = m_secnds(0);
  EXPECT_NEAR(before, 86395.0, 0.5);
  EXPECT_EQ(m_pause(10), 1);
  EXPECT_LT(m_secnds(0), 6.0);
  EXPECT_NEAR(m_secnds(before), 10.0, 0.5);
  EXPECT_EQ(m_pause(86400), 1);
  const double t1 = m_secnds(0);
  // The break word ends a pause at once.
  qorfw_set_break(0, 1);
  EXPECT_EQ(m_pause(86400), 0);
  qorfw_set_break(0, 0);
  EXPECT_LT(m_secnds(0) - t1, 1.0);
}

// Years the calendar calls cannot take are refused with a message, not
// wrapped: 1e12 seconds either side of 1950 hold 31,687 whole years, so
// -29737 and 33637 are the last years taken. 2026-01-01 is 76 years (19 of
// them leap, 1952 to 2024) after 1950: 27759 days, 2398377600 s.
TEST(FrameworkTime, YearsOutsideTheCalendarAreRefused) {
  double w = -1, f = -1;
  ASSERT_EQ(m$tod2times_("2026:1:1::0:0:0", &w, &f, 15), 1);
  EXPECT_EQ(w, 2398377600.0);
  for (const char* year : {"-29737", "33637"}) {
    const std::string t = std::string(year) + ":1:1::0:0:0";
    ASSERT_EQ(m$tod2times_(t.c_str(), &w, &f, t.size()), 1) << t;
    char text[40];
    ASSERT_GT(m_times2tod(w, f, text, int(sizeof text)), 0) << t;
    EXPECT_EQ(std::string(text).find(std::string(year) + ":01:01::00:00:00"), 0u) << text;
  }
  for (const char* t : {"-2147483648:1:1::0:0:0", "2147483647:12:31::23:59:59", "-29738:1:1::0:0:0",
                        "33638:1:1::0:0:0", "99999999999999999999:1:1::0:0:0"}) {
    Capture said;
    w = f = -1;
    EXPECT_EQ(m$tod2times_(t, &w, &f, std::strlen(t)), -1) << t;
    EXPECT_NE(said.text().find("Err: time text"), std::string::npos) << said.text();
    EXPECT_EQ(w, -1.0);
  }
}

TEST(FrameworkData, ReformatRoundsAndHolds) {
  const float in[4] = {1.4f, -1.6f, 40000.0f, -40000.0f};
  int16_t out[4];
  ASSERT_EQ(m_reformat(in, "SF", out, "SI", 4), 1);
  EXPECT_EQ(out[0], 1);
  EXPECT_EQ(out[1], -2);
  EXPECT_EQ(out[2], 32767);
  EXPECT_EQ(out[3], -32768);
  const int8_t bytes[4] = {-1, 2, -3, 4};
  double wide[4];
  ASSERT_EQ(m_reformat(bytes, "CB", wide, "CD", 2), 1);
  EXPECT_EQ(wide[0], -1.0);
  EXPECT_EQ(wide[3], 4.0);
  // In place, widening.
  uint8_t buf[16] = {};
  const int16_t v[3] = {5, -6, 7};
  std::memcpy(buf, v, sizeof v);
  ASSERT_EQ(m_reformat(buf, "SI", buf, "SL", 3), 1);
  int32_t back[3];
  std::memcpy(back, buf, sizeof back);
  EXPECT_EQ(back[0], 5);
  EXPECT_EQ(back[1], -6);
  EXPECT_EQ(back[2], 7);
  EXPECT_EQ(m_reformat(in, "SF", out, "CI", 1), -1); // modes differ
  EXPECT_EQ(m_reformat(in, "SF", out, "SP", 1), -1);
}

TEST(FrameworkData, BlockAveragesAndStridedCopies) {
  // Blocks of 4 of 10 elements: (1+2+3+4)/4, (5+6+7+8)/4, (9+10)/2.
  const int16_t ramp[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  int16_t avg[3];
  EXPECT_EQ(m_vblk(ramp, avg, 10, 4, 'I'), 3);
  EXPECT_EQ(avg[0], 3);  // 2.5 rounds away from zero
  EXPECT_EQ(avg[1], 7);  // 6.5
  EXPECT_EQ(avg[2], 10); // 9.5
  const float cx[8] = {1, 10, 3, 30, 5, 50, 7, 70};
  float cavg[4];
  EXPECT_EQ(m_cvblk(cx, cavg, 4, 2, 'F'), 2);
  EXPECT_EQ(cavg[0], 2.0f);
  EXPECT_EQ(cavg[1], 20.0f);
  EXPECT_EQ(cavg[2], 6.0f);
  EXPECT_EQ(cavg[3], 60.0f);
  EXPECT_EQ(m_vblk(ramp, avg, 10, 0, 'I'), -1);
  int16_t every4[3] = {};
  m_vmovn(ramp, 4, every4, 1, 3, 2);
  EXPECT_EQ(every4[0], 1);
  EXPECT_EQ(every4[1], 5);
  EXPECT_EQ(every4[2], 9);
  uint8_t moved[4] = {};
  m_move("abcd", moved, 4);
  EXPECT_EQ(std::memcmp(moved, "abcd", 4), 0);
}

TEST(FrameworkText, Helpers) {
  EXPECT_EQ(m$length_("ab  ", 4), 2);
  EXPECT_EQ(m$length_("    ", 4), 0);
  EXPECT_EQ(m_search("A,B,TC=X", "TC"), 5);
  EXPECT_EQ(m_search("A,B", "Z"), 0);
  EXPECT_EQ(m_searchb("a.b.c", "."), 4);
  char field[6];
  EXPECT_EQ(strc2f(field, "abc", 6), 3);
  EXPECT_EQ(std::string(field, 6), "abc   ");
  EXPECT_EQ(strc2f(field, "abcdefgh", 6), 6);
  EXPECT_EQ(std::string(field, 6), "abcdef");
  EXPECT_STREQ(fstring("xy   ", 5), "xy");
  char small[3];
  EXPECT_EQ(fstring_buf("xy   ", 5, small, 3), 2);
  EXPECT_STREQ(small, "xy");
  EXPECT_EQ(fstring_buf("xyz  ", 5, small, 3), -1);
  const int64_t big = -1234567890123LL;
  char num[24];
  EXPECT_EQ(longstring_(&big, num, int(sizeof num)), 14);
  EXPECT_STREQ(num, "-1234567890123");
}

} // namespace
