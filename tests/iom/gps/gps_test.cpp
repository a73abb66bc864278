// The GPS module: its set-up, revision probe and report, and the host clock
// set from it, on a simulated GPS module fitted in the card's description.
// Loads go to a recording loader that tells the module which image its
// FPGA got; the host clock and programs are the simulated platform's.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "card/boot_fixture.h"
#include "iom/gps/gps.h"
#include "iom/iom_fixture.h"
#include "iom/loader_fixture.h"
#include "platform/sim/iom/gps/gps.h"
#include "support/capture.h"
#include "support/opened_card.h"

namespace {

using iomtest::Load;
using qor::sim::CardDesc;
using qor::sim::Platform;

constexpr int F = 0x8000000, J = 0xC000000; // module FPGA image, module code
constexpr double kWall2045 = 2366841600.0;  // 2045-01-01 00:00:00 UTC
constexpr double kEpoch1950 = 631152000.0;

// A card description with a GPS module of revision rev in site 1 (its FPGA
// running its own image when running).
CardDesc with_gps(CardDesc d, int rev, bool running) {
  qor::sim::ModuleFit f;
  f.fpga.idcode = 0x4000093;
  f.fpga.irlen = 6;
  f.fpga.usercode = running ? 0x5A71D : 0;
  f.model = qor::sim::ModuleModel::Gps;
  f.revision = rev;
  d.modules[0] = f;
  return d;
}

// The local time zone as UTC while it lives (the chrony client's time of
// day is local time).
class UtcZone {
public:
  UtcZone() {
    const char* tz = std::getenv("TZ");
    had_ = tz != nullptr;
    if (had_) old_ = tz;
    ::setenv("TZ", "UTC0", 1);
    tzset();
  }
  ~UtcZone() {
    if (had_) ::setenv("TZ", old_.c_str(), 1);
    else ::unsetenv("TZ");
    tzset();
  }

private:
  bool had_ = false;
  std::string old_;
};

struct Gps {
  // items: the configuration items after the module's; rev: the module's
  // revision (the open names it: GPS2 for revision 2, GPS1 for 1).
  explicit Gps(const std::string& items = "", int rev = 2, bool running = true, CardDesc desc = iomtest::series5())
      : c(with_gps(desc, rev, running), qor::test::Opening{.items = ("IOM1=GPS" + std::to_string(rev)) + ",IOM2=NONE" +
                                                                    (items.empty() ? "" : "," + items)}),
        model(c.card->modules_ptr()->gps[0]) {
    loader.on_load = [m = model](const Load& l) {
      if ((l.flags & 0xFF000000) == F) m->load(l.name);
    };
    c.sim.virtual_clock().set_wall(kWall2045 + 0.25);
  }
  QUBSTRUCT* p() { return &c.h; }
  int dump(double* rec = nullptr) {
    int r = 0;
    out = qor::test::captured([&] { r = dump_gps(p(), 1, 0, rec); });
    return r;
  }
  bool said(const std::string& s) const { return out.find(s) != std::string::npos; }
  double wall() { return c.sim.virtual_clock().wall(); }

  qor::test::OpenedCard c;
  std::shared_ptr<qor::sim::GpsModel> model;
  iomtest::RecordingLoader loader;
  std::string out;
};

TEST(GpsConvert, DegreesOfAPositionWord) {
  struct Case {
    int32_t v;
    double deg;
  };
  const Case cases[] = {
      {-45123456, -45.20576},                     // -(45 + 123456 / 600000)
      {45123456, 45.20576},                       //
      {12030000, 12.05},                          // 12 + 30000 / 600000
      {0, 0.0},                                   //
      {INT_MAX, 2147.0 + 483647.0 / 600000.0},    // 2147 483647
      {INT_MIN, -(2147.0 + 483648.0 / 600000.0)}, // the magnitude needs 64 bits
  };
  for (const Case& k : cases) EXPECT_NEAR(dmi2deg(k.v), k.deg, 1e-9) << k.v;
}

// Week 2048, time of week 0, milliseconds 0 and an idle update state: one
// second past the week's start; the key gives the six doubles.
TEST(GpsReport, WeekStartAndTheKeysRecord) {
  Gps g;
  g.model->fixed = 2185747183.0; // the words then hold week 2048, 0 ms, 0 ms, idle
  g.model->lat = -45123456;
  g.model->lon = 12030000;
  g.model->alt = 123456; // 1234.56 m
  g.model->stage = 3;
  g.model->sats = 9;
  double rec[6] = {};
  EXPECT_EQ(g.dump(rec), 0) << g.out;
  EXPECT_EQ(rec[0], 2185747183.0);
  double key[6] = {};
  qor::test::captured([&] { qub_getkey(g.p(), 1, KEY_GPS, key, sizeof key); });
  const double want[6] = {2185747183.0, -45.20576, 12.05, 1234.56, 3, 9};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(key[i], want[i], 1e-6) << i;
  // DUMP prints the line instead.
  const std::string out = qor::test::captured([&] { EXPECT_EQ(qub_getkeyl(g.p(), 1, KEY_DUMP), 0); });
  EXPECT_NE(out.find("GPS NoS=9 DoP=1 Stage=3 MJS=2185747183.000000 Lat=-45.205760 Lon=12.050000 Alt=1234.560000\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(qor::test::captured([&] { qub_dump_gps(g.p(), 1); }), out);
}

// The module's words as they follow the virtual clock: in the updated state
// (2, past 520 ms) the words hold the current second and no second is added.
TEST(GpsReport, UpdatedStateTakesTheCurrentSecond) {
  Gps g;
  g.model->fixed = 2185747183.0 + 604800.0 * 3 + 77.75; // week 2051, 77.75 s in
  double rec[6] = {};
  EXPECT_EQ(g.dump(rec), 0) << g.out;
  EXPECT_DOUBLE_EQ(rec[0], 2185747183.0 + 604800.0 * 3 + 77.75);
}

// A GPS time 30 s ahead: chrony is given the next whole second's time of
// day, after the wait in virtual time.
TEST(GpsClock, ChronyGetsTheNextWholeSecond) {
  UtcZone utc;
  Gps g("GPS2CHRONY=0");
  g.model->offset_s = 30;
  EXPECT_EQ(g.dump(), 0) << g.out;
  // The host clock read 00:00:00.25 (+ a few microseconds of reads), GPS
  // 00:00:30.25: the next whole second is 00:00:31, 0.75 s - 1 ms away.
  const auto runs = g.c.sim.programs();
  ASSERT_EQ(runs.size(), 1u) << g.out;
  EXPECT_EQ(runs[0].argv, (std::vector<std::string>{"/usr/bin/chronyc", "settime", "00:00:31"}));
  EXPECT_GE(runs[0].wall, kWall2045 + 0.998);
  EXPECT_LT(runs[0].wall, kWall2045 + 1.0);
  double off = 0;
  int delay = 0, status = -9;
  ASSERT_EQ(std::sscanf(g.out.c_str(), "GPS to chrony at 00:00:31 off=%lf delay=%d status=%d\n", &off, &delay, &status),
            3)
      << g.out;
  EXPECT_NEAR(off, 30.0, 1e-3);
  EXPECT_NEAR(delay, 749000, 100); // 0.75 s to the whole second, less 1 ms
  EXPECT_EQ(status, 0);
  EXPECT_TRUE(g.c.sim.clock_settings().empty());
}

TEST(GpsClock, ChronyStatusAndFailures) {
  struct Case {
    Platform::ProgramAnswer answer;
    int status;
    const char* said;
  };
  const Case cases[] = {
      {Platform::ProgramAnswer::Status, 3, "status=3\n"},
      {Platform::ProgramAnswer::CannotStart, 0, "status=-1\n"},
      {Platform::ProgramAnswer::NeverEnds, 0, "status=-1\n"},
  };
  for (const Case& k : cases) {
    Gps g("GPS2CHRONY=0");
    g.c.sim.answer_programs(k.answer, k.status);
    const uint64_t t0 = g.c.sim.virtual_clock().time_us();
    EXPECT_EQ(g.dump(), 0);
    EXPECT_TRUE(g.said(k.said)) << g.out;
    const uint64_t spent = g.c.sim.virtual_clock().time_us() - t0;
    // A program that never ends is killed after 10 s.
    if (k.answer == Platform::ProgramAnswer::NeverEnds) EXPECT_GE(spent, 10000000u);
    else EXPECT_LT(spent, 1000000u);
  }
}

// GPS2SYS_WIN alone: the host clock is set to the GPS time when it is off
// by the tolerance or more.
TEST(GpsClock, SystemClockByTolerance) {
  {
    Gps g("GPS2SYS_WIN=100");
    g.model->offset_s = 30;
    EXPECT_EQ(g.dump(), 0);
    const auto set = g.c.sim.clock_settings();
    ASSERT_EQ(set.size(), 1u) << g.out;
    // The GPS time, 1950-epoch, less the seconds from 1950 to 1970.
    const double gps1950 = kWall2045 + kEpoch1950 + 30.25;
    EXPECT_NEAR(set[0], gps1950 - kEpoch1950, 1e-3);
    EXPECT_NEAR(g.wall(), kWall2045 + 30.25, 1e-3); // the virtual wall clock moved
    double off = 0;
    ASSERT_EQ(std::sscanf(g.out.c_str(), "GPS adjusting system clock by %lf sec. Tolr=100mS Stat=0\n", &off), 1)
        << g.out;
    EXPECT_NEAR(off, 30.0, 1e-3);
    EXPECT_TRUE(g.c.sim.programs().empty());
  }
  {
    Gps g("GPS2SYS_WIN=100");
    g.model->offset_s = 0.05; // 50 ms
    EXPECT_EQ(g.dump(), 0);
    EXPECT_TRUE(g.c.sim.clock_settings().empty()) << g.out;
    EXPECT_FALSE(g.said("adjusting")) << g.out;
  }
  {
    Gps g("GPS2SYS_WIN=100");
    g.model->offset_s = 30;
    g.c.sim.refuse_clock(true);
    std::string err;
    err = qor::test::captured([&] { g.dump(); }, qor::test::Stream::Err);
    EXPECT_NE(err.find("settimeofday: : Operation not permitted"), std::string::npos) << err;
    EXPECT_TRUE(g.said(" Tolr=100mS Stat=-1\n")) << g.out;
    EXPECT_NEAR(g.wall(), kWall2045 + 0.25, 0.1);
  }
}

// GPS2CHRONY alone (GPS2SYS_WIN -1) with the GPS time 60 s or more off:
// chrony is not asked; the host clock is stepped directly (|off| x 1000 is
// above the tolerance -1) with its message. Just under 60 s goes to chrony.
TEST(GpsClock, ChronyAloneFarOffStepsTheClock) {
  for (double ahead : {60.0, -90.0}) {
    Gps g("GPS2CHRONY=0");
    g.model->offset_s = ahead;
    EXPECT_EQ(g.dump(), 0) << g.out;
    EXPECT_TRUE(g.c.sim.programs().empty()) << g.out;
    const auto set = g.c.sim.clock_settings();
    ASSERT_EQ(set.size(), 1u) << ahead << g.out;
    EXPECT_NEAR(set[0], kWall2045 + 0.25 + ahead, 1e-3);
    double off = 0;
    ASSERT_EQ(std::sscanf(g.out.c_str(), "GPS adjusting system clock by %lf sec. Tolr=-1mS Stat=0\n", &off), 1)
        << g.out;
    EXPECT_NEAR(off, ahead, 1e-3);
  }
  Gps g("GPS2CHRONY=0");
  g.model->offset_s = 59.5;
  EXPECT_EQ(g.dump(), 0) << g.out;
  EXPECT_EQ(g.c.sim.programs().size(), 1u) << g.out;
  EXPECT_TRUE(g.c.sim.clock_settings().empty()) << g.out;
}

// A receiver without a fix: the refusal line, the clock untouched.
TEST(GpsClock, NoFixSetsNothing) {
  struct Case {
    const char* what;
    int sats, stage;
    double fixed; // 0: the clock's time + 30 s
    const char* line;
  };
  const Case cases[] = {
      {"no satellites", 0, 3, 0, "NoS=0 Stage=3"},
      {"stage 0", 9, 0, 0, "NoS=9 Stage=0"},
      {"time below 2e9", 9, 3, 1.9e9 + 0.25, "time=1900000000.250000"},
  };
  for (const Case& k : cases) {
    Gps g("GPS2SYS_WIN=0,GPS2CHRONY=0");
    g.model->offset_s = 30;
    g.model->sats = k.sats;
    g.model->stage = k.stage;
    if (k.fixed > 0) g.model->fixed = k.fixed;
    EXPECT_EQ(g.dump(), 0) << k.what;
    EXPECT_TRUE(g.said("GPS time not trusted: status=0 ")) << k.what << "\n" << g.out;
    EXPECT_TRUE(g.said(k.line)) << k.what << "\n" << g.out;
    EXPECT_TRUE(g.c.sim.clock_settings().empty()) << k.what;
    EXPECT_TRUE(g.c.sim.programs().empty()) << k.what;
  }
}

// A module that never goes idle: eight tries 1 ms apart, the message, -1,
// the record still filled from the last words read.
TEST(GpsReport, NeverIdleGivesUpAfterEightTries) {
  Gps g("GPS2SYS_WIN=0");
  g.model->never_idle = true;
  g.model->fixed = 2185747183.0 + 10.125;
  g.model->sats = 7;
  const uint64_t t0 = g.c.sim.virtual_clock().time_us();
  double rec[6] = {};
  EXPECT_EQ(g.dump(rec), -1);
  const uint64_t spent = g.c.sim.virtual_clock().time_us() - t0;
  EXPECT_GE(spent, 8000u);
  EXPECT_LT(spent, 8600u);
  EXPECT_TRUE(g.said("GPS device on port=1 not responding. Aborting operation.\n")) << g.out;
  EXPECT_TRUE(g.said("GPS time not trusted: status=-1 NoS=7")) << g.out;
  // Words of the second before (busy before 520 ms), no second added.
  EXPECT_DOUBLE_EQ(rec[0], 2185747183.0 + 9.125);
  EXPECT_EQ(rec[5], 7.0);
  EXPECT_TRUE(g.c.sim.clock_settings().empty());
}

// The printed report after eight tries without one: the message, -1, and
// no report line (its words were never accepted).
TEST(GpsReport, NeverIdlePrintsNoReport) {
  Gps g;
  g.model->never_idle = true;
  g.model->sats = 7;
  EXPECT_EQ(g.dump(), -1);
  EXPECT_EQ(g.out, "GPS device on port=1 not responding. Aborting operation.\n");
}

TEST(GpsReport, CommandWordAndStatusLog) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("qubgps" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string file = (dir / "gps.log").string();
  {
    Gps g("GPSCMD=0x55,GPSDFN=" + file);
    g.model->fixed = 2185747183.0;
    for (uint32_t i = 0; i < 10; ++i) g.model->words[0xFD000020u + 4 * i] = 0x100 + i;
    EXPECT_EQ(g.dump(), 0);
    EXPECT_EQ(g.dump(), 0);
    EXPECT_EQ(g.model->commands, (std::vector<uint32_t>{0x55, 0x55}));
  }
  std::ifstream f(file);
  const std::string logged{std::istreambuf_iterator<char>(f), {}};
  const std::string line =
      "GPS 0x00000100 0x00000101 0x00000102 0x00000103 0x00000104 0x00000105 0x00000106 "
      "0x00000107 0x00000108 0x00000109 \n";
  EXPECT_EQ(logged, line + line);
  {
    Gps g("GPSDFN=" + (dir / "none" / "gps.log").string());
    EXPECT_EQ(g.dump(), 0);
    EXPECT_TRUE(g.said("Problem opening GPSDFN=" + (dir / "none" / "gps.log").string() + "\n")) << g.out;
    EXPECT_TRUE(g.model->commands.empty());
  }
  std::filesystem::remove_all(dir);
}

// Verbose 1 and 2 dumps; the NMEA text is bounded to 1024 bytes.
TEST(GpsReport, VerboseDumps) {
  {
    Gps g;
    g.model->words[0xFD000020] = 0x05060000; // stage 5, count 6
    g.model->words[0xFD000028] = 0x28;
    g.model->words[0xFD00002C] = 0x2C;
    g.model->words[0xFD000038] = 0x38;
    qub_setup_gps(g.p(), 1);
    qub_setkeyl(g.p(), 0, KEY_VERBOSE, 1);
    g.dump();
    EXPECT_TRUE(
        g.said("Cfg    = 02041c00\nStage  = 00000005\nOffset = 00000028\nDiff   = 0000002c\nVCO    = 00000038\n"))
        << g.out;
  }
  struct Case {
    std::string text;
    uint32_t length;
    int shown;
  };
  const std::string long_text(1500, 'x');
  const Case cases[] = {
      {"$GPGGA,1,2*3F", 13, 13},
      {long_text, 0xFFFF, 1024}, // the length word is bounded
      {"$GP", 0, 0},
  };
  for (const Case& k : cases) {
    Gps g;
    g.model->nmea = k.text;
    g.model->nmea_length = k.length;
    g.model->words[0xFD000020] = 0x05060000;
    g.model->words[0xFD00006C] = 0x6C;
    qub_setkeyl(g.p(), 0, KEY_VERBOSE, 2);
    g.dump();
    const std::string shown = "GPS len=" + std::to_string(k.shown) + " nema=\n" + k.text.substr(0, size_t(k.shown)) +
                              "\nStage  = 00000005\nCount  = 00000006\nStatus = 00000000\n";
    EXPECT_TRUE(g.said(shown)) << k.shown << "\n" << g.out.substr(0, 200);
    EXPECT_TRUE(g.said("Week   = 00000000\nSoW    = 00000000\nSoG    = 0000006c\n")) << g.out.substr(0, 200);
  }
}

// The system register by revision, GPSMODE, GPSOPTS and GPSREG, written as
// a byte at 0 and a word at 0xFD000008; then the module's code is loaded.
TEST(GpsSetup, SystemRegister) {
  // The revision is the register's top byte.
  const std::pair<const char*, uint32_t> cases[] = {
      {"", 0x02041C00},                         // GPSMODE 1, no options
      {"GPSMODE=0", 0x02041C28},                // bit 3 and the default NPPS (bit 5)
      {"GPSOPTS=(APWR|MANUAL)", 0x02041C82},    // bit 1, and 0x80
      {"GPSOPTS=(AFVP|PTST|DPPS)", 0x02041C54}, // bits 2, 4, 6
      {"GPSMODE=0,GPSOPTS=(APWR)", 0x02041C0A}, // options given: no NPPS
      {"GPSREG=0x123", 0x02000123},
      {"", 0x01041C00},
  };
  for (const auto& [items, reg] : cases) {
    Gps g(items, int(reg >> 24));
    std::string out = qor::test::captured([&] { EXPECT_EQ(qub_setup_gps(g.p(), 1), 0); });
    ASSERT_FALSE(g.model->sysregs.empty()) << items;
    EXPECT_EQ(g.model->sysregs.back(), reg) << items;
    EXPECT_EQ(g.model->reg_byte, uint8_t(reg)) << items;
    EXPECT_EQ(g.loader.loads, (std::vector<Load>{{"qorgps", J | 1}})) << items;
    char line[80];
    std::snprintf(line, sizeof line, "GPS setup on port=1 sysreg=%08x rb=%08x\n", reg, reg);
    EXPECT_NE(out.find(line), std::string::npos) << out;
  }
  // Port 9, the controller's own GPS, takes site 1's revision.
  Gps g("", 2);
  std::string out = qor::test::captured([&] { qub_setup_gps(g.p(), 9); });
  EXPECT_NE(out.find("GPS setup on port=9 sysreg=02041c00"), std::string::npos) << out;
  EXPECT_EQ(g.loader.loads, (std::vector<Load>{{"qorgps", J | 9}}));
}

// The revision probe against the loads the loader got.
TEST(GpsRevision, ProbeLoadsOnlyWhatItNeeds) {
  struct Case {
    const char* what;
    int rev;
    bool running;
    int want;
    std::vector<Load> loads;
  };
  const Case cases[] = {
      {"running revision 2", 2, true, 2, {}},
      {"revision 2 not loaded", 2, false, 2, {{"qorgpsx_d", F | 1}}},
      {"revision 1", 1, false, 1, {{"qorgpsx_d", F | 1}, {"qorgps_d", F | 1}}},
      {"revision 1 running", 1, true, 1, {}},
  };
  for (const Case& k : cases) {
    Gps g("", k.rev, k.running);
    qub_setkeyl(g.p(), 0, KEY_VERBOSE, 2);
    int rev = 0;
    const std::string out = qor::test::captured([&] { rev = qub_getGPSrev(g.p(), 1); });
    EXPECT_EQ(rev, k.want) << k.what;
    EXPECT_EQ(g.loader.loads, k.loads) << k.what;
    EXPECT_EQ(out.find("Unknown GPS scrape"), std::string::npos) << k.what;
  }
  // A module that answers no rate after both images: assumed revision 1,
  // said under verbose bit 1 (QUBV_DETAIL) only.
  for (int verbose : {2, 1}) {
    Gps g("", 2, false);
    g.loader.on_load = nullptr; // the FPGA takes no image
    qub_setkeyl(g.p(), 0, KEY_VERBOSE, uint8_t(verbose));
    int rev = 0;
    const std::string out = qor::test::captured([&] { rev = qub_getGPSrev(g.p(), 1); });
    EXPECT_EQ(rev, 1);
    EXPECT_EQ(out.find("Unknown GPS scrape uid=00000000 rev=2 rate=0 - assume rev=1\n") != std::string::npos,
              verbose == 2)
        << out;
  }
}

// A series-5 boot with a revision-2 GPS module running its image: the probe
// loads nothing, the module's image is loaded (its CRC differs), then the
// set-up writes the system register and loads the module's code.
TEST(GpsBoot, SeriesFiveResetSetsTheModuleUp) {
  boottest::BootCard b(with_gps(CardDesc::of_type(6, 2), 2, true), "IOM1=GPS2,IOM2=NONE");
  b.write_controller();
  auto model = b.card.card->modules_ptr()->gps[0];
  ASSERT_TRUE(model);
  iomtest::RecordingLoader loader;
  loader.on_load = [model](const Load& l) {
    if ((l.flags & 0xFF000000) == F) model->load(l.name);
  };
  std::string out;
  EXPECT_EQ(b.reset(0, &out), 1) << out;
  EXPECT_EQ(loader.loads, (std::vector<Load>{{"qorgpsx_d", F | 1}, {"qorgps", J | 1}})) << out;
  EXPECT_EQ(model->sysregs, std::vector<uint32_t>{0x02041C00}) << out;
  EXPECT_NE(out.find("GPS setup on port=1 sysreg=02041c00 rb=02041c00\n"), std::string::npos) << out;
  EXPECT_EQ(b.card.h.mrev[0], 2);
}

} // namespace
