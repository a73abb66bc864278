// Firmware file loading: the file read (device/fwfile.h) with a skip of
// what the target already holds by the header's CRC, and the image handed
// to the loader of its kind.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "boot/boot.h"
#include "bus/ioc.h"
#include "bus/modclass.h"
#include "bus/pmbus.h"
#include "device/fwfile.h"
#include "device/handle.h"
#include "hw/classcodes.h"
#include "hw/commands.h"
#include "hw/firmware_hw.h"
#include "hw/modfacts.h"
#include "iom/iom.h"
#include "os/backend.h"
#include "part/filter_design.h"
#include "pm/pm.h"
#include "tune/tuners/filter.h"
#include "qub.h"
#include "tune/cores/cores.h"

namespace qor::boot {
namespace {

namespace hw = qor::hw;
using device::fw::Image;
using device::fw::ImageRead;

bool verbose(const QUBSTRUCT* p) { return (p->verbose & QUBV_PROGRESS) != 0; }

void set_slot(QUBSTRUCT* p, int slot, uint32_t crc) {
  if (slot < 0 || slot >= hw::kLoadSlots) return;
  p->loadcrc[slot] = crc;
  qub_acmd(p, hw::kCmdWrite, int32_t(p->cbase | (hw::kLoadCrcWords + uint32_t(slot))), int32_t(crc), -1);
}

// The name after a leading '*' and '_' (the IOC type of "*_xxxx").
const char* bare_name(const char* name) {
  if (name[0] == '*') ++name;
  if (name[0] == '_') ++name;
  return name;
}

// The slots an early skip compares, first one first; empty: none.
std::vector<int> skip_slots(uint32_t kind, int port) {
  if (kind == hw::kLoadIoc) return {hw::kSlotIoc};
  if (kind == hw::kLoadIomFpga) {
    if (port == 1 || port == 2) return {port};
    if (port == 3) return {1, 2};
  }
  if (kind == hw::kLoadPmFpga) {
    if (port >= 1 && port <= 4) return {port + 2};
    if (port >= 11 && port <= 14) return {port - 8};
    if (port == 15) return {3, 4};
  }
  return {};
}

bool all_hold(const QUBSTRUCT* p, const std::vector<int>& slots, uint32_t crc) {
  if (slots.empty()) return false;
  for (int s : slots)
    if (p->loadcrc[s] != crc) return false;
  return true;
}

// The early skip by the header's CRC: true when the target already holds
// the image (the answer in im.result).
bool already_loaded(ImageRead& r) {
  if (r.keycrc == 0) return false;
  QUBSTRUCT* p = r.p;
  Image& im = r.im;
  const std::vector<int> slots = skip_slots(r.kind, r.port);
  if (all_hold(p, slots, r.keycrc)) {
    if (verbose(p)) std::fprintf(stderr, "Port=%d CRC=%08x already loaded\n", r.port, r.keycrc);
    set_slot(p, slots[0], r.keycrc);
    im.early = true;
    im.result = 0;
    return true;
  }
  if (r.kind == hw::kLoadPmFpga && r.port >= 11 && r.port != hw::kLoadPortCheck && p->fgen > 7) {
    const int mask = pmreload(p, r.port, r.keycrc);
    if (mask > 0) {
      if (mask & 1) set_slot(p, hw::kSlotPm1, r.keycrc);
      if (mask & 2) set_slot(p, hw::kSlotPm1 + 1, r.keycrc);
      im.early = true;
      im.result = mask;
      return true;
    }
  }
  return false;
}

// The image of a file: its path found, the file read and checked against its
// header, the CRC slot consulted, the image buffer filled; or -1.
int load_image(QUBSTRUCT* p, const char* name, uint32_t flags, Image& im) {
  int port = int(flags & 0xFF);
  if (port == hw::kLoadPortAny) port = -1;
  ImageRead r(p, name, flags & hw::kLoadKindMask, port, im);
  if (!open_image(r)) return -1;
  if (already_loaded(r)) return 0;
  return read_image_data(r) ? 0 : -1;
}

int load_ioc(QUBSTRUCT* p, const char* name, uint32_t kind, Image& im) {
  setIOCsig(p, 0, bare_name(name));
  if (im.crc == p->loadcrc[hw::kSlotIoc]) {
    qub_acmd(p, hw::kCmdSideStart, hw::kIocSideStartAddr, 0, 0);
    qub_acmd(p, hw::kCmdIocWrite, hw::kIocRegLoadDone, 0, 1);
    if (verbose(p)) std::fprintf(stderr, "IOC CRC=%08x already loaded\n", im.crc);
    set_slot(p, hw::kSlotIoc, im.crc);
    return 0;
  }
  const int r = qub_loadioc(p, im.buf.data(), im.bytes, hw::kDefaultBlock);
  // Module images must be loaded again behind a new IOC image.
  set_slot(p, 1, 0);
  set_slot(p, 2, 0);
  if (r <= 0) return r;
  if (kind == hw::kLoadIoc) {
    resyncIOCclocks(p);
    reloadModuleCode(p);
  }
  set_slot(p, hw::kSlotIoc, im.crc);
  return r;
}

int load_pm(QUBSTRUCT* p, int port, Image& im) {
  if (port <= 0) {
    // The handle's selected processor module: 1 or 2 one module, 3 both
    // (the chain of all modules), 0 none.
    const int sel = p->pmsel;
    if (sel == 3) return load_pm(p, 15, im);
    if (sel < 1 || sel > 4) {
      std::printf("Err: no processor module selected (PMI selection=%d) for load file=%s\n", sel, im.path.c_str());
      return -1;
    }
    port = sel;
  }
  if (port == 15) {
    if (p->loadcrc[3] == im.crc && p->loadcrc[4] == im.crc) {
      if (verbose(p)) std::fprintf(stderr, "PM ports=All CRC=%08x already loaded\n", im.crc);
      return 0;
    }
  }
  int module = 0, jport = port;
  if (port >= 11 && port <= 14) {
    module = port - 10;
  } else if (port >= 1 && port <= 4) {
    module = port;
    jport = 10 + module; // the module's own JTAG port
  }
  if (port != 15 && (module < 1 || module > 4)) {
    std::printf("Err: no processor module for port=%d of load file=%s\n", port, im.path.c_str());
    return -1;
  }
  if (module && p->loadcrc[module + 2] == im.crc) {
    if (verbose(p)) std::fprintf(stderr, "PM port=%d CRC=%08x already loaded\n", port, im.crc);
    return 0;
  }
  const int r = qub_loadvirtex(p, jport, reinterpret_cast<uint32_t*>(im.buf.data()), im.bytes, hw::kDefaultBlock);
  if (r <= 0) return r; // a failed or doubtful load leaves the slots
  // The processor modules present (NPM), not the sites.
  const int present = std::clamp<int>(p->npm, 0, 4);
  for (int i = 1; i <= present; ++i)
    if (i == module || port == 15) set_slot(p, i + 2, im.crc);
  return r;
}

int load_iom(QUBSTRUCT* p, int port, Image& im) {
  const bool both = port == 3;
  if ((both && p->loadcrc[1] == im.crc && p->loadcrc[2] == im.crc) ||
      ((port == 1 || port == 2) && p->loadcrc[port] == im.crc)) {
    if (verbose(p)) {
      if (both) std::fprintf(stderr, "IOM port=Both CRC=%08x already loaded\n", im.crc);
      else std::fprintf(stderr, "IOM port=%d CRC=%08x already loaded\n", port, im.crc);
    }
  } else {
    if (port < 1 || port > 3) {
      std::printf("Err: no module site for port=%d of load file=%s\n", port, im.path.c_str());
      return -1;
    }
    int r;
    if (!p->isY5) {
      r = qub_loadmod(p, port, im.buf.data(), im.bytes, 0);
    } else if (isIOMx(p, port) > 0) {
      const bool quenta = hw::module_wideband_a2d(p->mtype[0], p->mrev[0]);
      if (quenta) qub_acmd(p, hw::kCmdIocWrite, hw::kIocRegModuleHold, 0, 1);
      r = qub_loadvirtex(p, port, reinterpret_cast<uint32_t*>(im.buf.data()), im.bytes, hw::kDefaultBlock);
      if (quenta) setIOCsig(p, 0, p->ioccode);
    } else {
      r = qub_loadstratix(p, port, im.buf.data(), im.bytes, 0);
    }
    if (r <= 0) return r;
    if (port & 1) set_slot(p, 1, im.crc);
    if (port & 2) set_slot(p, 2, im.crc);
    return r;
  }
  if (port & 1) set_slot(p, 1, im.crc);
  if (port & 2) set_slot(p, 2, im.crc);
  return 0;
}

int load_flash(QUBSTRUCT* p, const char* name, int port, Image& im) {
  if (p->flashport > 10 && im.bytes >= 4) std::memcpy(im.buf.data(), &im.crc, 4);
  if (p->type == 6 && p->revision == 15 && im.path.find("qorluf") == std::string::npos) {
    std::printf("Err: QORLUF flash file: %s must contain the string qorluf.\n", im.path.c_str());
    return 0;
  }
  if (p->type == 9) return qub_loadagilex_flash(p, port, im.buf.data(), im.bytes, 0);
  if (port == 0) return qub_loadflash(p, im.buf.data(), im.bytes, 0);
  std::printf("LoadFlash for %s CRC32=0x%08x\n", name[0] == '*' ? name + 1 : name, im.crc);
  return int(im.crc);
}

int load_slr(QUBSTRUCT* p, int port, uint32_t flags, Image& im) {
  const int option = int(flags >> hw::kLoadOptionShift) & 0xFF;
  const int sub = int(flags >> hw::kLoadSubShift) & 0xFF;
  const int count = im.bytes / 4;
  auto* words = reinterpret_cast<uint32_t*>(im.buf.data());
  // The value bytes of the QSFP word go into the list, never past its end.
  for (int n = 0; n < option && n < 8 && sub + n < count; ++n) {
    const uint32_t v = uint32_t(p->qsfpcb >> (8 * n)) & 0xFF;
    words[sub + n] = (words[sub + n] & ~0xFF00u) | v << 8;
  }
  return qub_loadslr(p, port, words, count);
}

} // namespace

// The whole load; check-only (port 99) gives the CRC in crc and 1.
int loadfile(QUBSTRUCT* p, const char* name, uint32_t flags, uint32_t* crc) {
  const uint32_t kind = flags & hw::kLoadKindMask;
  int port = int(flags & 0xFF);
  if (port == hw::kLoadPortAny) port = -1;
  if (name == nullptr) {
    std::printf("Err: qub_loadfile without a file name\n");
    return -1;
  }
  if (p->type >= 5 && p->type <= 9 && kind == hw::kLoadIoc) {
    if (verbose(p)) std::fprintf(stderr, "Setting IOC load type: %s\n", name);
    setIOCsig(p, 0, std::strlen(name) >= 2 ? name + 2 : "");
    resyncIOCclocks(p);
    return 0;
  }
  Image im;
  if (load_image(p, name, flags, im) < 0) return -1;
  if (im.early) {
    if (crc) *crc = uint32_t(im.result);
    return im.result;
  }
  if (port == hw::kLoadPortCheck) {
    if (crc) *crc = im.crc;
    return 1;
  }
  const int option = int(flags >> hw::kLoadOptionShift) & 0xFF;
  auto* words = reinterpret_cast<uint32_t*>(im.buf.data());
  switch (kind) {
  case hw::kLoadSharc: return qub_loadsharc(p, im.buf.data(), im.bytes / 6, hw::kDefaultBlock);
  case hw::kLoadIoc:
  case hw::kLoadIocOnly: return load_ioc(p, name, kind, im);
  case hw::kLoadPmFpga: return load_pm(p, port, im);
  case hw::kLoadFilter: return tune::load_filter_image(p, port, im);
  case hw::kLoadPpc: return qub_loadppc(p, p->type == 10 ? 1 : port, im.buf.data(), im.bytes, hw::kDefaultBlock);
  case hw::kLoadFlash: return load_flash(p, name, port, im);
  case hw::kLoadCoef: return tune::load_coef_image(p, port, flags, im);
  case hw::kLoadIomFpga: return load_iom(p, port, im);
  case hw::kLoadStratix: return qub_loadstratix(p, port, im.buf.data(), im.bytes, 0);
  case hw::kLoadVirtex: return qub_loadvirtex(p, port < 0 ? 0 : port, words, im.bytes, hw::kDefaultBlock);
  case hw::kLoadLut: return tune::load_lut_image(p, port, im);
  case hw::kLoadJvm: {
    const uint32_t window = option == 1 ? hw::kJvmWindow1 : option == 2 ? hw::kJvmWindow2 : uint32_t(hw::kDefaultBlock);
    return qub_loadjvm(p, port, im.buf.data(), im.bytes / 2, window);
  }
  case hw::kLoadSlr: return load_slr(p, port, flags, im);
  default: std::printf("Unsupported loadfile flags=%08x on file=%s\n", unsigned(flags), im.path.c_str()); return 0;
  }
}

} // namespace qor::boot

extern "C" {

int qub_loadfile(QUBSTRUCT* p, const char* name, int flags) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  uint32_t crc = 0;
  const int r = qor::boot::loadfile(p, name, uint32_t(flags), &crc);
  if ((uint32_t(flags) & 0xFF) == qor::hw::kLoadPortCheck && r == 1) return int32_t(crc);
  return r;
}

int qub_loadcheck(QUBSTRUCT* p, const char* name, int flags, uint32_t* crc) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  if (crc == nullptr) {
    std::printf("Err: qub_loadcheck without a CRC word\n");
    return -1;
  }
  uint32_t f = (uint32_t(flags) & ~0xFFu) | uint32_t(qor::hw::kLoadPortCheck);
  const int r = qor::boot::loadfile(p, name, f, crc);
  return r == 1 ? 1 : -1;
}

} // extern "C"
