// Core objects: loading core-model plug-ins, their lifecycle and
// configuration calls, the library-hosted core of a CORE=(...) port option
// and the per-channel plan table.
#include <dlfcn.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "bus/pmbus.h"
#include "hw/core_hw.h"
#include "os/backend.h"
#include "tune/cores/cores.h"

namespace qor::tune {
namespace {

// Longest texts with their terminating zero.
constexpr size_t kNameMax = 40, kVarMax = 64, kRootMax = 48, kSymbolMax = 48, kPath1Max = 88, kPath2Max = 80;

// The name becomes part of two file paths and of a symbol, so anything that could leave the core
// folder is refused. The size test leaves 39 characters as the longest name.
bool name_ok(std::string_view name) {
  if (name.empty() || name.size() >= kNameMax) return false;
  if (name.find('/') != std::string_view::npos || name.find("..") != std::string_view::npos) return false;
  // The cast matters where char is signed: bytes from 0x80 up would turn negative and be refused
  // as controls.
  for (char c : name)
    if (static_cast<unsigned char>(c) <= ' ' || c == '\\' || c == 0x7F) return false;
  return true;
}

bool prefix_ok(std::string_view prefix) {
  // The 4 is for the "ROOT" that core_alloc appends, and the limit counts the terminating zero: 59
  // characters pass (59 + 4 = 63), 60 do not.
  if (prefix.empty() || prefix.size() + 4 >= kVarMax) return false;
  for (char c : prefix) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Only the first letter of the platform text is looked at, so "QORP" gives "QOR". An unknown
// letter gives nullptr, on which core_alloc gives up.
const char* platform_code(char c) {
  switch (c) {
  case 'C': return "CPU";
  case 'W': return "WIX";
  case 'Q': return "QOR";
  case 'G': return "GPU";
  default: return nullptr;
  }
}

using AllocEntry = ZIDA* (*)(void*);

} // namespace

} // namespace qor::tune

extern "C" {

// Takes src as "name" or "name;prefix", where the prefix picks another root variable: "fir;MY"
// looks for fir under MYROOT instead of QORROOT. All texts are checked before a library is opened,
// and each failure returns nullptr.
ZIDA* core_alloc(const char* src, const char* plat, void* arg) {
  using namespace qor::tune;
  if (src == nullptr || plat == nullptr) return nullptr;
  const bool hosted = std::strcmp(plat, "QORP") == 0;
  // For a hosted core arg is the card, not the entry's argument: the entry gets a fixed text, and
  // the card is stored in the core afterwards.
  void* entry_arg = hosted ? const_cast<char*>("libCore") : arg;
  const std::string_view s(src);
  const size_t semi = s.find(';');
  const std::string_view name = s.substr(0, semi);
  std::string var = "QORROOT";
  if (semi != std::string_view::npos) {
    const std::string_view prefix = s.substr(semi + 1);
    if (!prefix_ok(prefix)) {
      std::printf("Err: core root prefix [%.*s] must be 1-59 letters, digits or '_'\n", int(prefix.size()),
                  prefix.data());
      return nullptr;
    }
    var = std::string(prefix) + "ROOT";
  }
  const char* code = platform_code(plat[0]);
  if (code == nullptr) return nullptr;
  if (!name_ok(name)) {
    std::printf("Err: core name [%.*s] must be 1-39 characters without '/', '..', spaces or controls\n",
                int(std::min<size_t>(name.size(), 80)), name.data());
    return nullptr;
  }
  bool unset = false;
  const std::string root_text = qor::root_of(var.c_str(), unset);
  const char* root = root_text.c_str();
  if (unset) std::printf("Error getting env var=%s\n", var.c_str());
  // An empty root would turn the paths into "/core/..." at the top of the file system.
  if (root[0] == '\0' || std::strlen(root) >= kRootMax) {
    std::printf("Err: core root [%s] must be 1-%zu characters\n", root, kRootMax - 1);
    return nullptr;
  }
  const std::string n(name);
  // With root /opt/q, name fir and code CPU the paths are /opt/q/core/fir$CPU_lin64.so and
  // /opt/q/core/CoreCPU_fir.so, and the symbol is CoreCPU_fir_alloc.
  const std::string path1 = std::string(root) + "/core/" + n + "$" + code + "_lin64.so";
  const std::string path2 = std::string(root) + "/core/Core" + code + "_" + n + ".so";
  const std::string symbol = std::string("Core") + code + "_" + n + "_alloc";
  // The separate limits on root and name do not cover this: a root of 47 and a name of 39
  // characters make a first path of 105, over the 87 allowed.
  if (path1.size() >= kPath1Max || path2.size() >= kPath2Max || symbol.size() >= kSymbolMax) {
    std::printf("Err: core library paths of name=%s under %s are too long\n", n.c_str(), root);
    return nullptr;
  }
  // Plug-ins stay loaded for the life of the process.
  void* lib = dlopen(path1.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  // The second naming scheme is tried after any failure of the first, so a library that exists but
  // does not load also ends up here.
  if (lib == nullptr) lib = dlopen(path2.c_str(), RTLD_LAZY | RTLD_GLOBAL);
  if (lib == nullptr) {
    std::printf("Err opening library name=%s path=%s or path=%s\n", n.c_str(), path1.c_str(), path2.c_str());
    return nullptr;
  }
  void* sym = dlsym(lib, symbol.c_str());
  if (sym == nullptr) {
    std::printf("Err opening function %s\n", symbol.c_str());
    return nullptr;
  }
  AllocEntry entry = nullptr;
  static_assert(sizeof entry == sizeof sym);
  // dlsym gives an object pointer, and copying its bytes avoids a direct cast to a function
  // pointer. The assertion above keeps the two sizes equal.
  std::memcpy(&entry, &sym, sizeof entry);
  ZIDA* core = entry(entry_arg);
  if (core == nullptr) {
    std::printf("Err running function %s\n", symbol.c_str());
    return nullptr;
  }
  // The card has to be in place before core_init, so that the plug-in's init can already use it.
  if (hosted && arg != nullptr) core->card = static_cast<QUBSTRUCT*>(arg);
  core_init(core);
  return core;
}

int core_init(ZIDA* core) {
  if (core == nullptr || core->init == nullptr) {
    std::printf("Trying to init an uninitialized ZIDA structure\n");
    return -1;
  }
  return core->init(core);
}

int core_open(ZIDA* core) {
  if (core == nullptr || core->open == nullptr) {
    std::printf("Trying to open an uninitialized ZIDA structure\n");
    return -1;
  }
  return core->open(core);
}

int core_process(ZIDA* core, void* a1, void* a2, void* a3, void* a4) {
  if (core == nullptr) return -1;
  // process is preferred when a core has both entries. The older-style call below it receives only
  // a1 and a3, so a2 and a4 are dropped there.
  if (core->process != nullptr) return core->process(core, a1, a2, a3, a4, 64);
  if (core->process2 != nullptr) return core->process2(core, a1, a3);
  std::printf("Trying to process with an uninitialized ZIDA structure\n");
  return -1;
}

int core_poll(ZIDA* core) {
  if (core == nullptr || core->poll == nullptr) return -1;
  return core->poll(core);
}

void core_close(ZIDA* core) {
  if (core == nullptr) return;
  // The queue is released and its fields cleared before the plug-in's close runs, so close finds
  // no queue and a repeated call frees nothing twice. The core object itself is not released here.
  std::free(core->queue);
  core->queue = nullptr;
  core->qcount = 0;
  if (core->close != nullptr) core->close(core);
}

int core_set(ZIDA* core, const char* name, CORE_KEY* key, int bytes) {
  if (core == nullptr || core->set == nullptr) return -1;
  return core->set(core, name, key, bytes);
}

int core_get(ZIDA* core, const char* name, CORE_KEY* key, int bytes) {
  if (core == nullptr || core->get == nullptr) return -1;
  return core->get(core, name, key, bytes);
}

// Unknown slots are ignored, and the answer is 0 in every case, so a caller cannot tell from it
// whether a value was stored.
int Core_config(ZIDA* core, int slot, int32_t value) {
  if (core == nullptr) return 0;
  switch (slot) {
  case 0: core->cfg0 = value; break;
  case 1: core->fmts = value; break;
  case 2: core->cfg2 = value; break;
  case 3: core->mode = value; break;
  case 4: core->enables = value; break;
  case 5: core->scid = value; break;
  case 6:
    core->mcid = value;
    // In mode 6 the card follows the core's mcid. The mode is read at this moment, so slot 3 has
    // to be set before slot 6 for the card to be updated.
    if (core->mode == 6 && core->card != nullptr) core->card->mci = value;
    break;
  case 7: core->ctlx = value; break;
  default: break;
  }
  return 0;
}

void core_config(ZIDA* core, int slot, int32_t value) { Core_config(core, slot, value); }

// Resets only these four fields and then runs init again; cfg2, mode, ctlx and mcid keep what they
// held.
void core_defconfig(ZIDA* core) {
  if (core == nullptr) return;
  core->cfg0 = 0;
  core->fmts = 0;
  core->enables = 0;
  core->scid = 0;
  core_init(core);
}

int core_setfmt(ZIDA* core, const char* in, const char* out) {
  if (core == nullptr) return 0;
  // The input format goes into the low byte and the output format into the next: "CB" in (9) and
  // "SL" out (4) give 0x409, which getFormatBits reads with dir 1 and 2.
  core->fmts = getFormat(in) | getFormat(out) << 8;
  return 0;
}

int core_setscid(ZIDA* core, int32_t scid) {
  if (core != nullptr) core->scid = scid;
  return 0;
}

// Unlike slot 6 of Core_config, this leaves the card's mci alone in every mode.
int core_setmcid(ZIDA* core, int32_t mcid) {
  if (core != nullptr) core->mcid = mcid;
  return 0;
}

// Bit 0 is set in every answer, even when enables is 0 or there is no core.
int32_t getEnables(ZIDA* core) { return core == nullptr ? 1 : core->enables | 1; }

int Core_copyZidaToSub(ZIDA* core, ZIDA* sub, int32_t scid) {
  if (core == nullptr || sub == nullptr) return 0;
  sub->card = core->card;
  sub->mode = core->mode;
  sub->cfg2 = core->cfg2;
  sub->fmts = core->fmts;
  sub->enables = core->enables;
  sub->ctlx = core->ctlx;
  sub->mcid = core->mcid;
  // The one field that is not taken over from the parent: the sub-core gets its own scid.
  sub->scid = scid;
  return 0;
}

int core_setup(QUBSTRUCT* p, int port, const char* corestr, const char* sig) {
  if (p == nullptr || corestr == nullptr) return -1;
  char name[QUB_FLAGVAL];
  if (findstrflagn("NAME", corestr, name, sizeof name, 0) < 0) {
    std::printf("Missing core NAME parameter in CORE=%s\n", corestr);
    return -1;
  }
  // Blanks fill up a signature shorter than four characters, and the fifth byte stays the
  // terminating zero.
  char csig[5] = "    ";
  if (sig != nullptr) std::memcpy(csig, sig, strnlen(sig, 4));
  // Only the part before a root prefix is compared, and at most four characters of it: "AB;MY"
  // compares two. A mismatch is reported but does not stop the load.
  const size_t upto = std::strcspn(name, ";");
  const size_t cmp = std::min<size_t>(4, upto);
  if (std::strncmp(name, csig, cmp) != 0) std::printf("Core NAME=%s does not match Core SIG=%.4s\n", name, csig);
  ZIDA* core = core_alloc(name, "QORP", p);
  if (p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "Load Core=%s on port=%d with cname=%s csig=%.4s plan=%p\n", corestr, port, name, csig,
                 static_cast<void*>(core));
  if (core == nullptr) return -1;
  // The order matters: defaults first, then the keys of the option text over them, then open,
  // which thus sees the configured core.
  core_defconfig(core);
  core_setkeytable(core, corestr);
  const int r = core_open(core);
  const size_t keep = std::min(std::strlen(name), sizeof p->corename - 1);
  std::memcpy(p->corename, name, keep);
  p->corename[keep] = '\0';
  p->cores[0] = core;
  return r;
}

ZIDA* planForChan(QUBSTRUCT* p, int chan) {
  if (p == nullptr) return nullptr;
  // Channels count from 1, so channel 3 uses cores[2]. A channel outside the table, or one with an
  // empty slot, falls back to cores[0].
  void* plan = chan >= 1 && chan <= QUB_MAXCORES ? p->cores[chan - 1] : p->cores[0];
  if (plan == nullptr) plan = p->cores[0];
  if (plan == nullptr) {
    std::printf("Error finding plan for chan=%d\n", chan);
    return nullptr;
  }
  ZIDA* core = static_cast<ZIDA*>(plan);
  // A lookup also changes the card: mci becomes the requested channel, even when the plan is the
  // fallback one.
  if (core->card != nullptr) core->card->mci = chan;
  return core;
}

int set_awg_gain(QUBSTRUCT* p, int port, int chan, int db) {
  if (p == nullptr) return -1;
  if (chan == 0 || chan == 99) {
    // Every 6 dB doubles the factor. For channel 0, 0 dB gives 256 and 6 dB gives 512; for channel
    // 99, 18 dB gives 65536 and 0 dB gives 8192.
    const double scale = chan == 0 ? std::exp2(db / 6.0) * 256.0 : std::exp2((db - 18) / 6.0) * 65536.0;
    // Converting a double outside the int32_t range is undefined, so the value is limited first.
    const double clipped = std::min(std::max(std::trunc(scale), -2147483648.0), 2147483647.0);
    const uint32_t reg = chan == 0 ? qor::hw::kAwgGain0 : qor::hw::kAwgGain99;
    qub_wpb(p, port / 10, int32_t(core_addr(port % 10) | reg), int32_t(clipped));
    return 0;
  }
  double g = db;
  ZIDA* core = planForChan(p, chan);
  if (core != nullptr) core_setkey(core, "D:GAIN", &g, 8);
  return 0;
}

} // extern "C"
