// The card boot: stop the card, load the controller code, the IOC code, each
// processor module's FPGA image and processor code, reload the I/O modules,
// clear and stamp the card's shared words, fix the bus settings, bring up
// the network engine and the NVMe controllers, and record the card's health.
// Every image goes through qub_loadfile and its CRC slots, so a reset of a
// running card reloads only what changed. A port handle only sets its own
// port up again; the hold flag just stops the card.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "boot/boot.h"
#include "boot/bridge_io.h"
#include "bus/ioc.h"
#include "bus/modclass.h"
#include "bus/pmbus.h"
#include "bus/pmident.h"
#include "card/socsig.h"
#include "device/handle.h"
#include "hw/blocks.h"
#include "hw/boot_hw.h"
#include "hw/bridge.h"
#include "hw/classcodes.h"
#include "hw/commands.h"
#include "hw/firmware_hw.h"
#include "hw/keys_hw.h"
#include "hw/memory.h"
#include "hw/modfacts.h"
#include "iom/iom.h"
#include "net/net.h"
#include "os/clock.h"
#include "pm/pm.h"
#include "qub.h"
#include "tune/tuners/tuners.h"

namespace qor::card {
namespace {

namespace hw = qor::hw;

const char* cfg(const QUBSTRUCT* p) { return p->config ? p->config : ""; }
bool verbose(const QUBSTRUCT* p) { return (p->verbose & QUBV_PROGRESS) != 0; }
void wait_us(uint64_t us) { qor::os::clock().sleep_us(us); }

using qor::boot::rreg;
using qor::boot::wreg;
void wcard(QUBSTRUCT* p, uint32_t addr, uint32_t value) {
  qub_acmd(p, hw::kCmdWrite, int32_t(addr), int32_t(value), -1);
}
uint32_t rcard(QUBSTRUCT* p, uint32_t addr) { return uint32_t(qub_acmd(p, hw::kCmdRead, int32_t(addr), 0, 0)); }
uint32_t word(const QUBSTRUCT* p, uint32_t off) { return uint32_t(p->cbase) | off; }

// A string flag's value, lower case; empty when absent.
std::string lower_flag(const QUBSTRUCT* p, const char* name) {
  char v[QUB_FLAGVAL];
  const int n = findstrflagn(name, cfg(p), v, sizeof v, -1);
  return n > 0 ? std::string(v, size_t(n)) : std::string();
}
// A flag's value as given (the case of the configuration string).
std::string flag_text(const QUBSTRUCT* p, const char* name) {
  char v[QUB_FLAGVAL];
  const int n = findstrflagn(name, cfg(p), v, sizeof v, 0);
  return n > 0 ? std::string(v, size_t(n)) : std::string();
}
bool has_flag(const QUBSTRUCT* p, const char* name) { return findflagp(name, cfg(p)) >= 0; }

const hw::PmModel* pm_model(int type) {
  for (const auto& m : hw::kPmModels)
    if (m.type == type) return &m;
  return nullptr;
}

// The boot of one handle; what it changes in the handle comes back on
// every return after the stop (the destructor).
class Boot {
public:
  Boot(QUBSTRUCT* p, int flags) : p_(p), arg_(uint32_t(flags)) {}
  ~Boot() {
    if (locked_) {
      if (brk_saved_) p_->brk = brk_;
      qub_lock(p_, 4);
    }
    p_->fgen = fgen_;
  }
  Boot(const Boot&) = delete;
  Boot& operator=(const Boot&) = delete;

  int run();

private:
  int port_reset();
  int side_check();
  void take_lock();
  void stop();
  bool controller_s5();
  bool controller_older();
  void ioc_code();
  void tuner_filters();
  int processor_modules();
  bool pm_site(int i, bool as_one, bool& loaded);
  void ioc_writes();
  void series_words();
  void stamp();
  void bus_settings();
  void pcie_settings();
  void network();
  void nvme();
  void load_filter_of_size(int32_t size, int port);

  QUBSTRUCT* p_;
  uint32_t arg_;
  uint32_t flags_ = 0;
  uint8_t fgen_ = 0;
  uint32_t topts_ = 0;
  bool running_ = false;
  int force_ = 0;
  bool locked_ = false;
  bool brk_saved_ = false;
  volatile int32_t* brk_ = nullptr;
  int32_t soc_sig_ = 0;
};

int Boot::run() {
  QUBSTRUCT* p = p_;
  topts_ = p->topts;
  fgen_ = p->fgen;
  if (p->type <= hw::kTypeNoGeneration) p->fgen = 0;
  if (p->type == hw::kTypeRamDisk || p->type == hw::kTypeMemory || p->type == hw::kTypeStandalonePm)
    return hw::kResetBooted;

  running_ = qub_active(p, 1) >= 0;
  flags_ = arg_ | p->flags;

  if (flags_ & hw::kResetHold) {
    qub_lock(p, 3);
    if (running_) qub_disable_nvme(p, -1);
    wreg(p, hw::kRegMcsr, hw::kMcsrHoldCard);
    qub_lock(p, 4);
    return hw::kResetHeld;
  }

  force_ = findintflagdef("FORCE", cfg(p), running_ ? 0 : 1);

  // The load slots: what a running card holds is kept, unless FORCE asks
  // for everything again (a running GPS module is kept even then, unless
  // FORCE is 2). A slot not refilled is cleared: what this handle loaded
  // before is no guide once the card's own words are not trusted (a card
  // stopped or held, perhaps by another program that loaded other images,
  // or booted by an older version), nor when FORCE asks for everything.
  const bool trusted = running_ && int32_t(rcard(p, word(p, hw::kVersionWord))) > hw::kCrcWordsSince;
  for (int slot = 0; slot < hw::kLoadSlots; ++slot) {
    const bool gps = (slot == hw::kSlotSite1 || slot == hw::kSlotSite1 + 1) && hw::module_is_gps(p->mtype[slot - 1]);
    const bool refill = trusted && (force_ <= 0 || (gps && force_ != 2));
    p->loadcrc[slot] = refill ? rcard(p, word(p, hw::kLoadCrcWords + uint32_t(slot))) : 0;
  }

  if (!(flags_ & hw::kResetBoot)) {
    if (p->ptype != 0) return port_reset();
    if (force_ <= 0) {
      const int r = side_check();
      if (r != 0) return r;
    }
  }

  take_lock();
  stop();
  if (p->isY5 ? !controller_s5() : !controller_older()) return -1;
  qub_acmd(p, hw::kCmdPlatform, 0, p->plat, 0);
  ioc_code();
  if (p->isY4) {
    qub_setup_ioc_clk(p, -2, int(p->iocclk));
    wait_us(hw::kIocClockSettleUs);
  }
  const int failed = processor_modules();
  resyncIOCclocks(p);
  qub_tuner_config(p);
  qub_tuner(p, -1, 16, 10000000, 64, 0, 0.0, int(hw::kResetHold));
  const int modules = reloadModuleCode(p);
  ioc_writes();
  series_words();
  stamp();
  bus_settings();
  network();
  nvme();
  qub_setup_sysmon(p, 0);
  qub_log(p, 1);
  if (p->isY4 || p->isY5) {
    const int32_t zero = 0;
    qub_wpm(p, 0, hw::kPmJtagZero, &zero, 4, 1);
  }
  // A card that stopped answering on the way (a card command that timed
  // out marks the handle dead) has not been booted, whatever the steps
  // before gave.
  if (p->state <= 0) return -1;
  const int r = modules - failed;
  return r < 0 ? r : hw::kResetBooted;
}

// A port handle: its own port set up again on a card that runs this
// software.
int Boot::port_reset() {
  QUBSTRUCT* p = p_;
  if (!running_) qub_fixup(p);
  const uint32_t v = rcard(p, word(p, hw::kVersionWord));
  if (v == ACMD_TIMEOUT) return -1;
  if (int32_t(v) != hw::kSoftwareVersion) {
    std::printf("HOST software version #%d does not match card #%d - aborting\n", hw::kSoftwareVersion, int32_t(v));
    return -1;
  }
  getIOCsig(p, 0);
  if (verbose(p)) std::fprintf(stderr, "Resetting Module/Port #%d\n", p->pindex);
  qub_ioport(p, -1, -1, 0, 0, 16, 1000000, 0.0, 64, 0, int(hw::kResetHold));
  const uint32_t at = word(p, hw::kTimeWords + ((p->pindex & 1) ? 1u : 2u));
  wcard(p, at, uint32_t(int64_t(qub_time())));
  return hw::kResetPort;
}

// A card handle with a side: this side's channels cleared; a boot that
// would stop the other side's running channels is left alone (3).
int Boot::side_check() {
  QUBSTRUCT* p = p_;
  const int side = findintflagdef("SIDE", cfg(p), 0);
  if (side <= 0) return 0;
  const int cleared = checkSide(p, side, 1);
  if (cleared > 0) std::printf("Cleared %d channels on side=%d \n", cleared, side);
  const int left = checkSide(p, 0, 0);
  if (left > 0) {
    std::printf("Leaving reset of side=%d to preserve %d channels on alternate side\n", side, left);
    return hw::kResetHeld;
  }
  return 0;
}

void Boot::take_lock() {
  qub_lock(p_, 3);
  locked_ = true;
  if (flags_ & hw::kResetNoBrk) {
    brk_ = p_->brk;
    brk_saved_ = true;
    p_->brk = &p_->brkword;
  }
}

void Boot::stop() {
  QUBSTRUCT* p = p_;
  wreg(p, hw::kRegMcsr, p->isY5 ? hw::kMcsrHoldCard : hw::kMcsrStopProcessors);
  wait_us(hw::kStopSettleUs);
  for (int off : hw::kStopClears) wreg(p, off, 0);
}

// Series 5: the SoC's own signature and version, then its code.
bool Boot::controller_s5() {
  QUBSTRUCT* p = p_;
  wreg(p, hw::kRegBootNvme, 0);
  int32_t sig = 0, ver = 0;
  getPortSig(p, 0, 0, &sig, &ver);
  soc_sig_ = sig;
  qub_setkeyl(p, 0, hw::kKeyTpoe, findintflagdef("TPOE", cfg(p), 0));
  wreg(p, hw::kRegIocByte, hw::kAiocBootStart);
  rreg(p, hw::kRegIocByte);
  wait_us(hw::kAiocSettleUs);
  const int r = qub_loadfile(p, "*", p->fgen ? LOAD_JVM : LOAD_PPC);
  char s[5] = {};
  std::memcpy(s, &sig, 4);
  const std::string want = flag_text(p, "PM0FPGA");
  if (!want.empty()) {
    // The value names the signature's characters from the third on: all
    // of the value must match them, and a longer value cannot.
    const std::string rest(s + 2);
    if (want.size() > rest.size() || rest.compare(0, want.size(), want) != 0) {
      std::printf("WARNING: SoC Sig=%.4s not compatible with required PM0FPGA=%.4s. See help on SoC to reload flash\n",
                  s, want.c_str());
      return false;
    }
  }
  if (r < 0) return false;
  if (ver != hw::kSoftwareVersion && !has_flag(p, "NOVERSION")) {
    std::printf("WARNING: SoC Ver=%d not equal to Software Ver=%d. See help on SoC to reload flash\n", ver,
                hw::kSoftwareVersion);
    return false;
  }
  if (p->type == hw::kTypeSlr && !has_flag(p, "NOSLR")) {
    const int mhz = findintflagdef("MEMSPEED", cfg(p), hw::kMemSpeedDefault);
    const std::string name = "*_slr" + std::to_string(mhz);
    const int s = qub_loadfile(p, name.c_str(), LOAD_SLR);
    wait_us(hw::kSlrSettleUs);
    if (s < 0) {
      std::printf("WARNING: Problem configuring SL clock=%dMHz. See help on SLR.\n", mhz);
      return false;
    }
  }
  test_memory(p, 0, force_ > 0 ? 5 : 0, 0);
  return true;
}

bool Boot::controller_older() { return qub_loadfile(p_, "*", LOAD_SHARC) >= 0; }

void Boot::ioc_code() {
  QUBSTRUCT* p = p_;
  std::string type = lower_flag(p, "IOC");
  if (type.empty()) {
    char buf[kIoctypeBytes] = {};
    ioctype(p, buf);
    type = buf;
  }
  if (p->isY5) {
    wcard(p, word(p, hw::kSocSigWord), uint32_t(soc_sig_));
    set_soc_signature(p, soc_sig_);
    getIOCsig(p, 0);
    setIOCsig(p, 0, type.c_str());
    if (p->type == hw::kTypeSlr) {
      wreg(p, hw::kRegIocByte, (p->flags & QUBF_HS) ? hw::kAiocClockHs : hw::kAiocClockLs);
      rreg(p, hw::kRegIocByte);
    }
    qub_wpbx(p, 0, hw::kPmBusReset0, 0);
    qub_wpbx(p, 0, hw::kPmBusReset1, 0);
  } else {
    const std::string name = "*_" + type;
    qub_loadfile(p, name.c_str(), LOAD_IOCONLY);
  }
}

void Boot::load_filter_of_size(int32_t size, int port) {
  const char* name = size == 10 ? "res_10x2048_100" : size == 8 ? "res_8x256_100" : nullptr;
  if (name) qub_loadfile(p_, name, LOAD_FILTER | port);
}

// Series 5: the filters of the card's own tuner engine.
void Boot::tuner_filters() {
  QUBSTRUCT* p = p_;
  const uint32_t sig = uint32_t(qub_rpb(p, 0, hw::kTunerWindow | hw::kEngineSig));
  const int32_t size = qub_rpb(p, 0, hw::kTunerWindow | hw::kEngineSize);
  if (sig == hw::kTfddSig) load_filter_of_size(size, 0);
}

// The processor modules, site by site: the count of those whose FPGA failed
// to load.
int Boot::processor_modules() {
  QUBSTRUCT* p = p_;
  // The selected processor module (0 none, 1 or 2 one, 3 both) addresses
  // the filter loads: none for the card's own tuner engine, each module in
  // turn for its own; the caller's selection comes back at the end and
  // decides whether both modules load as one.
  const int8_t pmsel = p->pmsel;
  const int32_t tkind = p->tkind;
  if (p->isY5) {
    p->pmsel = 0;
    p->tkind = hw::kTunerKindEngine;
    tuner_filters();
  }
  const bool as_one = pmsel == 3 && p->pmtype[0] == p->pmtype[1] && p->pmtype[0] != hw::kPmJadrik &&
                      p->pmrev[0] == p->pmrev[1] && !has_flag(p, "PM1FPGA") && !has_flag(p, "PM2FPGA");
  for (int i = 0; i < hw::kTunerCfgCount; ++i) wcard(p, word(p, hw::kTunerCfgWords + uint32_t(i)), 0);
  set_tcfg(p, 0, 0, uint32_t(hw::kTunerWindow));
  if (p->npm == 0) set_tcfg(p, 1, 0, uint32_t(hw::kPmWindow));
  int failed = 0;
  bool loaded = false;
  const int sites = p->mpm < 4 ? p->mpm : 4;
  for (int i = 0; i < sites; ++i) {
    p->pmsel = int8_t(i + 1);
    if (!pm_site(i, as_one, loaded)) ++failed;
  }
  p->pmsel = pmsel;
  p->topts = topts_;
  if (p->isY5) p->tkind = tkind;
  return failed;
}

// One processor-module site: false when its FPGA failed to load. A module
// whose processor code does not load (the loader says why) is left as far
// as it got, without its memory, messages and tuner set-up, and does not
// count against the boot: a site's optional code may be missing.
bool Boot::pm_site(int i, bool as_one, bool& loaded) {
  QUBSTRUCT* p = p_;
  const int port = hw::kPmFirstPort + i;
  const int type = int8_t(p->pmtype[i]);
  if (type == hw::kPmTest && p->isY5) test_memory(p, port, 12, 0);
  if (type <= 0) return true;
  const hw::PmModel* m = pm_model(type);
  const int irlen = m ? m->irlen : hw::kPmUnknownIr;
  if (p->isY4) wcard(p, word(p, hw::kJtagIrWord), hw::kJtagIrPattern << irlen);

  int32_t id = 0;
  qub_jtag(p, port, hw::kIrIdcode, &id, -32, 0);
  const uint32_t got = uint32_t(id) & hw::kIdMask;
  const uint32_t want = m ? m->idcode : 0;
  std::string stem = m ? m->stem : "";
  if (type == hw::kPmJadrik && got == hw::kJadrikX) {
    stem += "x";
  } else if (m == nullptr || got != want) {
    std::printf("Wrong PM=%d sig=%08x for PM type=%d sig=%08x\n", i + 1, got, type, want);
    p->pmtype[i] = 0;
    return true;
  }

  // The image: stem, generation letters, then the site's suffix.
  const bool newest = type == 8 || type == 9 || type == 10;
  std::string tail = newest ? "rr" : p->isY5 ? "hh" : "ss";
  char v[QUB_FLAGVAL];
  const int n = findstrflagxn("PMxFPGA", cfg(p), v, sizeof v, -1, i + 1);
  std::string name;
  if (n > 0 && v[0] == '/') {
    name.assign(v, size_t(n));
  } else {
    if (n > 0) tail.append(v, size_t(n));
    else if (p->topts & hw::kToptWbTr) tail += "tr";
    else if (p->topts & hw::kToptWbT) tail += "tf";
    name = stem + "_" + tail;
  }

  int32_t sig = 0, ver = 0, user = 0;
  getPortSig(p, port, 0, &sig, &ver);
  qub_jtag(p, port, hw::kIrUidcode, &user, -32, 0);
  if (verbose(p)) {
    char s[5] = {};
    std::memcpy(s, &sig, 4);
    std::fprintf(stderr, "PM Load Sig=%s on Sig=%.4s Ver=%d Id=%x\n", tail.c_str(), s, ver, unsigned(user));
  }

  const int load_port = (i == 0 && as_one) ? hw::kPmAllPort : port;
  const uint32_t jsel = getJTAGsel(p, load_port);
  const int r = qub_loadfile(p, name.c_str(), load_port | LOAD_PMFPGA);
  if (r < 0) {
    std::printf("Bad FPGA Load of Sig=%s on Processor Module #%d type=%s\n", tail.c_str(), load_port - 10,
                getPmName(type));
    p->pmtype[i] = 0;
    return false;
  }
  if (i == 0 || !as_one) loaded = r > 0;

  // Processor code.
  int c;
  if (m->ppc) {
    std::string ppc = lower_flag(p, "PPC");
    const std::string code = std::string("qorhestra") + "ppc_" + (ppc.empty() ? "def" : ppc);
    c = qub_loadfile(p, code.c_str(), LOAD_PPC | port);
  } else {
    const int tpoe = findintflagdef("PMTPOE", cfg(p), 0);
    qub_acmd(p, hw::kCmdNodeWrite, int32_t(jsel | hw::kCodeCtl),
             tpoe > 0 ? int32_t(uint32_t(tpoe - 1) | hw::kTpoeOn) : 0, 1);
    const std::string jvm = lower_flag(p, "JVM");
    const std::string code = jvm.empty() ? stem : jvm;
    c = qub_loadfile(p, code.c_str(), LOAD_JVM | port);
  }
  if (c < 0) return true;

  if (findintflagdef("PMMEM", cfg(p), 1) != 0) {
    test_memory(p, port, force_ > 0 ? 5 : 0, 0);
    if (p->isY5) {
      test_memory(p, port, 11, 0);
      test_memory(p, port, 12, 0);
      qub_wpbx(p, 0, int32_t(uint32_t(p->pmsel) << hw::kPmMemShift | uint32_t(hw::kPmMemCtl)), 0);
    }
  }
  qub_msg(p, port, hw::kNodeMsgInit, -1, nullptr, 0, 0, 1000);
  set_tcfg(p, i + 2, i + 1, uint32_t(hw::kPmWindow));
  if (m->ppc) {
    p->tkind = hw::kTunerKindHestra;
    qub_acmd(p, hw::kCmdNodeWrite, int32_t(hw::kHestraTuner | (p->isY5 ? jsel : 0)), hw::kHestraTunerGo, 1);
  } else {
    const int32_t size = qub_rpb(p, i + 1, hw::kPmWindow | hw::kEngineSize);
    p->tkind = hw::kTunerKindEngine;
    if (loaded) load_filter_of_size(size, i * 10 + hw::kFilterPortBase);
  }
  qub_wpbx(p, i + 1, hw::kPmBusReset0, 0);
  qub_wpbx(p, i + 1, hw::kPmBusReset1, 0);
  qub_setup_sysmon(p, port);
  return true;
}

void Boot::ioc_writes() {
  QUBSTRUCT* p = p_;
  qub_acmd(p, hw::kCmdSideStart, hw::kSideStartAll, 0, 0);
  qub_acmd(p, hw::kCmdIocWrite, hw::kIocRegA, 0, 2);
  qub_acmd(p, hw::kCmdIocWrite, hw::kIocRegB, 0, 1);
  qub_acmd(p, hw::kCmdIocWrite, hw::kIocRegC, 0, 1);
  qub_acmd(p, hw::kCmdIocWrite, hw::kIocRegD, 0, 4);
  if (p->isY4) qub_acmd(p, hw::kCmdIocWrite, hw::kIocRegS4, 0, 1);
  if (p->isY5) {
    qub_acmd(p, hw::kCmdIocWrite, hw::kIocMuxSel, p->muxclk, 1);
    qub_acmd(p, hw::kCmdIocWrite, hw::kIocMuxCtl, p->clkopts, 1);
  }
  for (uint32_t w = hw::kSideWordsFrom; w <= hw::kSideWordsTo; ++w) wcard(p, word(p, w), 0);
  wcard(p, word(p, hw::kSideWordExtra), 0);
  qub_tuner_ovsr(p, 0, 3, 0);
}

void Boot::series_words() {
  QUBSTRUCT* p = p_;
  if (p->isY4) {
    for (int b = hw::kSpareBlockFirst; b <= hw::kSpareBlockLast; ++b) {
      const uint32_t block = word(p, hw::kBlocks + uint32_t(hw::kBlockWords * b));
      wcard(p, block + hw::Caddr, word(p, hw::kSpareStaging));
      wcard(p, block + hw::Cind, word(p, hw::kSpareStaging));
      wcard(p, block + hw::Csize, uint32_t(hw::kSpareSize));
    }
  }
  if (p->isY5) {
    uint32_t feature = (p->type == 8 && p->buswidth > 1) ? hw::kFeatureWide : 0;
    if (p->nvme > 0) feature |= hw::kFeatureNvme;
    wcard(p, word(p, hw::kFeatureWord), feature);
    wcard(p, hw::kS5FeatureAddr, feature);
    wcard(p, hw::kS5MaskAddr, 0xFFFFFFFFu);
    wcard(p, hw::kS5ClearA, 0);
    wcard(p, hw::kS5ClearB, 0);
  }
}

void Boot::stamp() {
  QUBSTRUCT* p = p_;
  wcard(p, word(p, hw::kVersionWord), uint32_t(hw::kSoftwareVersion));
  const uint32_t now = uint32_t(int64_t(qub_time()));
  for (int i = 0; i < hw::kTimeWordCount; ++i) wcard(p, word(p, hw::kTimeWords + uint32_t(i)), now);
  qub_acmd(p, hw::kCmdPing, hw::kSideStartAll, 0, 0);
  wreg(p, hw::kRegMcsr, 0);
}

void Boot::bus_settings() {
  QUBSTRUCT* p = p_;
  if (p->busclock < hw::kPcieClock) {
    const uint32_t lat = (uint32_t(qub_rcfg(p, hw::kPciLatencyCfg)) >> hw::kPciLatencyShift) & 0xFF;
    if (lat < hw::kPciLatencyMin) {
      if (verbose(p)) std::fprintf(stderr, "Low System PCI Latency Timer = %02x, override in effect\n", lat);
      wreg(p, hw::kRegPlat, uint32_t(hw::kPlatOverride));
    }
    return;
  }
  pcie_settings();
}

// PCIe: the read request and write payload fields of the device control
// word kept inside what the card takes.
void Boot::pcie_settings() {
  QUBSTRUCT* p = p_;
  if (findintflagdef("PCICAP", cfg(p), 0) > 0) qub_cap(p, 1);
  uint32_t dc = rreg(p, hw::kRegDevCtl);
  const uint32_t before = dc;
  auto field = [&](int shift) { return int((dc >> shift) & hw::kFieldMask); };
  auto set = [&](int shift, int v) {
    dc = (dc & ~(hw::kFieldMask << shift)) | (uint32_t(v) & hw::kFieldMask) << shift;
  };
  const int rr = field(hw::kReadReqShift);
  int want = rr == 0                     ? int(hw::kReadReqDefault)
             : rr < int(hw::kReadReqMin) ? int(hw::kReadReqMin)
             : rr > int(hw::kReadReqMax) ? int(hw::kReadReqMax)
                                         : rr;
  if (want != rr || p->fgen != 0) {
    if (verbose(p))
      std::fprintf(stderr, "System PCIe Read Payload=%d out of range (1,3), override=%d in effect\n", rr, want);
    set(hw::kReadReqShift, want);
  }
  int lo = 0, hi = 0;
  if ((p->type == 8 && p->revision == 5) || p->type == 9) lo = hi = 1;
  else if (p->type == 8) hi = 1;
  const int pl = field(hw::kPayloadShift);
  if (pl < lo || pl > hi) {
    const int v = pl < lo ? lo : hi;
    if (verbose(p))
      std::fprintf(stderr, "System PCIe Write Payload=%d out of range (%d,%d), override=%d in effect\n", pl, lo, hi, v);
    set(hw::kPayloadShift, v);
  }
  if (has_flag(p, "WMPL")) {
    const int v = findintflag("WMPL", cfg(p));
    if (verbose(p)) std::fprintf(stderr, "System PCIe Write Payload override=%d in effect\n", v);
    set(hw::kPayloadShift, v);
  }
  if (dc != before || (p->fgen != 0)) wreg(p, hw::kRegDevCtl, dc);
}

void Boot::network() {
  QUBSTRUCT* p = p_;
  if (p->plat >= 1 && p->plat <= 4) {
    setTpMpc(p, hw::kTpMpcA);
    setTpMpc(p, hw::kTpMpcB);
    if (p->niop <= 0) {
      const double qlr = finddblflagdef("QLR", cfg(p), hw::kQlrDefault);
      setup_SI514(finddblflagdef("QREF", cfg(p), qlr * 1000.0 / 64.0), p);
    }
  }
  if (p->plat <= 0 || p->niop <= 0) return;
  const bool node1 = p->plat == 6 && p->niop > 3 && p->npm > 0;
  const bool node2 = p->plat == 6 && p->niop > 7 && p->npm > 1;
  for (int i = 0; i < hw::kQsfpLanes; ++i) {
    if (p->plat <= 5) qub_wpb(p, 0, hw::kQsfpLaneWord, i << 8);
    if (node1) qub_wpb(p, 1, hw::kQsfpLaneWord, i << 8);
    if (node2) qub_wpb(p, 2, hw::kQsfpLaneWord, i << 8);
  }
  qub_ifup_qsfp(p, p->niop, 0);
  const int jvm1 = LOAD_JVM | (1 << hw::kLoadOptionShift);
  if (p->plat <= 5) qub_loadfile(p, "qornio", jvm1);
  if (node1) qub_loadfile(p, "qornio", jvm1 | hw::kPmFirstPort);
  if (node2) qub_loadfile(p, "qornio", jvm1 | (hw::kPmFirstPort + 1));
  qub_ifup_qsfp(p, p->niop, 1);
}

void Boot::nvme() {
  QUBSTRUCT* p = p_;
  if (p->plat <= 0 || p->nvme <= 0) return;
  for (int bit = 1; bit <= 2; ++bit) {
    if (!(p->nvme & bit)) continue;
    if (p->plat == hw::kPlatNvmeDirect) qub_nvm_stat(p, bit, hw::kNvmeStatusArg);
    else if (p->npm >= bit) qub_nvm_stat(p, bit + 10, hw::kNvmeStatusArg);
  }
  for (int i = 0; i < hw::kNvmeQueues; ++i) {
    wcard(p, hw::kNvmeQueueWords + uint32_t(2 * i), uint32_t(i) << 20 | 8);
    wcard(p, hw::kNvmeQueueWords + uint32_t(2 * i + 1), 0xFFFFFFFFu);
  }
}

} // namespace
} // namespace qor::card

extern "C" {

int qub_reset(QUBSTRUCT* p, int flags) {
  if (!qor::device::good_magic(p)) return qub_badmagic(p);
  // A handle that holds no open card (DEVNO=99 opens none; or one closed
  // since) has nothing to boot: every card access would fail.
  if (p->state == QUB_CLOSED) {
    std::printf("Err: qub_reset of device #%d: no card is open on this handle\n", p->devno);
    return -1;
  }
  qor::card::Boot boot(p, flags);
  return boot.run();
}

int dump_iom(QUBSTRUCT* p, int side) {
  if (!qor::device::good_magic(p)) return qub_badmagic(p);
  for (int k = 0; k < qor::hw::kIomDumpWords; ++k) {
    const uint32_t addr = qor::hw::kIomDumpFirst + uint32_t(k) * qor::hw::kIomDumpStep;
    const int32_t w = qub_jpmemrd(p, side, int32_t(addr), 4);
    if (p->verbose & QUBV_PROGRESS)
      std::printf("IOM addr=%04x data=%08x\n", unsigned(addr - qor::hw::kIomDumpBase), unsigned(w));
  }
  return 0;
}

} // extern "C"
