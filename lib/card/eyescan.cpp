// Receive eye of the serial transceivers of the card's FPGA or of a
// processor module's FPGA (EYESCAN), or a raw read of transceiver words,
// through the transceiver's dynamic reconfiguration port.
#include <cstdio>
#include <vector>

#include "bus/drp.h"
#include "card/keys/keycall.h"
#include "hw/keys_hw.h"
#include "os/clock.h"

namespace qor::keys {

int eyeScan(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  const char* cfg = p->config ? p->config : "";
  if (!(p->fgen >= 7 && p->fgen <= 9)) {
    std::printf("PCIe Eye Scan only supported on QUB7+ cards\n");
    return -1;
  }
  const int dmac = c.dmac;
  const int pp = dmac % 10;
  bool ext = false;
  uint32_t sel;
  if (pp == 0) {
    sel = getJTAGsel(p, 0);
  } else {
    int site = pp < 0 ? -pp : pp;
    int pt = site <= 4 ? p->pmtype[site - 1] : 0;
    if (pt < 8) {
      std::printf("EYEScan port=%d only supported on K7/K8 devices\n", pp + 10);
      return 1;
    }
    ext = pt == 9;
    sel = getJTAGsel(p, pp + 10);
  }
  const bool f8 = p->fgen == 8;
  const hw::EyeRegs& R = f8 ? hw::kEyeFamily8 : hw::kEyeOther;
  const double t0 = qub_time();
  const int words = c.bytes / 2;
  if (c.data == nullptr || words < 1) return 1;
  uint16_t* out = static_cast<uint16_t*>(c.data);
  const int ctl = out[0];
  const int lanes = ctl & 0xF, lane0 = (ctl >> 4) & 0xF;
  int grid = int8_t((ctl >> 8) & 0xFF);
  const int drpx = findintflagdef("DRPX", cfg, 1);
  auto lane = [&](int l, int reg) { return int((reg | (l << 10)) ^ (drpx ? 0x2000 : 0)); };
  std::vector<int> errs(size_t(lanes > 0 ? lanes : 1), 0);
  if (lanes == 0) {
    qub_drpa(p, sel, findintflagdef("DRPA", cfg, 0));
    for (int i = 0; i < words; ++i) out[i] = uint16_t(qub_drpr(p, sel));
    if (f8 && drpx == 0) {
      qub_drpa(p, sel, 2);
      qub_drpw(p, sel, 1);
      qub_drpa(p, sel, 2);
      qub_drpw(p, sel, 0);
    }
  } else {
    // Words per lane, and the largest grid whose square fits in them.
    const int w = words / lanes;
    if (grid < 0) grid = 0;
    while (grid > 0 && grid * grid > w) --grid;
    while ((grid + 1) * (grid + 1) <= w) ++grid;
    int mode = 2;
    if (dmac < 10) {
      int st = qub_drpar(p, sel, 0, 0);
      if (dmac < 1) {
        mode = (st >> 4) & 3;
        if (mode == 0) mode = 1;
      }
    }
    mode = findintflagdef("GEN", cfg, mode);
    int span = mode == 3 ? 0x20 : mode == 2 ? 0x40 : 0x80;
    if (f8) span *= 2;
    const int base = findintflagdef("DRPA", cfg, dmac >= 10 ? 0xA000 : dmac >= 1 ? 0xE000 : 0x2000);
    const int prescale = findintflagdef("EYESCALE", cfg, 0);
    auto put5 = [&](int l, int reg, int a, int b, int c5, int d, int e) {
      qub_drpa(p, sel, lane(l, base + reg));
      for (int v : {a, b, c5, d, e}) qub_drpw(p, sel, v);
    };
    auto wr = [&](int l, int reg, int v) {
      qub_drpa(p, sel, lane(l, base + reg));
      qub_drpw(p, sel, v);
    };
    auto rd = [&](int l, int reg) { return qub_drpar(p, sel, lane(l, base + reg), 0); };
    for (int l = lane0; l < lane0 + lanes; ++l) {
      put5(l, R.sdmask, 0, 0, 0xFF00, 0xFFFF, 0xFFFF);
      put5(l, R.qmask, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
      put5(l, R.qual, 0, 0, 0, 0, 0);
      if (ext) {
        put5(l, R.extmask, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF);
        put5(l, R.extqual, 0, 0, 0, 0, 0);
      }
      wr(l, R.control, f8 ? 0x300 : 0xE300);
    }
    for (int i = 0; i < lanes * w && i < words; ++i) out[i] = 0;
    if (p->verbose & QUBV_PROGRESS)
      std::fprintf(stderr, "EyeScan Start:  port=%d lane0=%d lanes=%d grid=%d addr=%x scale=%d stat=%x sel=%08x\n", pp,
                   lane0, lanes, grid, base, prescale, 0, sel);
    // Only family 8 conditions each lane before the scan.
    for (int l = lane0; f8 && l < lane0 + lanes; ++l) {
      if (drpx == 0) wr(l, 2, 1);
      int k = 0, e;
      do {
        if (k > 0) {
          wr(l, R.control, 0);
          wr(l, R.control, 0x300);
        }
        wr(l, R.vert, 0);
        wr(l, R.horz, 0);
        wr(l, R.control, prescale | 0x700);
        clock().sleep_us(10000);
        rd(l, R.status);
        e = rd(l, R.errors);
      } while (e >= 1 && ++k < 32);
      if (k > 0 && (p->verbose & QUBV_PROGRESS))
        std::fprintf(stderr, "EyeScan Reboot: lane=%d loop=%d k=%x err=%x addr=%x\n", l, k, k, e, base);
      if (drpx == 0) wr(l, 2, 0);
    }
    if (grid >= 1) {
      const int step = 0x100 / (grid + 1);
      int v = step - 0x80;
      for (int row = 0; row < grid; ++row, v += step) {
        const int vv = v >= 0 ? v : (v ^ 0x7F);
        for (int u : {0, 0x100}) {
          for (int l = lane0; l < lane0 + lanes; ++l)
            wr(l, R.vert, f8 ? (((vv * 4) & 0x5FC) | u * 2) : ((prescale << 11) | u | (vv & 0xFF)));
          for (int col = 0; col < grid; ++col) {
            const int h = -span / 2 + (col + 1) * (span / (grid + 1)); // whole steps
            for (int l = lane0; l < lane0 + lanes; ++l) {
              wr(l, R.horz, f8 ? ((h & 0xFFF) << 4) : (h & 0xFFF));
              wr(l, R.control, f8 ? (prescale | 0x700) : 0xE301);
            }
            for (int l = 0; l < lanes; ++l) {
              if (errs[size_t(l)] > 100) continue;
              bool done = false;
              for (int t = 0; t < 8 && !done; ++t) {
                done = (rd(lane0 + l, R.status) & 7) == 5;
                if (!done) clock().sleep_us(100);
              }
              if (!done) ++errs[size_t(l)];
              int at = l * w + row * grid + col;
              if (at < words) out[at] = uint16_t(out[at] + (rd(lane0 + l, R.errors) >> 2));
            }
            for (int l = lane0; l < lane0 + lanes; ++l) wr(l, R.control, f8 ? 0x300 : 0xE300);
          }
        }
      }
    }
  }
  {
    const int base = findintflagdef("DRPA", cfg, 0);
    const int reg = lanes == 0 ? base + R.control : -1;
    for (int l = lane0; l < lane0 + (lanes > 0 ? lanes : 1); ++l) {
      qub_drpa(p, sel,
               reg >= 0 ? lane(l, reg)
                        : lane(l, findintflagdef("DRPA", cfg,
                                                 dmac >= 10  ? 0xA000
                                                 : dmac >= 1 ? 0xE000
                                                             : 0x2000) +
                                      R.control));
      qub_drpw(p, sel, f8 ? 0x100 : 0xE000);
    }
  }
  qub_drpc(p, sel);
  if (p->verbose & QUBV_PROGRESS) {
    std::fprintf(stderr, "EyeScan Complete: time=%f errs=", qub_time() - t0);
    for (int e : errs) std::fprintf(stderr, "%d,", e);
    std::fprintf(stderr, "\n");
  }
  return 1;
}

} // namespace qor::keys
