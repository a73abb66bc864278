// Receive eye of the serial transceivers of the card's FPGA or of a
// processor module's FPGA (EYESCAN), or a raw read of transceiver words,
// through the transceiver's dynamic reconfiguration port.
#include <cstdio>
#include <vector>

#include "bus/drp.h"
#include "card/keys/keycall.h"
#include "hw/keys_hw.h"
#include "os/clock.h"

namespace qor::card::keys {
namespace {

// One scan: the transceiver's port, the caller's words and the scan's
// shape, shared by its steps.
struct Eye {
  QUBSTRUCT* p = nullptr;
  const char* cfg = "";
  int dmac = 0, pp = 0;
  bool ext = false; // the extended qualifier masks (K8 processor modules)
  uint32_t sel = 0;
  bool f8 = false;
  const hw::EyeRegs* R = nullptr;
  uint16_t* out = nullptr;
  int words = 0;
  int lanes = 0, lane0 = 0, grid = 0, drpx = 1;
  int w = 0;     // words per lane
  int span = 0;  // horizontal range of the scan
  int base = 0;  // first transceiver register of the scan
  int prescale = 0;
  std::vector<int> errs;

  int lane(int l, int reg) const { return int((reg | (l << 10)) ^ (drpx ? 0x2000 : 0)); }
  void put5(int l, int reg, int a, int b, int c5, int d, int e) const {
    qub_drpa(p, sel, lane(l, base + reg));
    for (int v : {a, b, c5, d, e}) qub_drpw(p, sel, v);
  }
  void wr(int l, int reg, int v) const {
    qub_drpa(p, sel, lane(l, base + reg));
    qub_drpw(p, sel, v);
  }
  int rd(int l, int reg) const { return qub_drpar(p, sel, lane(l, base + reg), 0); }
  // The scan's first register where no DRPA setting names it.
  int defaultBase() const { return findintflagdef("DRPA", cfg, dmac >= 10 ? 0xA000 : dmac >= 1 ? 0xE000 : 0x2000); }
};

// The transceiver's port: the card's FPGA, or a K7/K8 processor module's.
// 1 or -1 (after its message) where the scan does not go on, else 0.
int selectPort(Eye& e) {
  if (e.pp == 0) {
    e.sel = getJTAGsel(e.p, 0);
    return 0;
  }
  const int site = e.pp < 0 ? -e.pp : e.pp;
  const int pt = site <= 4 ? e.p->pmtype[site - 1] : 0;
  if (pt < 8) {
    std::printf("EYEScan port=%d only supported on K7/K8 devices\n", e.pp + 10);
    return 1;
  }
  e.ext = pt == 9;
  e.sel = getJTAGsel(e.p, e.pp + 10);
  return 0;
}

// No lanes: the caller's words read raw from the DRPA register on.
void readRaw(Eye& e) {
  qub_drpa(e.p, e.sel, findintflagdef("DRPA", e.cfg, 0));
  for (int i = 0; i < e.words; ++i) e.out[i] = uint16_t(qub_drpr(e.p, e.sel));
  if (e.f8 && e.drpx == 0) {
    qub_drpa(e.p, e.sel, 2);
    qub_drpw(e.p, e.sel, 1);
    qub_drpa(e.p, e.sel, 2);
    qub_drpw(e.p, e.sel, 0);
  }
}

// The grid that fits the words of a lane, the link generation's span, the
// scan's registers and prescale.
void planScan(Eye& e) {
  // Words per lane, and the largest grid whose square fits in them.
  e.w = e.words / e.lanes;
  if (e.grid < 0) e.grid = 0;
  while (e.grid > 0 && e.grid * e.grid > e.w) --e.grid;
  while ((e.grid + 1) * (e.grid + 1) <= e.w) ++e.grid;
  int mode = 2;
  if (e.dmac < 10) {
    const int st = qub_drpar(e.p, e.sel, 0, 0);
    if (e.dmac < 1) {
      mode = (st >> 4) & 3;
      if (mode == 0) mode = 1;
    }
  }
  mode = findintflagdef("GEN", e.cfg, mode);
  e.span = mode == 3 ? 0x20 : mode == 2 ? 0x40 : 0x80;
  if (e.f8) e.span *= 2;
  e.base = e.defaultBase();
  e.prescale = findintflagdef("EYESCALE", e.cfg, 0);
}

// Every lane's masks and qualifiers cleared, the scan control set, and the
// caller's words of the lanes zeroed.
void setMasks(Eye& e) {
  const hw::EyeRegs& R = *e.R;
  for (int l = e.lane0; l < e.lane0 + e.lanes; ++l) {
    e.put5(l, R.sdmask, 0, 0, 0xFF00, 0xFFFF, 0xFFFF);
    e.put5(l, R.qmask, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
    e.put5(l, R.qual, 0, 0, 0, 0, 0);
    if (e.ext) {
      e.put5(l, R.extmask, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
      e.put5(l, R.extqual, 0, 0, 0, 0, 0);
    }
    e.wr(l, R.control, e.f8 ? 0x300 : 0xE300);
  }
  for (int i = 0; i < e.lanes * e.w && i < e.words; ++i) e.out[i] = 0;
  if (e.p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "EyeScan Start:  port=%d lane0=%d lanes=%d grid=%d addr=%x scale=%d stat=%x sel=%08x\n", e.pp,
                 e.lane0, e.lanes, e.grid, e.base, e.prescale, 0, e.sel);
}

// Only family 8 conditions each lane before the scan: restarted until a
// centre read counts no errors (at most 32 times).
void conditionLanes(Eye& e) {
  const hw::EyeRegs& R = *e.R;
  for (int l = e.lane0; e.f8 && l < e.lane0 + e.lanes; ++l) {
    if (e.drpx == 0) e.wr(l, 2, 1);
    int k = 0, err;
    do {
      if (k > 0) {
        e.wr(l, R.control, 0);
        e.wr(l, R.control, 0x300);
      }
      e.wr(l, R.vert, 0);
      e.wr(l, R.horz, 0);
      e.wr(l, R.control, e.prescale | 0x700);
      clock().sleep_us(10000);
      e.rd(l, R.status);
      err = e.rd(l, R.errors);
    } while (err >= 1 && ++k < 32);
    if (k > 0 && (e.p->verbose & QUBV_PROGRESS))
      std::fprintf(stderr, "EyeScan Reboot: lane=%d loop=%d k=%x err=%x addr=%x\n", l, k, k, err, e.base);
    if (e.drpx == 0) e.wr(l, 2, 0);
  }
}

// One point of the grid on every lane: the horizontal offset set, the
// count awaited and added to the lane's word of the point.
void scanPoint(Eye& e, int row, int col) {
  const hw::EyeRegs& R = *e.R;
  const int h = -e.span / 2 + (col + 1) * (e.span / (e.grid + 1)); // whole steps
  for (int l = e.lane0; l < e.lane0 + e.lanes; ++l) {
    e.wr(l, R.horz, e.f8 ? ((h & 0xFFF) << 4) : (h & 0xFFF));
    e.wr(l, R.control, e.f8 ? (e.prescale | 0x700) : 0xE301);
  }
  for (int l = 0; l < e.lanes; ++l) {
    if (e.errs[size_t(l)] > 100) continue;
    bool done = false;
    for (int t = 0; t < 8 && !done; ++t) {
      done = (e.rd(e.lane0 + l, R.status) & 7) == 5;
      if (!done) clock().sleep_us(100);
    }
    if (!done) ++e.errs[size_t(l)];
    const int at = l * e.w + row * e.grid + col;
    if (at < e.words) e.out[at] = uint16_t(e.out[at] + (e.rd(e.lane0 + l, R.errors) >> 2));
  }
  for (int l = e.lane0; l < e.lane0 + e.lanes; ++l) e.wr(l, R.control, e.f8 ? 0x300 : 0xE300);
}

// The grid row by row, each row with both signs of the vertical offset.
void scanGrid(Eye& e) {
  if (e.grid < 1) return;
  const int step = 0x100 / (e.grid + 1);
  int v = step - 0x80;
  for (int row = 0; row < e.grid; ++row, v += step) {
    const int vv = v >= 0 ? v : (v ^ 0x7F);
    for (int u : {0, 0x100}) {
      for (int l = e.lane0; l < e.lane0 + e.lanes; ++l)
        e.wr(l, e.R->vert, e.f8 ? (((vv * 4) & 0x5FC) | u * 2) : ((e.prescale << 11) | u | (vv & 0xFF)));
      for (int col = 0; col < e.grid; ++col) scanPoint(e, row, col);
    }
  }
}

// Every lane's scan control back to rest, and the port released.
void finish(Eye& e, double t0) {
  const int base = findintflagdef("DRPA", e.cfg, 0);
  const int reg = e.lanes == 0 ? base + e.R->control : -1;
  for (int l = e.lane0; l < e.lane0 + (e.lanes > 0 ? e.lanes : 1); ++l) {
    qub_drpa(e.p, e.sel, reg >= 0 ? e.lane(l, reg) : e.lane(l, e.defaultBase() + e.R->control));
    qub_drpw(e.p, e.sel, e.f8 ? 0x100 : 0xE000);
  }
  qub_drpc(e.p, e.sel);
  if (e.p->verbose & QUBV_PROGRESS) {
    std::fprintf(stderr, "EyeScan Complete: time=%f errs=", qub_time() - t0);
    for (int n : e.errs) std::fprintf(stderr, "%d,", n);
    std::fprintf(stderr, "\n");
  }
}

} // namespace

int eyeScan(KeyCall& c) {
  Eye e;
  e.p = c.p;
  e.cfg = c.p->config ? c.p->config : "";
  if (!(e.p->fgen >= 7 && e.p->fgen <= 9)) {
    std::printf("PCIe Eye Scan only supported on QUB7+ cards\n");
    return -1;
  }
  e.dmac = c.dmac;
  e.pp = c.dmac % 10;
  if (const int r = selectPort(e)) return r;
  e.f8 = e.p->fgen == 8;
  e.R = e.f8 ? &hw::kEyeFamily8 : &hw::kEyeOther;
  const double t0 = qub_time();
  e.words = c.bytes / 2;
  if (c.data == nullptr || e.words < 1) return 1;
  e.out = static_cast<uint16_t*>(c.data);
  const int ctl = e.out[0];
  e.lanes = ctl & 0xF;
  e.lane0 = (ctl >> 4) & 0xF;
  e.grid = int8_t((ctl >> 8) & 0xFF);
  e.drpx = findintflagdef("DRPX", e.cfg, 1);
  e.errs.assign(size_t(e.lanes > 0 ? e.lanes : 1), 0);
  if (e.lanes == 0) {
    readRaw(e);
  } else {
    planScan(e);
    setMasks(e);
    conditionLanes(e);
    scanGrid(e);
  }
  finish(e, t0);
  return 1;
}

} // namespace qor::card::keys
