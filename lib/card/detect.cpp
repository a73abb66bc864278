// Detecting the cards of a host: the inventory, one card's report, and the
// configuration string that matches a card's detected modules.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>

#include "bus/modclass.h"
#include "bus/pmident.h"
#include "card/scratch.h"
#include "device/handle.h"
#include "hw/bridge.h"
#include "iom/iom.h"

namespace {

// The one argument is the device number. Both the scratch opens and qub_detect_config use this
// format.
constexpr const char* kProbe = "ZORODO,DEVNO=%d,IOM=NONE,PM=NONE,";

// Opens the scratch handle on card devno with the probe configuration.
int open_probe(qor::card::Scratch& s, int devno, int mode) {
  char cfg[64];
  std::snprintf(cfg, sizeof cfg, kProbe, devno);
  return s.open(cfg, mode);
}

// Appends to a bounded text; false when it no longer fits.
struct Text {
  // The buffer belongs to the caller; len counts the characters so far without the terminator.
  char* buf;
  size_t size;
  size_t len = 0;
  bool ok = true;
  bool add(const char* fmt, ...) __attribute__((format(printf, 2, 3))) {
    // The first failure is final. Later pieces are refused even if they would fit, so the text
    // never has a gap in the middle.
    if (!ok) return false;
    va_list ap;
    va_start(ap, fmt);
    int n = std::vsnprintf(buf + len, size - len, fmt, ap);
    va_end(ap);
    // vsnprintf returns the length it wanted, so a result equal to the space left means that the
    // terminator did not fit. With 4 bytes left, 3 characters fit and 4 do not. The partial piece
    // is then cut off at the old end.
    if (n < 0 || size_t(n) >= size - len) {
      buf[len] = 0;
      ok = false;
      return false;
    }
    len += size_t(n);
    return true;
  }
};

} // namespace

// Opens the card through a scratch handle and prints its report. Returns the negative open result
// if that fails, otherwise 1. With bit 0 of flags set, it stops after the open and serves as a
// mere presence test.
extern "C" int qub_detect_card(int devno, int flags) {
  qor::card::Scratch s;
  int r = open_probe(s, devno, 1);
  if (r < 0) return r;
  if (flags & 1) return 1;
  QUBSTRUCT* h = s.get();
  int rb = qub_nv_read_b(h, qor::hw::kRegRevision);
  int type = rb <= 2 ? 2 : rb >> 4;
  // The module count is set here from the card type, because the probe configuration names no
  // modules. The module loop below is bounded by it.
  h->npm = int8_t(h->isY5 ? 2 : type == 10 ? 1 : 0);
  int active = qub_active(h, 0);

  std::printf("CARD #%d Type=%s  ", devno, getCardName(type));
  if (type > 7) {
    int32_t w[2] = {0, 0};
    char name[9] = {};
    if (getPortSig(h, 0, 1, &w[0], &w[1]) >= 0) std::memcpy(name, w, 8);
    std::printf(" Dsg=%.8s  ", name);
  }
  if (active > 0) std::printf("(Up/Active) Ndmac=%d", active);
  else if (active < 0) std::printf("(Down)");
  else std::printf("(Up/Idle)");

  std::printf("\n  Interface  ");
  namespace hw = qor::hw;
  uint32_t mcsr = uint32_t(qub_nv_read_l(h, hw::kRegMcsr));
  unsigned clk = (mcsr >> hw::kMcsrClockShift) & hw::kMcsrCodeMask,
           wid = (mcsr >> hw::kMcsrWidthShift) & hw::kMcsrCodeMask;
  if (type >= 6 && type <= 9) {
    int lanes, gen;
    // Type 9 encodes lanes and speed as plain codes: width code 2 is 8 lanes, and clock code 2 is
    // Gen3.
    if (type == 9) {
      static constexpr int l9[4] = {1, 4, 8, 16};
      lanes = l9[wid];
      gen = int(clk) + 1;
    } else {
      // Two bits give the width on the other types: neither is 1 lane, low alone 2, high alone 4,
      // both 8. Low alone means 16 on a type 8 card with chip revision 5.
      if (mcsr & hw::kMcsrWidthLow) lanes = (mcsr & hw::kMcsrWidthHigh) ? 8 : (type == 8 && (rb & 15) == 5) ? 16 : 2;
      else lanes = (mcsr & hw::kMcsrWidthHigh) ? 4 : 1;
      gen = type == 6 ? 1 : clk == 3 ? 3 : clk == 2 ? 2 : 1;
    }
    std::printf("Type=PCIe ChipRev=%x Bus=%dLane Clk=Gen%d ", rb & 15, lanes, gen);
  } else {
    std::printf("Type=PCI ChipRev=%x Bus=%db Clk=%dMHz ", rb & 15, (mcsr & hw::kMcsrWidthHigh) ? 64 : 32,
                (mcsr & hw::kMcsrWidthLow) ? 66 : 33);
  }
  std::printf("Endian=%d ", (mcsr >> hw::kMcsrEndianShift) & hw::kMcsrEndianMask);
  std::printf("Driver=%d ", qub_getkeyl(h, 0, KEY_DRIVER));

  // Module signatures are read on an idle card alone; a running card or one that is down gets no
  // module section.
  if (active == 0) {
    std::printf("\n  Modules    ");
    getPMsig(h);
    getIOMsig(h, 0);
    if (h->isY5) {
      std::printf("IOM1=%s ", getIomName(h->mtype[0], h->mrev[0]));
      std::printf("IOM2=%s ", getIomName(h->mtype[1], h->mrev[1]));
    } else {
      std::printf("IOM1=N/A IOM2=N/A ");
    }
    for (int i = 1; i <= h->npm && i <= 4; ++i) {
      int32_t sig = 0, ver = 0;
      getPortSig(h, 10 + i, 0, &sig, &ver);
      char sg[5] = {};
      std::memcpy(sg, &sig, 4);
      int pt = h->pmtype[i - 1], pr = h->pmrev[i - 1];
      const char* name = getPmName(pt);
      // A missing module shows its name alone, and a revision is added only when it is positive.
      if (pt <= 0) std::printf("PM%d=%s ", i, name);
      else if (pr <= 0) std::printf("PM%d=%s:%d:%.4s ", i, name, ver, sg);
      else std::printf("PM%d=%sr%d:%d:%.4s ", i, name, pr, ver, sg);
    }
  }
  std::printf("\n  FirmWare ");
  if (h->isY5) {
    int32_t sig = 0, ver = 0;
    getPortSig(h, 0, 0, &sig, &ver);
    char sg[5] = {};
    std::memcpy(sg, &sig, 4);
    std::printf("  SoC Ver=%d Sig=%.4s", ver, sg);
  } else {
    std::printf("  NONE");
  }
  std::printf("\n  SoftWare   ");
  // A card that is down is not asked for its software versions.
  if (active >= 0) {
    getIOCsig(h, 0);
    std::printf("%s=%d ", h->isY5 ? "PRC" : "Sharc", qub_getkeyl(h, 0, KEY_VERSION));
    std::printf("IOC=%.4s ", h->ioccode);
  }
  std::printf("\n");
  std::fflush(stdout);
  return 1;
}

// Kind 0 prints a report per card and returns how many were opened, kind 1 returns the number of
// cards, and kind 2 returns the sum of the positive activity results.
extern "C" int qub_detect(int kind) {
  int n = qub_ioctl_version(1);
  if (kind == 1 && n >= 0) return n;
  // A negative driver answer means that the count is unknown, so device numbers 0 to 11 are tried
  // in turn. Numbers that do not open are skipped, so gaps do no harm.
  if (n < 0) n = 12;
  if (n == 0) return 0;
  int total = 0;
  for (int dev = 0; dev < n; ++dev) {
    qor::card::Scratch s;
    if (open_probe(s, dev, 3) < 0) continue;
    if (kind == 0) {
      qub_detect_card(dev, 0);
      ++total;
    } else if (kind == 1) {
      ++total;
    } else if (kind == 2) {
      if (qub_lock(s.get(), 5) != 0) {
        // The -2 sticks: later cards are still opened and locked, but the test for a nonnegative
        // total keeps their activity from being added.
        total = -2;
      } else if (total >= 0) {
        int a = qub_active(s.get(), 0);
        if (a > 0) total += a;
      }
    }
  }
  return total;
}

// Reuses the caller's handle for a temporary probe and puts its old contents back afterwards. The
// buffer must hold QUB_DETECTCFG bytes. Returns the text length, or -1 if the open failed or the
// text did not fit.
extern "C" int qub_detect_config(QUBSTRUCT* p, char* buffer) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  if (buffer == nullptr) return -1;
  auto saved = std::make_unique<QUBSTRUCT>(*p);
  qor::card::KeepOpenState keep;
  // The caller may hold the card lock through this handle (same device): the
  // temporary open then runs under that hold, without taking, waiting for or
  // releasing the lock itself.
  bool held = p->lcount > 0 && (p->flags & QUBF_NOLOCK) == 0;
  auto restore = [&] {
    // The close must come before the copy. Afterwards p again holds the caller's own pointers,
    // such as config, and qub_close would free those.
    qub_close(p);
    std::memcpy(static_cast<void*>(p), saved.get(), sizeof *p);
  };
  char cfg[64];
  std::snprintf(cfg, sizeof cfg, kProbe, saved->devno);
  int32_t brk = 0;
  int r = qub_open(p, cfg, &brk, held ? int(QUBF_NOLOCK) : 0);
  if (r < 0) {
    restore();
    return -1;
  }
  Text t{buffer, QUB_DETECTCFG};
  buffer[0] = 0;
  int32_t sig = 0, ver = 0;
  getPortSig(p, 0, 0, &sig, &ver);
  // With this signature the text names the device and no modules, and the module queries are
  // skipped.
  if (std::memcmp(&sig, "~~~~", 4) == 0) {
    t.add("QORPM,DEVNO=%d,IOM=NONE,", saved->devno);
  } else {
    // A card that reports -1 is reset before its module signatures are read.
    if (qub_active(p, 0) == -1) qub_reset(p, 0x1000);
    getIOMsig(p, 0);
    getPMsig(p);
    t.add("ZORODO,DEVNO=%d,BIDIR=1,", saved->devno);
    for (int i = 0; i < 2; ++i) t.add("IOM%d=%s,", i + 1, getIomName(p->mtype[i], p->mrev[i]));
    int positive = 0;
    for (int i = 0; i < p->mpm && i < 4; ++i) {
      t.add("PM%d=%s,", i + 1, getPmName(p->pmtype[i]));
      // Counts positive types among at most four modules; QPM is added from three upwards.
      if (int8_t(p->pmtype[i]) > 0) ++positive;
    }
    if (positive > 2) t.add("QPM,");
  }
  restore();
  // The text lives in the caller's buffer, so restoring the handle does not touch it. After an
  // overflow the buffer still holds the pieces that fitted, but the result is -1.
  return t.ok ? int(t.len) : -1;
}
