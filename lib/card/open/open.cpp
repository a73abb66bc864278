// qub_open: from a configuration string to an open card handle.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <unistd.h>

#include "bus/iomstate.h"
#include "card/keys/openreads.h"
#include "card/layers.h"
#include "card/normalise.h"
#include "card/open/open_steps.h"
#include "card/open/open_tables.h"
#include "card/socsig.h"
#include "device/coreregs.h"
#include "device/handle.h"
#include "device/map.h"
#include "device/transport.h"
#include "device/usbjtag.h"
#include "device/xcvr.h"
#include "hw/bridge.h"
#include "hw/modfacts.h"
#include "os/backend.h"
#include "os/clock.h"
#include "pm/pm.h"

namespace qor::card::open {
namespace {

constexpr size_t kVal = QUB_FLAGVAL;

const char* cfg(const OpenCtx& c) { return c.p->config; }
int iflag(const OpenCtx& c, const char* name) { return findintflag(name, cfg(c)); }
int iflagdef(const OpenCtx& c, const char* name, int def) { return findintflagdef(name, cfg(c), def); }
// A flag at the very start of the text has position 0, so the test is for 0 or more.
bool present(const OpenCtx& c, const char* name) { return findflag(name, cfg(c)) >= 0; }
// The value of a flag (mode as findstrflag); empty when absent, bare or too long.
std::string sflag(const OpenCtx& c, const char* name, int mode) {
  char buf[kVal];
  int n = findstrflagn(name, cfg(c), buf, sizeof buf, mode);
  return n > 0 ? std::string(buf, size_t(n)) : std::string();
}
// findflagp gives the position just behind the name, so a "=" there means the flag has a value.
// port_flags uses this to tell QDRX from QDRX=2.
bool bare(const OpenCtx& c, const char* name) {
  int at = findflagp(name, cfg(c));
  return at >= 0 && cfg(c)[at] != '=';
}
bool verbose(const OpenCtx& c) { return c.p->verbose & QUBV_PROGRESS; }

// Sets up the USB link first, then the node. skip_ident stays false here, so identify runs later
// and replaces the type and fgen set below.
int open_usb(OpenCtx& c) {
  QUBSTRUCT* p = c.p;
  std::string path = sflag(c, "USB", 0);
  qor::os::Terminal link = qor::os::Terminal::usb_link(p->devno);
  if (!path.empty()) {
    char last = path.back();
    // Takes the last digit alone: a path ending in 12 gives 2, where devno_of_path would give 12.
    // A path that ends in no digit gives -1.
    p->devno = (last >= '0' && last <= '9') ? last - '0' : -1;
    link = qor::os::Terminal::named(path);
  }
  // A device that does not open is no error: the link stays closed.
  if (qor::device::usb_link_open(p, link, present(c, "IOM3")) < 0) return -1;
  p->type = 8;
  p->fgen = 8;
  p->fd = qor::os::backend(p).open_node(qor::os::Node::ram_disk(), O_RDWR);
  // With the TEST flag a failed node open is accepted, and the open goes on with a negative fd.
  if (p->fd < 0) {
    if (!(p->flags & QUBF_TEST)) {
      std::perror("QORRAM Open");
      return -1;
    }
  }
  return kGoOn;
}

// Maps 8192 bytes of physical memory as the register window. The address comes from the text
// behind the tag, which at points to.
int open_window(OpenCtx& c, const char* at, bool nvm) {
  QUBSTRUCT* p = c.p;
  unsigned long long addr = 0;
  // Ten characters are passed over: the eight of "PCI-MEM," or "NVM-MEM," and a two-character
  // prefix such as 0X, which is not checked. "PCI-MEM,0XF7D00000" is thus read from F7D00000. The
  // length test comes first so that at + 10 stays inside the string.
  if (std::strlen(at) < 10 || std::sscanf(at + 10, "%llx", &addr) != 1) {
    std::printf("Invalid DevQor string: %s\n", cfg(c));
    return -1;
  }
  void* w = qor::device::map::openmap(qor::os::backend(p), addr, 8192, qor::os::Node::phys_mem());
  if (w == nullptr) return -1;
  p->regs = static_cast<volatile uint32_t*>(w);
  p->base = addr;
  p->size = 8192;
  p->fd = qor::device::kWindowFd;
  p->devno = 0;
  // An NVM window keeps type 14 because identification is skipped for it. A PCI-MEM window goes
  // through identify, which sets the type from the revision.
  if (nvm) {
    p->type = 14;
    c.skip_ident = true;
  }
  if (verbose(c)) {
    std::printf("Opened addr=%08llx\n", addr);
    for (int i = 0; i < 4; ++i)
      std::printf("Opened adr=%d data=%08x\n", i * 4, qor::os::backend(p).window_read(p->regs, uint32_t(i * 4)));
  }
  return kGoOn;
}

// Expects devno to be set by the caller. Unlike in open_usb, a node that does not open ends the
// open even with TEST; the flag just silences the message.
int open_card_node(OpenCtx& c, const qor::os::Node& node) {
  QUBSTRUCT* p = c.p;
  p->fd = qor::os::backend(p).open_node(node, O_RDWR | O_CLOEXEC);
  if (p->fd < 0) {
    if (!(p->flags & QUBF_TEST)) std::perror("QUB Open");
    return -1;
  }
  // The number is -1 when the path did not end in a digit, so a card named by such a path is
  // refused here.
  if (p->devno == -1 || p->devno > QUB_MAXDEV) {
    std::printf("Card device number=%d indicates too many cards\n", p->devno);
    std::printf("Check configuration ... \n");
    return -1;
  }
  return kGoOn;
}

} // namespace

// Reads at most two digits from the end, and the tens digit counts if it is a 1: a name ending in
// r3 gives 3, one ending in r12 gives 12. Results run from 0 to 19, or -1 without a final digit.
int devno_of_path(const std::string& path) {
  if (path.empty()) return -1;
  char last = path.back();
  if (last < '0' || last > '9') return -1;
  int n = last - '0';
  if (path.size() >= 2 && path[path.size() - 2] == '1') n += 10;
  return n;
}

// Searches the caller's own text, not p->config: normalise would have turned the path to upper
// case, since no "=/" stands before it. The tag must be in upper case and the path must end with a
// comma in that text: "PCI-DEV,/dev/x3," gives "/dev/x3". An empty path, or one over 255
// characters, counts as absent.
std::string pci_dev_path(const char* caller) {
  if (caller == nullptr) return {};
  const char* at = std::strstr(caller, "PCI-DEV,");
  if (at == nullptr) return {};
  at += 8;
  const char* end = std::strchr(at, ',');
  if (end == nullptr || end == at || end - at > 255) return {};
  return std::string(at, size_t(end - at));
}

// Must run before any other step stores into the handle, because the memset wipes it. Nothing an
// earlier open left in the handle is released here.
void zero_handle(OpenCtx& c) {
  QUBSTRUCT* p = c.p;
  // Saved across the memset; open_device puts it back for a WIX-CORE open, and other opens start
  // with it cleared.
  c.coreback = p->coreback;
  std::memset(static_cast<void*>(p), 0, sizeof *p);
  p->magic = QUB_MAGIC;
  p->xfilt = -1.0f;
  std::memcpy(p->xtag, "None", 4);
  p->fd = -1;
  p->muxclk = 255;
  p->pmindex = -1;
  p->nvme = -1;
  // Without a caller's break word the pointer refers to a field of the handle itself, so it is
  // tied to the handle's address.
  p->brk = c.brk ? c.brk : &p->brkword; // set again when the open reaches the lock
  p->backend = &qor::os::backend();     // the handle keeps the backend it was opened with
  prepBitRev();
}

// Joins the caller's text with the global flags, normalises the result and stores it in a zeroed
// buffer of QUB_CFGMAX bytes held by the handle. A null caller text counts as empty, and a global
// flags file that does not open is no error.
int build_config(OpenCtx& c) {
  char dir[256];
  std::optional<std::string> global;
  if (getpathn(dir, sizeof dir, "cfg") > 0)
    global = read_global_flags(qor::os::backend(c.p).open_install_file(kGlobalFlagsFile));
  auto joined = join_config(c.caller ? c.caller : "", global);
  if (!joined) {
    std::printf("Err: configuration string longer than %d bytes\n", QUB_CFGMAX - 8);
    return -1;
  }
  // The zero fill matters: the memcpy below copies no terminator, and the bytes left behind the
  // text end the string.
  char* s = static_cast<char*>(std::calloc(QUB_CFGMAX, 1));
  if (s == nullptr) {
    std::perror("qub_open");
    return -1;
  }
  c.p->config = s;
  c.p->state = QUB_CLOSED;
  std::string t = *joined;
  // The result is tested after the copy, so that the error message can show the text as far as it
  // was normalised.
  bool ok = normalise(t);
  std::memcpy(s, t.data(), t.size()); // fits: join_config left room
  if (!ok) {
    std::printf("Malformed config string=[%s]\n", s);
    return -1;
  }
  return kGoOn;
}

void first_flags(OpenCtx& c) {
  QUBSTRUCT* p = c.p;
  // Drops bits 2 to 7 of the caller's mode, so those flags can come from the configuration but not
  // from mode: 0x407 becomes 0x403.
  p->flags = uint32_t(c.mode) & ~0xFCu;
  for (auto [name, bit] : {std::pair{"TEST", QUBF_TEST}, std::pair{"NOBRK", QUBF_NOBRK}, std::pair{"BOOT", QUBF_BOOT},
                           std::pair{"NOLOCK", QUBF_NOLOCK}})
    if (iflag(c, name) > 0) p->flags |= bit;
  // Works on a copy because the rewrite may lengthen the text by the five characters of "|PREF".
  // With the zero that makes six, the room join_config kept. It has to follow normalise, since the
  // item is matched in upper case.
  std::string t = p->config;
  rewrite_muxclk_px(t);
  std::memcpy(p->config, t.c_str(), t.size() + 1);
}

int early_flags(OpenCtx& c) {
  QUBSTRUCT* p = c.p;
  c.nosig = iflag(c, "NOSIG");
  c.ucver = iflag(c, "UCVER");
  int v = iflag(c, "VERBOSE");
  // Without a positive VERBOSE flag, bit 10 of mode decides: 0x400 gives 1.
  if (v < 1) v = (c.mode >> 10) & 1;
  p->verbose = uint8_t(v);
  p->side = int8_t(iflagdef(c, "SIDE", 0));
  p->tsig = sig_word("TFDD");
  std::string ts = sflag(c, "TSIG", 1);
  if (!ts.empty()) {
    // An unknown name is reported but does not fail the open; the TFDD signature set above stays.
    // The three names other than TFDD also set tsigtx to 1.
    if (ts == "TFDD" || ts == "MOD" || ts == "DUC" || ts == "UDUC") {
      p->tsig = sig_word(ts);
      p->tsigtx = ts == "TFDD" ? 0 : 1;
    } else {
      std::printf("Unsupported tuner core signature flag TSIG=%s\n", ts.c_str());
    }
  }
  if (verbose(c)) std::fprintf(stderr, "Open: %s \n", cfg(c));
  return kGoOn;
}

// Lets a configuration with NODE= open on the named host alone; without a value for NODE the check
// passes. A null or empty host name fails against any non-empty value.
int check_node(OpenCtx& c, const char* hostname) {
  int at = findflagp("NODE", cfg(c));
  if (at < 0 || cfg(c)[at] != '=') return kGoOn;
  std::string_view value(cfg(c) + at + 1);
  value = value.substr(0, value.find(','));
  std::string host = hostname ? hostname : "";
  // The configuration was turned to upper case by normalise, so the host name has to be as well
  // before the two are compared.
  for (auto& ch : host)
    if (ch >= 'a' && ch <= 'z') ch = char(ch - 'a' + 'A');
  // A value without a dot is compared with the short host name: NODE=LAB3 matches lab3.site, while
  // NODE=LAB3.SITE needs the full name. A host name containing ":." is first cut to what follows
  // its last dot.
  if (value.find('.') == std::string_view::npos) {
    if (host.find(":.") != std::string::npos) host = host.substr(host.rfind('.') + 1);
    host = host.substr(0, host.find('.'));
  }
  if (host != value) {
    std::printf("Current host name %s does not match config NODE=%.*s\n", host.c_str(), int(value.size()),
                value.data());
    return -1;
  }
  return kGoOn;
}

// Picks the device by the first match in a fixed order: RAM disk or NIC, USB, memory window,
// hosted core, then a card node. A configuration that names several gets the earliest of these.
int open_device(OpenCtx& c) {
  QUBSTRUCT* p = c.p;
  p->base = 0;
  p->fd = -1;
  p->devno = iflag(c, "DEVNO");
  p->nic = iflag(c, "NIC");
  p->ouid = iflag(c, "OUID");
  qor::device::usb_link_close(); // every open starts without a USB link
  // Ends the open with success and no device: fd stays -1, and the state stays QUB_CLOSED as
  // build_config left it.
  if (p->devno == 99) return 1;

  if (present(c, "QORRAM") || present(c, "QORNIC") || p->nic >= 0) {
    // The node is built before QORNIC resets devno to -1, so a given DEVNO still selects the disk.
    const qor::os::Node disk = qor::os::Node::ram_disk(p->devno >= 0 ? p->devno : -1);
    if (present(c, "QORNIC")) p->devno = -1;
    p->type = 13;
    p->hshift = 2;
    p->hunit = 4;
    p->flags |= QUBF_NOLOCK;
    c.skip_ident = true;
    p->fd = qor::os::backend(p).open_node(disk, O_RDWR | O_CLOEXEC);
    if (p->fd < 0 && !(p->flags & QUBF_TEST)) {
      std::perror("QORRAM Open");
      return -1;
    }
    return kGoOn;
  }
  if (present(c, "QORUIC")) return open_usb(c);
  if (const char* at = std::strstr(cfg(c), "PCI-MEM,")) return open_window(c, at, false);
  if (const char* at = std::strstr(cfg(c), "NVM-MEM,")) return open_window(c, at, true);
  // No node is opened for a hosted core: fd stays -1, and access relies on the coreback saved by
  // zero_handle. identify then uses type 99 without reading the revision.
  if (std::strstr(cfg(c), "WIX-CORE,")) {
    p->devno = -3;
    p->pindex = 1;
    p->coreback = c.coreback;
    c.wix_core = true;
    return kGoOn;
  }
  // A card node by its device number, or by the path the configuration
  // names it by (PCI-DEV), which also gives the device number.
  std::string path = pci_dev_path(c.caller);
  // When DEVNO is given too, it supplies the number and PCI-DEV just the path.
  if (p->devno >= 0) {
    qor::os::Node node = qor::os::Node::card(p->devno);
    node.path = path;
    return open_card_node(c, node);
  }
  if (!path.empty()) {
    // Resolved first, because the device number is read from the end of the path, and the path as
    // given may end differently from the node it leads to.
    path = qor::os::backend(p).resolve_node_path(path);
    p->devno = devno_of_path(path);
    qor::os::Node node = qor::os::Node::card(p->devno);
    node.path = path;
    return open_card_node(c, node);
  }
  std::printf("Invalid DevQor string: %s\n", cfg(c));
  return -1;
}

// A positive UCVER replaces the revision register and ends the open here with success, before
// geometry, modules and ports are set. The low four bits are the revision and the rest the type:
// 0x53 gives type 5, revision 3.
int ucver_open(OpenCtx& c) {
  QUBSTRUCT* p = c.p;
  if (c.ucver <= 0) return kGoOn;
  p->state = QUB_LOCKBUSY;
  p->flags |= QUBF_NOLOCK;
  p->isY5 = 1;
  p->type = c.ucver >> 4;
  p->fgen = uint8_t(c.ucver >> 4);
  p->revision = uint8_t(c.ucver & 15);
  qub_lock(p, 1);
  return 1;
}

// Fills in type, family and bus geometry. It has to precede mode_flags, module_sites and pm_sites,
// which choose by type, isY5 and fgen.
int identify(OpenCtx& c) {
  QUBSTRUCT* p = c.p;
  int rb;
  // A revision value holds the type above its low four bits, so 99 << 4 stands for type 99,
  // revision 0. A positive NOSIG is taken as such a value directly.
  if (c.wix_core) rb = 99 << 4;
  else if (c.nosig > 0) rb = c.nosig;
  else rb = qub_nv_read_b(p, qor::hw::kRegRevision);
  int type = rb >> 4;
  // An implausible type from the register, such as 15 from 0xFF, is read once more before it is
  // judged. Values given by NOSIG or WIX-CORE are not read again.
  if (type != 99 && (type < 2 || type > 12) && c.nosig <= 0 && !c.wix_core) {
    rb = qub_nv_read_b(p, qor::hw::kRegRevision);
    type = rb >> 4;
  }
  int rev = rb & 15;
  // With TEST an unaccepted type is kept and the revision is set to 15; otherwise the open fails.
  if (!type_accepted(type)) {
    if (!(p->flags & QUBF_TEST)) {
      std::printf("Bad card revision rev=%x type=%d \n", rb, type);
      return -1;
    }
    rev = 15;
  }
  p->type = type;
  auto id = ident_of(type);
  p->isY4 = id.isY4;
  p->isY5 = id.isY5;
  p->fgen = uint8_t(id.fgen);
  p->ntcb = uint8_t(id.ntcb);
  p->revision = uint8_t(rev);

  uint32_t mcsr = c.nosig > 0 ? 0 : uint32_t(qub_nv_read_l(p, qor::hw::kRegMcsr));
  auto bus = bus_geometry(type, rev, mcsr, iflag(c, "B32") > 0);
  p->buswidth = int16_t(bus.width);
  p->busclock = int16_t(bus.clock);
  fill_geometry(p, iflag(c, "CCLK"));
  return kGoOn;
}

int mode_flags(OpenCtx& c) {
  QUBSTRUCT* p = c.p;
  for (const auto& m : mode_bits())
    if (iflag(c, m.name) > 0) p->flags |= m.bits;
  if (present(c, "BIT")) {
    int v = iflag(c, "BIT");
    auto bits = bit_flag(v);
    if (!bits) {
      std::printf("Err: BIT=%d is not one of 0, 1, 4 or 15\n", v);
      return -1;
    }
    // BIT replaces the whole field instead of adding to it, so it wins over bits set by mode or by
    // the flags above.
    p->flags = (p->flags & ~QUBF_BITMASK) | *bits;
  }
  p->inp = int8_t(iflagdef(c, "INP", 0));
  int to = iflag(c, "TO");
  int timeout = iflagdef(c, "TIMEOUT", to);
  // Limited before the cast to eight bits: 300 becomes 127, where a plain cast would wrap it to
  // 44. TO is the fallback when TIMEOUT is absent.
  p->timeout = int8_t(timeout > 127 ? 127 : timeout < -1 ? -1 : timeout);
  if (p->isY5 && (p->flags & QUBF_DUAL)) {
    std::printf("DUAL flag only apply to series 3 and 4 cards. Removing flag.\n");
    p->flags &= ~QUBF_DUAL;
  }
  std::string ioc = sflag(c, "IOC", 1);
  // Noted here and applied at the end of module_sites. It holds when the value starts with T or
  // has R or W as its third character.
  c.ioc_no_modules = !ioc.empty() && (ioc[0] == 'T' || (ioc.size() >= 3 && (ioc[2] == 'R' || ioc[2] == 'W')));
  return kGoOn;
}

// Both sites need a module flag unless IOM=TEST, which gives them kModTest with revision 0. One
// site is enough to set a card-wide property: mbits 240, QUBF_WIX, QUBF_HS or qdrx.
int module_sites(OpenCtx& c) {
  QUBSTRUCT* p = c.p;
  bool all_test = sflag(c, "IOM", 1) == "TEST";
  int mbits = 16;
  for (int n = 1; n <= 2; ++n) {
    int code = kModTest, rev = 0;
    if (!all_test) {
      char val[kVal];
      int len = findstrflagxn("IOMx", cfg(c), val, sizeof val, 1, n);
      if (len < 0) {
        std::printf("No module specified: %s\n", cfg(c));
        return -1;
      }
      std::string_view v(val, size_t(len));
      auto m = module_code(v, n);
      if (!m) {
        std::printf("Bad module spec: %s\n", val);
        return -1;
      }
      code = m->code;
      rev = module_revision(v, code, p->type, p->isY5);
    }
    p->mtype[n - 1] = int8_t(code);
    p->mrev[n - 1] = int8_t(rev);
    if (mbits_default(code, rev) == 240) mbits = 240;
    if (p->isY5) {
      if (p->type == 5 || hw::module_wide_index(code, rev)) p->flags |= QUBF_WIX;
      if (hw::module_high_speed(code, rev)) p->flags |= QUBF_HS;
      if (hw::module_uses_both_qdr(code, rev, p->type, p->fgen)) p->qdrx = 3;
    }
  }
  p->nmods = 2;
  // Clears the types after the loop, so the revisions, mbits and flags found from the named
  // modules remain.
  if (c.ioc_no_modules) p->mtype[0] = p->mtype[1] = 0;
  p->mbits = uint8_t(iflagdef(c, "MBITS", mbits));
  // 0 and 1 overrule what the modules chose; any other result leaves it. SSC does the same for
  // QUBF_HS below.
  int wix = iflag(c, "WIX");
  if (wix == 0) p->flags &= ~QUBF_WIX;
  else if (wix == 1) p->flags |= QUBF_WIX;
  int ssc = iflag(c, "SSC");
  if (ssc == 0) p->flags &= ~QUBF_HS;
  else if (ssc == 1) p->flags |= QUBF_HS;
  return kGoOn;
}

int pm_sites(OpenCtx& c) {
  QUBSTRUCT* p = c.p;
  // Tests the first site alone, but fills both. The type can be 0 here through the IOC rule in
  // module_sites.
  if (p->type == 12 && p->mtype[0] == 0) {
    p->mtype[0] = p->mtype[1] = hw::kA2d;
    p->mrev[0] = p->mrev[1] = 1;
  }
  // Number of processor module sites when MPM is absent: one for type 10, two for types 5 to 8,
  // none otherwise. The limit of 4 below matches the pmtype entries design_rules walks through.
  int def = p->type == 10 ? 1 : (p->type >= 5 && p->type <= 8) ? 2 : 0;
  int mpm = iflagdef(c, "MPM", def);
  p->mpm = int8_t(mpm < 0 ? 0 : mpm > 4 ? 4 : mpm);
  bool nopm = iflag(c, "NOPM") > 0;
  c.pms_found = 0;
  for (int i = 0; i < p->mpm; ++i) {
    int code = 0;
    if (!nopm) {
      char val[kVal];
      int len = findstrflagxn("PMx", cfg(c), val, sizeof val, 1, i + 1);
      if (len < 0) {
        // A site with no PM flag is taken as empty, except on type 10, where it counts as code 1.
        // NOPM avoids this and leaves code 0.
        code = p->type == 10 ? 1 : 0;
      } else {
        auto m = pm_code(std::string_view(val, size_t(len)));
        if (!m) {
          std::printf("Bad processor module spec: %s\n", val);
          return -1;
        }
        code = *m;
      }
    }
    p->pmtype[i] = uint8_t(code);
    p->pmrev[i] = 1;
    if (code != 0) ++c.pms_found;
  }
  p->pmsel = int8_t(pm_selection(p->pmtype, p->fgen));
  p->pmindex = int8_t(iflag(c, "PMI"));
  // NPM changes the stored count but not pms_found, which design_rules passes on later.
  p->npm = int8_t(iflagdef(c, "NPM", c.pms_found));
  bool hestra = false;
  for (auto t : p->pmtype) hestra = hestra || t == 1 || t == 2;
  // Type 6 without a module of code 1 or 2 gets QUBF_HS by default. HS=0 withholds that default
  // but does not clear a bit module_sites has set.
  if (iflagdef(c, "HS", (p->type == 6 && !hestra) ? 1 : 0) > 0) p->flags |= QUBF_HS;
  return kGoOn;
}

// Runs for devices that skipped identification too. K8 wins when K7 is also given; both come after
// pm_sites, so its pmsel was chosen with the identified fgen.
int port_flags(OpenCtx& c) {
  QUBSTRUCT* p = c.p;
  if (iflag(c, "K7") > 0) p->fgen = 7;
  if (iflag(c, "K8") > 0) p->fgen = 8;
  std::string port = sflag(c, "PORT", 1);
  if (port.empty()) {
    if (p->pmindex >= 0) p->pmsel = p->pmindex;
    p->ptype = 0;
    p->side = 3;
  } else {
    auto ps = parse_port(port);
    if (!ps) {
      std::printf("Bad port name: %s\n", port.c_str());
      return -1;
    }
    // An index in the port name overrides PMI, and a resulting index of 0 or more overrides the
    // pmsel from pm_sites. clear_pmsel is applied last and beats both.
    if (ps->pmindex >= 0) p->pmindex = int8_t(ps->pmindex);
    if (p->pmindex >= 0) p->pmsel = p->pmindex;
    p->ptype = int8_t(ps->ptype);
    p->pindex = int8_t(ps->pindex);
    auto s = port_side(*ps, p->mtype[0], p->mtype[1]);
    p->side = int8_t(s.side);
    if (s.clear_pmsel) p->pmsel = 0;
  }
  // Has to follow the choice of side, since a bare QDRX takes its value from it: with no PORT flag
  // it gives 3. It also replaces the value set by module_sites.
  if (present(c, "QDRX")) p->qdrx = uint8_t(bare(c, "QDRX") ? p->side : iflag(c, "QDRX"));
  if (iflag(c, "ALT") > 0) p->flags |= QUBF_ALT;
  return kGoOn;
}

void clock_and_tuner_flags(OpenCtx& c) {
  QUBSTRUCT* p = c.p;
  std::string mux = sflag(c, "MUXCLK", 1);
  if (!mux.empty()) {
    // The first character alone selects the source. An illegal one is reported and muxclk stays
    // 255, as zero_handle set it; N selects a source without QUBF_MUXCLK.
    int src = muxclk_source(mux[0]);
    if (src < 0) {
      std::printf("Illegal MUXCLK=%s flag - ignored\n", mux.c_str());
    } else {
      p->muxclk = uint8_t(src);
      if (mux[0] != 'N') p->flags |= QUBF_MUXCLK;
    }
  }
  if (iflag(c, "INTCLK") > 0) p->muxclk = 1;
  if (iflag(c, "XSOE") > 0) p->clkopts |= 0x10;
  if (iflag(c, "XSAC") > 0) p->clkopts |= 0x20;
  if (iflag(c, "XSTRM") > 0) p->clkopts |= 0x80;
  if (iflag(c, "NCCLK") > 0) p->clkopts |= 0x40;
  if (iflag(c, "PWR5OFF") > 0) p->pwropts |= 0x80;
  // Tested after INTCLK, so that a source of 1 set by that flag gets QUBF_PCLK as well.
  if (p->muxclk == 1 || p->muxclk == 6) p->flags |= QUBF_PCLK;
  // Source 5 implies the same option bit as the XSAC flag.
  if (p->muxclk == 5) p->clkopts |= 0x20;
  for (const auto& t : tuner_option_bits())
    if (iflag(c, t.name) > 0) p->topts |= t.bits;
  if (iflag(c, "PRESAMP") > 0) p->ratio = 1.0;
  p->mcs = uint8_t(iflagdef(c, "MCS", 0));
  p->mci = iflagdef(c, "MCI", 0);
}

int enter_lock(OpenCtx& c) {
  QUBSTRUCT* p = c.p;
  p->brkword = 0;
  p->brk = c.brk ? c.brk : &p->brkword;
  psave = p;
  qub_lock(p, 1);
  p->state = QUB_OPEN;
  p->fsec = -1.0; // no external time given with the TCOFF key yet
  // Applies when the two low mode bits are set and no other flag is: the open stops with result 0,
  // the lock step done and the state open.
  if (p->flags == 3) return 0;
  // Waits for a busy card, up to 100 pauses of 10 ms, about one second. If it is still busy the
  // open does not fail; it goes on in state QUB_LOCKBUSY, and design_rules then leaves the card
  // alone.
  for (int i = 0; i < 100 && qub_lock(p, 5) == 1; ++i) qor::os::clock().sleep_us(10000);
  if (qub_lock(p, 5) == 1) p->state = QUB_LOCKBUSY;
  std::memcpy(p->ioccode, "XXXX", 4);
  // A placeholder that design_rules replaces when it can read the real signature.
  set_soc_signature(p, sig_word("XXXX"));
  // With NOSIG the open succeeds here, before design_rules and finish, unless the core is hosted.
  if (c.nosig > 0 && !qor::device::core_hosted(p)) return 1;
  return kGoOn;
}

void design_rules(OpenCtx& c) {
  QUBSTRUCT* p = c.p;
  if (!p->isY5 || p->state != QUB_OPEN) return;
  int32_t sig = 0, ver = 0;
  if (getPortSig(p, 0, 0, &sig, &ver) >= 0) set_soc_signature(p, sig);
  if (p->fgen != 8) {
    for (int i = p->mpm; i < 4; ++i) p->pmtype[i] = 0;
    return;
  }
  // A register counts as an engine id if its upper 16 bits hold the mark; its low byte is then the
  // value. Without the mark the field is -1, and finish asks KEY_NVME for nvme.
  uint32_t w94 = uint32_t(qub_nv_read_l(p, qor::hw::kRegEngineId0)),
           w98 = uint32_t(qub_nv_read_l(p, qor::hw::kRegEngineId1));
  p->nvme = (w94 >> 16) == qor::hw::kEngineIdMark ? int8_t(w94 & 0xFF) : -1;
  p->niop = (w98 >> 16) == qor::hw::kEngineIdMark ? int8_t(w98 & 0xFF) : -1;
  int32_t words[2] = {0, 0};
  // The two words carry eight characters with no terminator; the ninth byte stays zero, so strlen
  // stops even on a full name.
  char name[9] = {};
  if (getPortSig(p, 0, 1, &words[0], &words[1]) >= 0) std::memcpy(name, words, 8);
  apply_design_name(p, {std::string_view(name, std::strlen(name)), uint32_t(p->dsig), c.pms_found});
}

int finish(OpenCtx& c) {
  QUBSTRUCT* p = c.p;
  // The current value is passed as the default, so an absent flag keeps what the design set. NIOP
  // and NVME work the same way.
  p->siop = int8_t(iflagdef(c, "SIOP", p->siop));
  p->niop = int8_t(iflagdef(c, "NIOP", p->niop));
  // The engine mode, and the packet mode from it (ETH for none).
  auto mode_flag = [&](const char* name, int def) {
    // The default goes in as a mode, is turned into its choice for the lookup, and the choice
    // found is turned back into a mode.
    return hw::packet_mode_of_choice(findchoiceflagdef(name, cfg(c), kNioChoices, hw::packet_mode_choice(def)));
  };
  p->nio = int8_t(mode_flag("NIO", hw::kPktNone));
  // Each result is the default of the next lookup, so PKTY wins over PKTMODE, which wins over NIO.
  int pkt = p->nio == hw::kPktNone ? hw::kPktEth : p->nio;
  pkt = mode_flag("PKTMODE", pkt);
  pkt = mode_flag("PKTY", pkt);
  p->pktmode = int8_t(pkt);
  p->nioin = sflag(c, "IPORT", 1) == "NIO" ? 1 : 0;
  p->nvme = int8_t(iflagdef(c, "NVME", p->nvme));
  p->up12 = uint8_t(iflagdef(c, "UP12", 0));
  p->flashport = uint8_t(iflagdef(c, "FLASHPORT", 0));
  if (iflag(c, "QORPM") > 0) p->type = 99;
  qub_tuner_config(p);
  if (verbose(c))
    std::printf("Open Type=%d Port=%d.%d Chns=%d Cpc=%d IOM=(%d,%d) PM=(%d,%d) Flags=%x\n", p->type, p->ptype,
                p->pindex, p->chns, p->cpc, p->mtype[0], p->mtype[1], p->pmtype[0], p->pmtype[1], p->flags);

  p->tcmode = 0;
  std::string tc = sflag(c, "TC", 1);
  if (!tc.empty()) qub_parsetc(p, tc.c_str(), 0);
  p->tccalib = finddblflagdef("ATCCALIB", cfg(c), 0.0);
  p->drvver = qub_getkeyl(p, 0, KEY_DRIVER);
  if (p->nvme < 0) p->nvme = int8_t(qub_getkeyl(p, 0, KEY_NVME));
  if (qor::device::core_hosted(p)) p->ptype = int8_t(uint32_t(p->tcsig) == uint32_t(sig_word("TFDD")) ? 4 : 7);
  if (iflag(c, "TPLRS") > 0) test_memory(p, 0, 15, 0);
  p->igmptimer = finddblflagdef("IGMPTIMER", cfg(c), -1.0);
  p->vctltimer = finddblflagdef("VCTLTIMER", cfg(c), 0.1);
  double vctl = finddblflag("VCTL", cfg(c));
  // VCTL is a rate and the timer its period: VCTL=20 gives 0.05 and overrides VCTLTIMER. The test
  // also keeps a zero from being divided by.
  if (vctl > 0) p->vctltimer = 1.0 / vctl;
  p->flowlevel = -1.0;
  // The stream start time until a start records its own: seconds since 1950.
  p->starttime = qub_time();
  iom_init(p);
  doXcvrInit(p);
  return 1;
}

} // namespace qor::card::open

// Runs the steps in order; a step that returns anything but kGoOn ends the open with that result.
// That is -1 for an error, 1 for success, including the early ends at DEVNO=99, UCVER and NOSIG,
// and 0 from enter_lock.
extern "C" int qub_open(QUBSTRUCT* p, const char* config, volatile int32_t* brk, int mode) {
  using namespace qor::card::open;
  qor::card::register_layers();
  if (p == nullptr) {
    std::printf("Err: qub_open of a null handle\n");
    return -1;
  }
  // Uses the handle's address and not its content, so it can stand before zero_handle. It must
  // live until finish has read its keys; the destructor ends it on every return.
  const qor::card::keys::OpenReads own_reads(p);
  OpenCtx c;
  c.p = p;
  c.caller = config;
  c.brk = brk;
  c.mode = mode;
  zero_handle(c);
  int r = build_config(c);
  if (r != kGoOn) return r;
  first_flags(c);
  if ((r = early_flags(c)) != kGoOn) return r;
  char host[256] = {};
  // One byte is held back so that a cut-off name still ends in zero. On failure the name is empty,
  // which a NODE flag with a value will not match.
  if (::gethostname(host, sizeof host - 1) != 0) host[0] = 0;
  if ((r = check_node(c, host)) != kGoOn) return r;
  if ((r = open_device(c)) != kGoOn) return r;
  // Skipped for the RAM disk and the NVM window, which keep the type open_device gave them.
  if (!c.skip_ident) {
    if ((r = ucver_open(c)) != kGoOn) return r;
    if ((r = identify(c)) != kGoOn) return r;
    if ((r = mode_flags(c)) != kGoOn) return r;
    if ((r = module_sites(c)) != kGoOn) return r;
    if ((r = pm_sites(c)) != kGoOn) return r;
  }
  if ((r = port_flags(c)) != kGoOn) return r;
  clock_and_tuner_flags(c);
  if ((r = enter_lock(c)) != kGoOn) return r;
  design_rules(c);
  return finish(c);
}
