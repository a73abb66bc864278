// Temperatures of the card, its modules and its processor modules (SYSMON
// and TEMP): one reading per sensor kind, one scale, one plausibility rule.
#include <cstdio>

#include "bus/i2c.h"
#include "bus/ioc.h"
#include "bus/qub9.h"
#include "card/keys/keycall.h"
#include "hw/commands.h"
#include "hw/iocport.h"
#include "hw/keys_hw.h"
#include "iom/driver.h"
#include "iom/iom.h"

namespace qor::card::keys {
namespace {

using namespace qor::hw;

// Marks a missing reading and is compared exactly, so code that fills Reading::t must leave this
// value in place on failure.
constexpr double kNone = -1.0;

// The defaults together mean that no sensor answered. regs is filled from index 0 without gaps and
// nregs counts the filled entries, but they count as a reading only once sysmon is set.
struct Reading {
  bool sysmon = false; // read through the FPGA system monitor
  double t = kNone;
  uint32_t raw = 0xFFFFFFFFu;
  int32_t regs[4] = {0, 0, 0, 0};
  int nregs = 0;
};

// Raw word of a JTAG temperature sensor: -1 is no reading.
double decodeSensor(uint32_t raw) {
  if (raw == 0xFFFFFFFFu) return kNone;
  // The middle 16 bits of the reversed word are in steps of 1/128 degree: 3200 gives 25.0.
  return double((bitrev4(raw) >> 8) & 0xFFFF) / 128.0;
}

// The FPGA system monitor of the card (port 0) or of a processor module.
void systemMonitor(KeyCall& c, int port, Reading& r) {
  QUBSTRUCT* p = c.p;
  // The size of the key limits how many registers are read, and the loop stops at four, the length
  // of regs.
  const int n = qub_getkeysize(p, c.key);
  bool viaCmd = false;
  if (p->fgen == 8) {
    // The command route is used only when the probe's answer carries the expected maker code and
    // range; otherwise the registers are read through JTAG.
    uint32_t maker = uint32_t(qub_acmd(p, kCmdIocClock, int32_t(kSysmonBase), 0, 8));
    uint32_t low = maker & 0xFFFF;
    viaCmd = maker != ACMD_TIMEOUT && (maker >> 20) == kSysmonMaker && low >= 0x8001 && low <= 0xBFFF;
  }
  for (int u = 0; u < n && u < 4; ++u) {
    uint32_t w;
    if (viaCmd) {
      // The maker code was the probe's; the registers are the low halves.
      w = uint32_t(qub_acmd(p, kCmdIocClock, int32_t(uint32_t(u) | kSysmonBase), 0, 8));
      // A failure part way leaves sysmon false, so registers already read are not reported.
      if (w == ACMD_TIMEOUT) return;
      w &= 0xFFFF;
    } else {
      // The register number sits above bit 16, so register 2 is sent as 0x4020000. The command is
      // shifted in first, then -32 reads the answer.
      int32_t cmd = int32_t(uint32_t(u) * 0x10000u + 0x4000000u);
      int32_t got = 0;
      if (qub_jtag(p, port, kIrSysmon, &cmd, 32, 0) < 0 || qub_jtag(p, port, kIrSysmon, &got, -32, 0) < 0) return;
      if (uint32_t(got) == 0xFFFFFFFFu || uint32_t(got) == ACMD_TIMEOUT) return;
      w = uint32_t(got) & 0xFFFF;
    }
    r.regs[u] = int32_t(w);
    r.nregs = u + 1;
  }
  if (r.nregs == 0) return;
  r.sysmon = true;
  // The offset depends on the FPGA generation. With fgen 8 a raw 40950 becomes 39000, which scales
  // to about 26.8 degrees.
  int32_t d = r.regs[0] - (p->fgen == 7 ? 650 : p->fgen == 8 ? 1950 : 0);
  r.t = d * 504.0 / 65536.0 - 273.15;
  r.raw = uint32_t(r.regs[0]);
}

// Picks one sensor by node number: 0 is the card, 1 and 2 the module sites, 11 to 14 the processor
// modules. The special card types are tested before the general case for node 0. A route that
// fails leaves r at its defaults.
void read(KeyCall& c, int n, Reading& r) {
  QUBSTRUCT* p = c.p;
  const bool fam = p->fgen >= 7 && p->fgen <= 9;
  if (n == 0 && p->type == 9) {
    // A mailbox that gives no response words has no reading; its -1 is
    // not a temperature of -1/256 degrees.
    uint32_t keep[kMbxKeep] = {};
    uint32_t last = 0;
    if (bus::mailbox(p, 10, kMbxTemperature, keep, &last) <= 0) return;
    r.raw = last;
    r.t = int32_t(last) / 256.0;
    return;
  }
  if (n == 0 && p->type == 6 && !fam) {
    int32_t w = 0;
    if (qub_jtag(p, kSensorPort, kIrTempSensor, &w, -32, 0) < 0) w = -1;
    r.raw = uint32_t(w);
    r.t = decodeSensor(r.raw);
    return;
  }
  if (n == 1 || n == 2) {
    const int i = n - 1;
    const iom::Driver* d = iom::site_driver(p, n);
    // The empty body is deliberate: a driver that delivers has filled r already. The key-based
    // fallback exists only for site 1.
    if (d != nullptr && d->temperature != nullptr && d->temperature(p, n, &r.raw, &r.t)) {
    } else if (n == 1 && hw::module_temp_by_key(p->mtype[i], p->mrev[i])) {
      int32_t v = qub_getkey_module(p, 1, 3);
      r.raw = uint32_t(v);
      r.t = v;
    }
    return;
  }
  if (n == 4) {
    if (p->fgen == 7) {
      uint8_t b[2] = {0, 0};
      ampc_read(p, 0x4900000, b, 2);
      // The two bytes form a fixed-point number with the whole degrees on top: 45 and 128 give
      // 45.5.
      uint32_t v = uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16;
      r.raw = v;
      r.t = v / 16777216.0;
    } else if (p->fgen == 8) {
      int32_t v = ioc_rd(p, 0x300) - 17;
      r.raw = uint32_t(v);
      r.t = v;
    }
    return;
  }
  if (n >= 11) {
    const int site = n - 10;
    if (site > 4) return; // no such processor-module site
    const int pt = p->pmtype[site - 1];
    if (pt == 4) {
      uint32_t j = getJTAGsel(p, n);
      qub_acmd(p, kCmdNodeWrite, int32_t(j | 0xA500u), 0x1F, 1);
      r.raw = uint32_t(qub_acmd(p, kCmdJtag, 0, 0, int32_t(j | 0xF0Fu)));
      r.t = decodeSensor(r.raw);
      return;
    }
    if (pt < 3) return;
    if (p->revision == 10) {
      // Integer arithmetic in whole degrees: a count of 110 gives 297 - 265 = 32.
      int v = ioc_rd(p, 0x500) * 2772 / 1024 - 265;
      r.raw = uint32_t(v);
      r.t = v;
      return;
    }
    systemMonitor(c, n, r);
    return;
  }
  if (n != 0) return;
  if (p->revision == 10) {
    int v = ioc_rd(p, 0x500) * 2772 / 1024 - 265;
    r.raw = uint32_t(v);
    r.t = v;
    return;
  }
  if (fam && p->revision <= 4) systemMonitor(c, 0, r);
}

} // namespace

int getTemperature(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  const int n = c.dmac < 0 ? -c.dmac : c.dmac;
  Reading r;
  read(c, n, r);
  if (c.key == KEY_TEMP) {
    double t = r.t;
    if (t != kNone) {
      // Values from -20 up to 0 are shown as 0, and those outside -20 to 110 become -3. A missing
      // reading stays -1, so the two remain distinct.
      if (t < -20.0 || t >= 110.0) t = -3.0;
      else if (t < 0.0) t = 0.0;
    }
    c.putd(t);
    return 1;
  }
  if (r.sysmon) {
    c.put(r.regs, r.nregs * 4);
    std::printf("Node %d SYSMON  ", n);
    std::printf(" Temp = %.2lf  ", r.t);
    // The same scale without the generation's offset, for comparison with Temp.
    if (p->verbose == 2) std::printf(" DieTemp = %.2lf  ", r.regs[0] * 504.0 / 65536.0 - 273.15);
    std::printf(" Vint = %.2lf  ", r.regs[1] * 3.0 / 65536.0);
    std::printf(" Vaux = %.2lf\n", r.regs[2] * 3.0 / 65536.0);
    return 1;
  }
  // Without a reading nothing is put in the caller's data, though the key still returns 1.
  if (r.t == kNone && r.raw == 0xFFFFFFFFu) return 1;
  c.putl(int32_t(r.raw));
  if (n == 4 && p->fgen == 7) std::printf("Node %d SYSMON   Temp = %.2lf\n", n, r.t);
  else std::printf("Node %d SYSMON   Temp = %.2lf   Hex=%08x\n", n, r.t, r.raw);
  return 1;
}

} // namespace qor::card::keys
