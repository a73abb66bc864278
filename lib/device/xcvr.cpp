// External converters: set-up from the XCVR flag, tuning requests and the
// serial command exchange with the converter's device.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "device/handle.h"
#include "device/serialcmd.h"
#include "device/xcvr.h"
#include "os/backend.h"
#include "os/clock.h"

// doXcvrCmd copies a whole reply line (with its zero) into the caller's reply.
static_assert(qor::device::xcvr::kReplyMax <= QUB_XCVRREPLY, "reply line longer than the reply buffer");

// The line reader of the controller protocol, with the newline dropped; a
// full buffer ends the line.
extern "C" int dogetstrw(char* buffer, int max, int fd, double seconds) {
  if (buffer == nullptr || max <= 0) return -1;
  qor::device::serial::Line l = qor::device::serial::read_line(buffer, max, fd, seconds);
  // A line "ok\n" is read as 3 characters; the zero replaces its newline and 2 is returned.
  if (l.newline) buffer[--l.count] = 0;
  // Text that stops with neither a newline nor a full buffer gives -1, so a partial line is not
  // taken for a whole one.
  return l.newline || l.full ? l.count : -1;
}

// Returns the length of the reply line kept (0 when no whole line came), -1 when nothing was sent,
// -2 when sending failed or read_status gave -1, and -3 for its other negative codes.
extern "C" int doXcvrCmd(const char* name, const char* command, char* reply) {
  if (name == nullptr || command == nullptr) return -1;
  auto alias = qor::device::xcvr::alias_of(name);
  if (!alias) {
    std::printf("Err:  Xcvr %s  Cmd %s not sent\n", name, command);
    return -1;
  }
  std::string dev = qor::device::xcvr::device_path(*alias);
  // The lock is held from before the open until after the close, so every return below this point
  // must first give it back with qub_xlock(-1).
  if (qub_xlock(1) < 0) return -1;
  int fd = qor::backend().open_terminal(qor::Terminal::converter(*alias));
  // A device that opens but is no terminal is closed here and then shares the failure path of one
  // that did not open.
  if (fd >= 0 && !::isatty(fd)) {
    ::close(fd);
    fd = -1;
  }
  if (fd < 0) {
    std::printf("Err:  Xcvr %s  Cmd %s not sent\n", dev.c_str(), command);
    qub_xlock(-1);
    return -1;
  }
  qor::device::serial::purge(fd);
  int result = 0;
  if (!qor::device::serial::send_command(fd, command)) {
    result = -2;
  } else {
    std::string status;
    int s = qor::device::serial::read_status(fd, status);
    if (s == -1) result = -2;
    else if (s < 0) result = -3;
    int last = 0;
    if (result == 0) {
      // The reply's lines: the last of at most three is the converter's answer.
      int lines = 0;
      std::string line;
      // Text gathers in line until a piece ends in a newline. Each of the first three lines
      // overwrites reply, so of lines A, B, C, D the caller gets C.
      auto keep = [&](std::string_view piece) {
        line.append(piece);
        if (piece.empty() || piece.back() != '\n') return;
        line.pop_back();
        if (++lines <= 3) {
          // A 200-character line is cut to 127 characters, leaving room for the zero.
          size_t k = std::min(line.size(), qor::device::xcvr::kReplyMax - 1);
          if (reply != nullptr) {
            std::memcpy(reply, line.data(), k);
            reply[k] = 0;
          }
          last = int(k);
        }
        line.clear();
      };
      qor::device::serial::read_reply(fd, keep);
    }
    if (result == 0) result = last;
  }
  ::close(fd);
  qub_xlock(-1);
  return result;
}

extern "C" int doXcvrInit(QUBSTRUCT* p) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  const char* cfg = p->config;
  // These zero defaults hold for the exits without a converter; a usable setting reads both flags
  // again below with defaults 2.0 and 1.4, stored as 2000 and 1400.
  p->xcf = finddblflagdef("XCF", cfg, 0.0) * 1000.0;
  p->xcfb = finddblflagdef("XCFB", cfg, 0.0) * 1000.0;
  p->xena = p->xchan = p->xloact = p->xinv = 0;
  p->xstate = 0;
  char v[QUB_FLAGVAL];
  int n = findstrflagn("XCVR", cfg, v, sizeof v, -1);
  if (n <= 0) return -1;
  auto setting = qor::device::xcvr::parse(std::string_view(v, size_t(n)));
  if (!setting) {
    std::printf("Err: unusable XCVR=%s\n", v);
    return -1;
  }
  if (setting->bypass) {
    // 255 reads as -1 through int8_t, so doXcvrFunc hands every value back unchanged.
    p->xena = 255;
    p->xstate = -1;
    return 0;
  }
  p->xcf = finddblflagdef("XCF", cfg, 2.0) * 1000.0;
  p->xcfb = finddblflagdef("XCFB", cfg, 1.4) * 1000.0;
  p->xchan = uint8_t(p->pindex);
  // At port index 0 xena stays 0, and doXcvrFunc then passes values through as it does for a
  // bypass.
  if (p->pindex > 0) {
    p->xloact = 1;
    p->xena = 1;
  }
  std::snprintf(p->xname, sizeof p->xname, "%s", setting->name.c_str());
  if (setting->channel >= 0) p->xchan = uint8_t(setting->channel);
  if (setting->invert) p->xinv = uint8_t(-1);
  // For this kind the ':' value is the LO: "lnb:5.15" gives xlo 5150, and xcf is zeroed.
  if (qor::device::xcvr::kind_of(setting->name) == qor::device::xcvr::Kind::Lnb && setting->has_value) {
    p->xlo = setting->value * 1000.0;
    p->xcf = 0.0;
  }
  p->xstate = int8_t(p->xena);
  p->nxcvr = p->xena == 1 ? 1 : 0;
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "XcvrInit name=%s chn=%d inv=%d xcf=%lf xfreq=%lf\n", p->xname, p->xchan, int8_t(p->xinv),
                 p->xcf, p->xlo);
  return 0;
}

extern "C" double doXcvrFunc(QUBSTRUCT* p, const char* function, double value) {
  if (!qor::good_magic(p) || function == nullptr) return value;
  if (int8_t(p->xena) <= 0) return value;
  std::string_view fn(function);
  std::string_view name(p->xname, strnlen(p->xname, sizeof p->xname));
  char cmd[64];
  char reply[QUB_XCVRREPLY] = {};
  switch (qor::device::xcvr::kind_of(name)) {
  case qor::device::xcvr::Kind::Commanded:
    if (fn == "FREQ") {
      auto f = qor::device::xcvr::plan_freq(name, value, p->xcfb, p->xcf);
      p->xlo = f.lo;
      p->xloact = uint8_t(f.loact);
      p->xinv = uint8_t(f.inv);
      std::snprintf(cmd, sizeof cmd, "freq%d=%f", p->xchan, f.lo);
      doXcvrCmd(p->xname, cmd, reply);
      return f.result;
    }
    if (fn == "ATTN") {
      // A request of 45 is sent and returned as 30, a negative one as 0.
      double a = value < 0 ? 0 : value > 30 ? 30 : value;
      std::snprintf(cmd, sizeof cmd, "attn%d=%d", p->xchan, int(a));
      doXcvrCmd(p->xname, cmd, reply);
      return a;
    }
    if (fn == "SETUP") {
      // An explicit XREF wins; without it the reference is 1 only when PREFX is positive.
      int xref = qub_getintflagdef(p, "XREF", qub_getintflag(p, "PREFX") > 0 ? 1 : 0);
      std::snprintf(cmd, sizeof cmd, "ref=%d", xref);
      doXcvrCmd(p->xname, cmd, reply);
      return value;
    }
    // Zero lies below any positive band edge, so plan_freq gives LO 0 and the converter is sent a
    // frequency of 0.
    if (fn == "DISABLE") return doXcvrFunc(p, "FREQ", 0.0);
    if (fn == "STATUS") {
      int r = doXcvrCmd(p->xname, "status", reply);
      if (r < 0) std::snprintf(reply, sizeof reply, "Bad response status=%d\n", r);
      std::printf("Xcvr %s\n", reply);
      return value;
    }
    return value;
  case qor::device::xcvr::Kind::Lnb:
    if (fn == "FREQ") {
      // MFREQ, when given, replaces the computed difference. With LO 5150 a value of 6000 gives
      // 850, or -850 when inverted; the sign change applies to MFREQ too.
      double r = qub_getdblflagdef(p, "MFREQ", value - p->xlo);
      if (p->xinv) r = -r;
      if (p->verbose & QUBV_PROGRESS)
        std::fprintf(stderr, "Test Xcvr=%s Inv=%d LO=%f Freq=%f\n", p->xname, int8_t(p->xinv), p->xlo, r);
      return r;
    }
    return value;
  default: std::printf("Unsupported XCVR type: %s\n", p->xname); return value;
  }
}

// Other actions do nothing. "ENABLE" has no branch of its own in doXcvrFunc, so it sends no
// command.
extern "C" int doXcvrPrep(QUBSTRUCT* p, int action) {
  if (action == 1) doXcvrFunc(p, "ENABLE", 0.0);
  else if (action == 0) doXcvrFunc(p, "DISABLE", 0.0);
  else if (action == -1) doXcvrFunc(p, "SETUP", 0.0);
  return 0;
}
