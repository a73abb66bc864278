// The NVMe controller that a soft processor runs on a processor module:
// boot, enable, tests and status, and disabling before an FPGA reload.
#include <cstdio>
#include <cstring>

#include "boot/boot.h"
#include "boot/softproc.h"
#include "device/handle.h"
#include "hw/firmware_hw.h"
#include "qub.h"

namespace hw = qor::hw;

namespace {

// Drives an NVMe controller through a small block of registers in a soft processor's memory,
// loading that processor's firmware first when the controller is not yet enabled. qub_nvm_stat
// picks the path from the command and the status word, then hands over to run, which writes the
// command, polls for idle and prints the outcome. The command register is the handshake: it must
// read idle before the status word counts as proof of an enabled controller. qub_disable_nvme goes
// through the same entry point for the modules set in a mask.
constexpr int kWin = int(hw::kJvmWindow2);
constexpr int kPollUs = 10000;

uint32_t rd(QUBSTRUCT* p, int port, int32_t a) { return uint32_t(jvm_rmem(p, port, a, kWin)); }
void wr(QUBSTRUCT* p, int port, int32_t a, uint32_t v) { jvm_wmem(p, port, a, int32_t(v), kWin); }
void wrb(QUBSTRUCT* p, int port, int32_t a, uint32_t v) { jvm_wmemb(p, port, a, int32_t(v), kWin); }

// Without a configuration the default stands, so callers need no test of p->config.
int flag(QUBSTRUCT* p, const char* name, int def) { return p->config ? findintflagdef(name, p->config, def) : def; }

// Runs a command: written, waited for until the controller is idle, its
// status and (for a query) the controller's identity reported.
int run(QUBSTRUCT* p, int port, int command, uint32_t status) {
  const bool talk = (p->verbose & QUBV_PROGRESS) != 0, detail = (p->verbose & QUBV_DETAIL) != 0;
  if (detail) std::fprintf(stderr, "Testing NVME controller on port=%d test=%d status=%08x\n", port, command, status);
  wrb(p, port, hw::kNvmCommand, uint32_t(command));
  // The wait ends after 200 polls of 10 ms, about 2 s; the status is still read and reported then,
  // and run returns 0.
  int wait = 0;
  while (rd(p, port, hw::kNvmCommand) != hw::kNvmIdle) {
    if (++wait >= 200) {
      std::printf("Err completing NVME controller test=%d on port=%d\n", command, port);
      break;
    }
    udelay(kPollUs);
  }
  status = rd(p, port, hw::kNvmStatus);
  if (talk)
    std::fprintf(stderr, "Tested NVME controller on port=%d test=%d wait=%d status=%08x\n", port, command, wait,
                 status);
  if (command == hw::kNvmQuery) {
    const uint32_t link = rd(p, port, hw::kNvmLink);
    uint8_t id[320];
    jvm_rwmem(p, port, hw::kNvmIdentify, id, -int(sizeof id), kWin);
    if ((p->verbose & (QUBV_PROGRESS | 0x10)) != 0) {
      int gen = int(link >> 24) & 0xF;
      // Bits 24-27 print as they are, except that 4 becomes 3: link 0x44000000 prints as G3L4.
      if (gen == 4) gen = 3;
      uint64_t cap;
      std::memcpy(&cap, id + 280, 8);
      uint32_t sgl;
      std::memcpy(&sgl, id + 316, 4);
      // The serial and model fields have fixed widths and no terminating zero, so the precisions
      // bound the print. The transfer limit is 4096 times a power of two: 5 in byte 77 gives 4096
      // << 5 = 131072.
      std::printf("PCI-NVME Status port=%d Lnk=G%dL%d Vid=%04x SN=%.20s MN=%.28s maxTL=%d maxGB=%d SGL=%x\n", port, gen,
                  int(link >> 28), unsigned(id[0] | id[1] << 8), reinterpret_cast<const char*>(id + 4),
                  reinterpret_cast<const char*>(id + 24), 4096 << (id[77] & 15), int(cap >> 30), sgl);
    }
    // These are the eight bytes of cap again, passed on at any verbosity as two words in an 8-byte
    // slot per port: port 11 uses offsets 88 and 92 from kNvmRegBase.
    int32_t w70, w71;
    std::memcpy(&w70, id + 280, 4);
    std::memcpy(&w71, id + 284, 4);
    io_ctl(p, 2, 8 * port + hw::kNvmRegBase, &w70, 4);
    io_ctl(p, 2, 8 * port + hw::kNvmRegBase + 4, &w71, 4);
    return 0;
  }
  std::printf("PCI-NVME Debug Register Space for test=%d port=%d stat=%08x hbt=%08x\n", command, port, status,
              rd(p, port, hw::kNvmHeartbeat));
  for (int a = 0; a < 0x100; a += 16) {
    uint32_t w[4];
    for (int k = 0; k < 4; ++k) w[k] = rd(p, port, hw::kNvmIdentify + a + 4 * k);
    // The highest word comes first, so a row reads as one 128-bit number.
    std::printf(" Addr=%04x Data=%08x_%08x_%08x_%08x\n", a, w[3], w[2], w[1], w[0]);
  }
  return 0;
}

} // namespace

extern "C" {

int qub_nvm_stat(QUBSTRUCT* p, int port, int command) {
  if (!qor::device::good_magic(p)) return qub_badmagic(p);
  const bool talk = (p->verbose & QUBV_PROGRESS) != 0;
  if (port < 0) port = flag(p, "TP", 11);
  const uint32_t tpd = uint32_t(flag(p, "TPD", 0));
  const uint32_t cmd = rd(p, port, hw::kNvmCommand);
  if (command == hw::kNvmDisable) {
    if (talk) std::fprintf(stderr, "Disabling NVME controller on port=%d status=%08x\n", port, cmd);
    // The disable is written when the command register reads idle; otherwise nothing is sent, and
    // the result is 0 in both cases.
    if (cmd == hw::kNvmIdle) {
      wrb(p, port, hw::kNvmCommand, hw::kNvmDisable);
      udelay(kPollUs);
    }
    return 0;
  }
  uint32_t status = 0;
  bool enabled = false;
  if (cmd == hw::kNvmIdle) {
    status = rd(p, port, hw::kNvmStatus);
    // FORCE=2 hides an enabled controller, so a command from kNvmEnable up loads the firmware
    // again. A register that is not idle has the same effect, as enabled stays false.
    enabled = (status >> 24) == 1 && flag(p, "FORCE", 0) != 2;
  }
  if (enabled) {
    if (command == 0) return 0;
    if (command >= hw::kNvmTpdFrom) wr(p, port, hw::kNvmParam, tpd);
    return run(p, port, command, status);
  }
  if (command >= hw::kNvmEnable) {
    const int flags = int(hw::kLoadJvm) | (2 << hw::kLoadOptionShift) | (port & 0xFF);
    if (qub_loadfile(p, "qornvme", flags) < 0) {
      std::printf("Err booting NVME JVM processor on port=%d status=%08x\n", port, status);
      return -1;
    }
    int wait = 0;
    for (;; ++wait) {
      status = rd(p, port, hw::kNvmStatus);
      if ((status >> 16) & 0xFF) break;
      if (wait >= 200) {
        std::printf("Err booting NVME PCIe interface on port=%d status=%08x\n", port, status);
        return -1;
      }
      udelay(kPollUs);
    }
    const uint32_t vid = rd(p, port, hw::kNvmVid), pcs = rd(p, port, hw::kNvmPcs);
    if (talk)
      std::fprintf(stderr, "Booting NVME PCIe interface on port=%d wait=%d status=%08x vid=%08x pcs=%08x\n", port, wait,
                   status, vid, pcs);
    bool on = false;
    // A try disables, enables and polls for up to 5 s. A nonzero top byte ends the polling, but 1
    // alone counts as enabled: 0x02000000 leads to the next try.
    for (int retry = 1; retry <= 4 && !on; ++retry) {
      wrb(p, port, hw::kNvmCommand, hw::kNvmDisable);
      udelay(kPollUs);
      wrb(p, port, hw::kNvmCommand, hw::kNvmEnable);
      int w = 0;
      for (; w < 500; ++w) {
        status = rd(p, port, hw::kNvmStatus);
        if (status >> 24) break;
        udelay(kPollUs);
      }
      if (talk)
        std::fprintf(stderr, "Enabling NVME controller on port=%d wait=%d status=%08x retry=%d\n", port, w, status,
                     retry);
      on = (status >> 24) == 1;
    }
    if (!on) {
      std::printf("Err enabling NVME controller on port=%d status=%08x\n", port, status);
      return -1;
    }
    if (command >= hw::kNvmTpdFrom) wr(p, port, hw::kNvmParam, tpd);
  } else if (command == 0) {
    return 0;
  }
  return run(p, port, command, status);
}

// Returns the module mask, not the ports that were disabled; 0 means there was nothing to do.
int qub_disable_nvme(QUBSTRUCT* p, int port) {
  if (!qor::device::good_magic(p)) return qub_badmagic(p);
  const int mask = p->nvme;
  if (mask <= 0) return 0;
  const int npm = flag(p, "NPM", p->npm);
  for (int i = 1; i <= 2; ++i) {
    if (!(mask & i)) continue;
    if (p->plat == 3) qub_nvm_stat(p, i, hw::kNvmDisable);
    else if (i <= npm && (port == i + 10 || port == -1 || port == 15)) qub_nvm_stat(p, i + 10, hw::kNvmDisable);
  }
  return mask;
}

} // extern "C"
