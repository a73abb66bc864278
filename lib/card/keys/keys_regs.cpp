// Register spaces behind the keys: cores and multi-core banks of the
// processor modules, IOC registers, module registers, the boot flash.
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "boot/boot.h"
#include "bus/ioc.h"
#include "bus/modclass.h"
#include "bus/pmbus.h"
#include "card/keys/keycall.h"
#include "hw/commands.h"
#include "hw/keys_hw.h"
#include "iom/iom.h"
#include "tune/cores/corereg.h"

namespace qor::card::keys {
namespace {

// The core register a CORE or MCORE key names, from the start of its range.
tune::CoreAccess coreAccess(const KeyCall& c, int range) {
  tune::CoreAccess a;
  a.data = c.data;
  a.bytes = c.bytes;
  a.p = c.p;
  a.dmac = c.dmac;
  a.t = c.t;
  // The register number is the distance from the range's first key, so KEY_CORE + 5 names register
  // 5.
  a.reg = c.key - range;
  return a;
}

} // namespace

// The ranges are open-ended and tested from the highest start down; a new range must keep that
// order or a lower test will claim its keys.
int setRegisters(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  const int key = c.key;
  if (key >= KEY_MCORE) return tune::set_mcore(coreAccess(c, KEY_MCORE));
  if (key >= KEY_CORE) return tune::set_core(coreAccess(c, KEY_CORE));
  if (key == KEY_FLASH) {
    // More than 4 bytes is an image to write. Anything shorter is read as a single word that must
    // equal kFlashConfirm before setflash runs.
    if (c.bytes > 4) {
      qub_uflash(p, c.data, c.bytes, 1);
    } else if (uint32_t(c.word()) == hw::kFlashConfirm) {
      setflash(p, c.port());
    } else {
      std::printf("CAREFUL - this would reboot the FPGA if value was 0x%08x\n", hw::kFlashConfirm);
    }
    return 1;
  }
  if (key >= KEY_APP) {
    std::printf("Key APP not implemented yet\n");
    return 1;
  }
  if (key >= KEY_MOD) {
    int32_t reg = key - KEY_MOD;
    if (isIOMx(p, c.side()) > 0) qub_jpmemwr(p, c.port(), reg, c.word(), 4);
    else qub_setkey_module(p, c.port(), reg, c.word());
    return 1;
  }
  if (key >= KEY_IOC) {
    int r = (key - KEY_IOC) | iocSide(c.port());
    // A negative size writes one byte and a large one is capped at the 4 bytes a word holds: -1
    // gives 1, 8 gives 4.
    int len = c.bytes < 0 ? 1 : std::min(c.bytes, 4);
    qub_acmd(p, hw::kCmdIocWrite, r, c.word(), len);
    return 1;
  }
  return illegalSet(c);
}

int illegalGet(const KeyCall& c) {
  // The message depends on the verbose bit, but the -1 is returned either way.
  if (c.p->verbose & QUBV_PROGRESS)
    std::fprintf(stderr, "Illegal key ID=%d on DMAC=%d in getKey() routine\n", c.key, c.dmac);
  return -1;
}

int getRegisters(KeyCall& c) {
  QUBSTRUCT* p = c.p;
  const int key = c.key;
  if (key >= KEY_MCORE) return tune::get_mcore(coreAccess(c, KEY_MCORE));
  if (key >= KEY_CORE) return tune::get_core(coreAccess(c, KEY_CORE));
  if (key == KEY_FLASH) {
    // Exactly 4 bytes asks for the CRC of the PROM; other sizes read the flash contents into the
    // caller's buffer.
    if (c.bytes == 4) {
      // The whole boot PROM into a work buffer of its own; its CRC.
      constexpr int kProm = 0x5000000;
      std::vector<uint32_t> buf;
      try {
        buf.assign(kProm / 4, 0);
      } catch (...) {
        std::printf("Err: no memory for the %d-byte boot PROM image\n", kProm);
        // Failed allocation is reported as -1 in the data, while the call itself still returns 1.
        c.putl(-1);
        return 1;
      }
      int n = qub_uflash(p, buf.data(), kProm, -1);
      // The clamp turns a negative count into 0 and keeps the CRC inside the buffer. A short read
      // covers only the whole words that arrived.
      n = std::clamp(n, 0, kProm);
      c.putl(int32_t(CRC32words(0, buf.data(), size_t(n / 4))));
    } else {
      qub_uflash(p, c.data, c.bytes, -1);
    }
    return 1;
  }
  if (key >= KEY_MOD) {
    int32_t reg = key - KEY_MOD;
    // The side's module type decides the path: direct 4-byte memory access when isIOMx is
    // positive, else the module register call, as in setRegisters.
    c.putl(isIOMx(p, c.side()) > 0 ? qub_jpmemrd(p, c.port(), reg, 4) : qub_getkey_module(p, c.port(), reg));
    return 1;
  }
  if (key >= KEY_IOC) {
    int r = (key - KEY_IOC) | iocSide(c.port());
    c.putl(qub_acmd(p, hw::kCmdIocRead, r, 0, c.bytes));
    return 1;
  }
  return illegalGet(c);
}

} // namespace qor::card::keys
