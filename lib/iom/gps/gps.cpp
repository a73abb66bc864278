// The GPS module: its set-up, its revision probe, and its report of time,
// position and status, from which the host clock may be set (directly, or
// through the chrony daemon's client run without a shell).
#include "iom/gps/gps.h"

#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "bus/pmbus.h"
#include "iom/upcalls.h"
#include "os/backend.h"
#include "os/clock.h"

namespace {

// Module memory of the GPS module's window.
constexpr int32_t kSysRegByte = 0;                    // the register's low byte, as the loader sees it
constexpr uint32_t kSysReg = 0xFD000008u;             // configuration (system register)
constexpr uint32_t kCommand = 0xFD00000Cu;            // GPSCMD
constexpr uint32_t kStatusWords = 0xFD000020u;        // stage and count, then Status .. dFVCO
constexpr int kStatusCount = 10;                      // 0xFD000020 .. 0xFD000044
constexpr uint32_t kRawWords = 0xFD000050u;           // raw Lat, Lon, Alt, DoP, NoS, Week, SoW, SoG
constexpr uint32_t kUpdate = 0xFD000100u;             // update state (one byte)
constexpr uint32_t kWeekWord = 0xFD000104u;           // week, dilution, stage, satellites
constexpr uint32_t kTowWord = 0xFD000108u;            // time of week in ms
constexpr uint32_t kAltWord = 0xFD00010Cu;            // altitude in 0.01 m
constexpr uint32_t kLatWord = 0xFD000110u;            // latitude, ddmm.mmmm x 10^4
constexpr uint32_t kLonWord = 0xFD000114u;            // longitude
constexpr uint32_t kNmeaLength = 0xFD000118u;         // NMEA text length (16 bits)
constexpr int32_t kTickWord = 0x1000;                 // read before the milliseconds (its value unused)
constexpr int32_t kMillis = 0x1004;                   // milliseconds, three BCD digits in bits 20-31
constexpr int32_t kNmeaText = 0x2000;                 // NMEA text
constexpr int32_t kRevision = 0x4000, kRate = 0x4004; // the revision probe's words
constexpr int kNmeaMax = 1024;                        // the NMEA text read at most

constexpr uint32_t kDefaultBase = 0x41C00u;
constexpr uint32_t kManual = 0x80u;
constexpr uint32_t kGpsUserCode = 0x5A71Du;
constexpr int kUserCodeInstr = 0x3FC8;
constexpr int kRateLow = 31, kRateHigh = 59;
constexpr int kCodeLoad = 0xC000000; // load kind of the module's soft-processor code

constexpr int kTries = 8;
constexpr uint64_t kTryPauseUs = 1000;
constexpr double kWeek2048 = 2185747182.0; // 1950-epoch second of GPS week 2048, leap seconds removed
constexpr double kSecondsPerWeek = 604800.0;
constexpr double kEpoch1950To1970 = 631152000.0;
constexpr double kTrustedTime = 2e9; // earlier times are a receiver without a fix
constexpr double kChronyWindow = 60.0;
constexpr uint64_t kChronyBoundUs = 10000000; // the chrony client is killed after 10 s
const char* const kChronyc = "/usr/bin/chronyc";

// GPSOPTS, bits 0-5.
constexpr int kOptNpps = 1, kOptApwr = 2, kOptAfvp = 4, kOptPtst = 8, kOptDpps = 16, kOptManual = 32;

const char* cfg(const QUBSTRUCT* p) { return p->config ? p->config : ""; }

uint32_t rd(QUBSTRUCT* p, int port, uint32_t address, int bytes = 4) {
  return uint32_t(qub_jpmemrd(p, port, int32_t(address), bytes));
}

bool rate_ok(int rate) { return rate >= kRateLow && rate <= kRateHigh; }

// The module revision of a port's site (port 9, the controller's own GPS,
// takes site 1's).
int site_revision(const QUBSTRUCT* p, int port) {
  const int site = port == 2 ? 2 : 1;
  return p->mrev[site - 1];
}

// Milliseconds of the BCD digits in bits 20-31 (hundreds in 28-31).
int bcd_millis(uint32_t w) { return int((w >> 28) & 0xF) * 100 + int((w >> 24) & 0xF) * 10 + int((w >> 20) & 0xF); }

// What one look at the module gives.
struct Reading {
  bool silent = false; // no card answered the first read (the no-answer word)
  int e = 0, f = 0;
  uint32_t week_word = 0, tow = 0;
  int32_t alt = 0, lat = 0, lon = 0;
  int millis = 0;
  double t = 0; // time of week in seconds
  int week() const { return int(week_word >> 16); }
  int dop() const { return int((week_word >> 12) & 0xF); }
  int stage() const { return int((week_word >> 8) & 0xF); }
  int sats() const { return int(week_word & 0xFF); }
  double time() const { return (week() - 2048) * kSecondsPerWeek + t + kWeek2048; }
};

Reading look(QUBSTRUCT* p, int port) {
  Reading r;
  const uint32_t update = rd(p, port, kUpdate, 1);
  // A byte read gives at most 0xFF: the no-answer word is no module's.
  r.silent = update == ACMD_TIMEOUT;
  if (r.silent) return r;
  r.e = int(update & 0xFF);
  r.week_word = rd(p, port, kWeekWord);
  r.tow = rd(p, port, kTowWord);
  r.alt = int32_t(rd(p, port, kAltWord));
  r.lat = int32_t(rd(p, port, kLatWord));
  r.lon = int32_t(rd(p, port, kLonWord));
  r.f = int(rd(p, port, kUpdate, 1) & 0xFF);
  (void)rd(p, port, uint32_t(kTickWord));
  r.millis = bcd_millis(rd(p, port, uint32_t(kMillis)));
  r.t = double(r.tow) / 1000.0 + double(r.millis) / 1000.0;
  return r;
}

// Accepted: the words were not being updated and the milliseconds say which
// second they hold.
bool accept(Reading& r) {
  if (r.e == 0 && r.f == 0 && r.millis < 500) {
    r.t += 1;
    return true;
  }
  return r.e == 2 && r.f != 1 && r.millis > 300;
}

void refuse(int status, const Reading& r, double time) {
  std::printf("GPS time not trusted: status=%d NoS=%d Stage=%d time=%f - system clock not set\n", status, r.sats(),
              r.stage(), time);
}

// The chrony client's time argument: the local time of day of the 1950-epoch
// second s.
std::string time_of_day(long s) {
  const time_t unix_s = time_t(s - long(kEpoch1950To1970));
  std::tm tm{};
  localtime_r(&unix_s, &tm);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d", tm.tm_hour % 100, tm.tm_min % 100, tm.tm_sec % 100);
  return text;
}

// Sets the host clock from the GPS time, as GPS2CHRONY and GPS2SYS_WIN ask.
void set_clock(QUBSTRUCT* p, double time, int chrony, int window) {
  const double off = time - qub_time();
  if (chrony >= 0 && std::fabs(off) < kChronyWindow) {
    const long s = long(time + 0.99);
    const int delay = int((double(s) - time) * 1e6 - 1000);
    if (delay > 0) qor::os::clock().sleep_us(uint64_t(delay));
    const std::string at = time_of_day(s);
    const int status = qor::os::backend(p).run_program({kChronyc, "settime", at}, kChronyBoundUs);
    std::printf("GPS to chrony at %s off=%f delay=%d status=%d\n", at.c_str(), off, delay, status);
    return;
  }
  // Otherwise the clock is stepped when it is off by the tolerance or more;
  // without a tolerance (-1: GPS2CHRONY alone, the time 60 s or more off)
  // it always is.
  if (std::fabs(off) * 1000 < double(window)) return;
  const int status = qor::os::backend(p).set_system_clock(time - kEpoch1950To1970);
  if (status != 0) std::perror("settimeofday: ");
  std::printf("GPS adjusting system clock by %f sec. Tolr=%dmS Stat=%d\n", off, window, status);
}

void log_status(QUBSTRUCT* p, const char* path, const uint32_t (&w)[kStatusCount]) {
  std::FILE* f = qor::os::backend(p).open_file(path, "a");
  if (!f) {
    std::printf("Problem opening GPSDFN=%s\n", path);
    return;
  }
  std::fprintf(f, "GPS ");
  for (uint32_t v : w) std::fprintf(f, "0x%08x ", unsigned(v));
  std::fprintf(f, "\n");
  std::fclose(f);
}

void print_nmea(QUBSTRUCT* p, int port) {
  int len = int(rd(p, port, kNmeaLength) & 0xFFFF);
  if (len > kNmeaMax) len = kNmeaMax;
  char text[kNmeaMax + 1] = {};
  for (int i = 0; i < len; i += 4) {
    const uint32_t w = rd(p, port, uint32_t(kNmeaText + i));
    for (int k = 0; k < 4 && i + k < len; ++k) text[i + k] = char((w >> (8 * k)) & 0xFF);
  }
  text[len] = 0;
  std::printf("GPS len=%d nema=\n%s\n", len, text);
}

} // namespace

extern "C" {

double dmi2deg(int32_t v) {
  const int64_t m = std::llabs(int64_t(v));
  const double deg = double(m / 1000000) + double(m % 1000000) / 600000.0;
  return v < 0 ? -deg : deg;
}

int qub_setup_gps(QUBSTRUCT* p, int port) {
  if (!p) return -1;
  const int mode = findintflagdef("GPSMODE", cfg(p), 1);
  const int opts = findmaskflagdef("GPSOPTS", cfg(p), "NPPS,APWR,AFVP,PTST,DPPS,MANUAL", mode == 0 ? kOptNpps : 0);
  uint32_t reg = kDefaultBase;
  if (mode == 0) reg |= 1u << 3;
  if (opts > 0) {
    if (opts & kOptApwr) reg |= 1u << 1;
    if (opts & kOptAfvp) reg |= 1u << 2;
    if (opts & kOptPtst) reg |= 1u << 4;
    if (opts & kOptNpps) reg |= 1u << 5;
    if (opts & kOptDpps) reg |= 1u << 6;
    if (opts & kOptManual) reg |= kManual;
  }
  if (findflagp("GPSREG", cfg(p)) >= 0) reg = uint32_t(findintflag("GPSREG", cfg(p)));
  reg |= uint32_t(uint8_t(site_revision(p, port))) << 24;
  qub_jpmemwr(p, port, kSysRegByte, int32_t(reg), 1);
  qub_jpmemwr(p, port, int32_t(kSysReg), int32_t(reg), 4);
  qor::iom::up::files.load(p, "qorgps", port | kCodeLoad);
  std::printf("GPS setup on port=%d sysreg=%08x rb=%08x\n", port, unsigned(reg), unsigned(rd(p, port, kSysReg)));
  return 0;
}

int qub_getGPSrev(QUBSTRUCT* p, int port) {
  if (!p) return -1;
  uint32_t user = 0;
  qub_jtag(p, port, kUserCodeInstr, reinterpret_cast<int32_t*>(&user), -32, 0);
  // No card answered the user-code read: there is no module to probe.
  if (user == ACMD_TIMEOUT) return -1;
  int rate = int(rd(p, port, uint32_t(kRate)));
  if (user == kGpsUserCode && rate_ok(rate)) return int(rd(p, port, uint32_t(kRevision)));
  qor::iom::up::files.load(p, "qorgpsx_d", int(uint32_t(LOAD_IOMFPGA) | uint32_t(port)));
  rate = int(rd(p, port, uint32_t(kRate)));
  if (rate_ok(rate)) return 2;
  qor::iom::up::files.load(p, "qorgps_d", int(uint32_t(LOAD_IOMFPGA) | uint32_t(port)));
  rate = int(rd(p, port, uint32_t(kRate)));
  if ((p->verbose & QUBV_DETAIL) && !rate_ok(rate))
    std::printf("Unknown GPS scrape uid=%08x rev=%d rate=%d - assume rev=1\n", unsigned(user),
                int(rd(p, port, uint32_t(kRevision))), rate);
  return 1;
}

int dump_gps(QUBSTRUCT* p, int port, int, double* values) {
  if (!p) return -1;
  const int cmd = findintflagdef("GPSCMD", cfg(p), 0);
  if (cmd != 0) qub_jpmemwr(p, port, int32_t(kCommand), cmd, 4);
  char dfn[QUB_FLAGVAL] = {};
  const bool log = findstrflag("GPSDFN", cfg(p), dfn, 0) > 0;
  const int window = findintflagdef("GPS2SYS_WIN", cfg(p), -1);
  const int chrony = findintflagdef("GPS2CHRONY", cfg(p), -1);
  const bool set_asked = window >= 0 || chrony >= 0;

  Reading r;
  bool ok = false;
  for (int i = 0; i < kTries && !ok; ++i) {
    r = look(p, port);
    if (r.silent) break; // nothing answers: no look will do better
    ok = accept(r);
    if (!ok) qor::os::clock().sleep_us(kTryPauseUs);
  }
  const double time = r.time();
  const bool trusted = r.sats() != 0 && r.stage() != 0 && time >= kTrustedTime;
  int status = 0;
  if (!ok) {
    std::printf("GPS device on port=%d not responding. Aborting operation.\n", port);
    status = -1;
    if (set_asked) refuse(status, r, time);
  } else if (set_asked) {
    if (!trusted) refuse(status, r, time);
    else set_clock(p, time, chrony, window);
  }

  if (values) {
    values[0] = time;
    values[1] = dmi2deg(r.lat);
    values[2] = dmi2deg(r.lon);
    values[3] = double(r.alt) * 0.01;
    values[4] = r.stage();
    values[5] = r.sats();
  } else if (ok) {
    // Only a report the module gave is printed: after eight tries without
    // one, the words hold no status (from a module or card that does not
    // answer, its no-answer word).
    std::printf("GPS NoS=%d DoP=%d Stage=%d MJS=%f Lat=%f Lon=%f Alt=%f\n", r.sats(), r.dop(), r.stage(), time,
                dmi2deg(r.lat), dmi2deg(r.lon), double(r.alt) * 0.01);
  }

  if (log || p->verbose == 1 || p->verbose == 2) {
    uint32_t w[kStatusCount];
    for (int i = 0; i < kStatusCount; ++i) w[i] = rd(p, port, kStatusWords + 4u * uint32_t(i));
    if (log) log_status(p, dfn, w);
    const uint32_t stage = w[0] >> 24, count = (w[0] >> 16) & 0xFF;
    if (p->verbose == 1) {
      std::printf("Cfg    = %08x\n", unsigned(rd(p, port, kSysReg)));
      std::printf("Stage  = %08x\n", unsigned(stage));
      std::printf("Offset = %08x\n", unsigned(w[2]));
      std::printf("Diff   = %08x\n", unsigned(w[3]));
      std::printf("VCO    = %08x\n", unsigned(w[6]));
    } else if (p->verbose == 2) {
      print_nmea(p, port);
      static const char* const kNames[] = {"Status", "Offset", "Diff  ", "AccOff", "AccDif",
                                           "VCO   ", "Calib ", "dPVCO ", "dFVCO "};
      std::printf("Stage  = %08x\n", unsigned(stage));
      std::printf("Count  = %08x\n", unsigned(count));
      for (int i = 0; i < 9; ++i) std::printf("%s = %08x\n", kNames[i], unsigned(w[i + 1]));
      static const char* const kRaw[] = {"Lat   ", "Lon   ", "Alt   ", "DoP   ",
                                         "NoS   ", "Week  ", "SoW   ", "SoG   "};
      for (int i = 0; i < 8; ++i)
        std::printf("%s = %08x\n", kRaw[i], unsigned(rd(p, port, kRawWords + 4u * uint32_t(i))));
    }
  }
  return status;
}

int qub_dump_gps(QUBSTRUCT* p, int port) { return dump_gps(p, port, 0, nullptr); }

} // extern "C"
