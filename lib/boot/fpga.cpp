// FPGA configuration over JTAG: Xilinx devices from a bitstream
// (qub_loadvirtex), Stratix-class devices from a raw image and the newest
// family through its secure device manager (qub_loadstratix).
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "boot/boot.h"
#include "boot/fpga.h"
#include "bus/pmident.h"
#include "device/cardport.h"
#include "device/handle.h"
#include "hw/commands.h"
#include "hw/firmware_hw.h"
#include "qub.h"

namespace qor::boot {

namespace hw = qor::hw;

uint32_t Engine::cmd(uint32_t addr, uint32_t data, uint32_t lanes) {
  return c.acmd(hw::kCmdJtag, addr, data, jsel | lanes);
}
uint32_t Engine::raw(uint32_t addr, uint32_t data, uint32_t len) { return c.acmd(hw::kCmdJtag, addr, data, len); }
uint32_t Engine::ir(uint32_t v) const { return uint32_t(uint64_t(v) << cbs); }

// One block of words by the long-data path of the card.
bool Engine::block(const uint32_t* words, int n, bool fifo_ok) {
  if (n <= 0) return true;
  std::vector<uint32_t> copy(words, words + n);
  if (c.usb_open()) {
    uint32_t status = 0;
    return c.usb(hw::kUsbBulk, 0, uint32_t(n), jsel | 0xF, copy, status);
  }
  if (fifo_ok && (p->type == 7 || p->type == 8)) {
    raw(hw::kOpFifoBlock, uint32_t(n), jsel);
    return c.wfifo(copy.data(), n * 4, hw::kFifoJtag) == n * 4;
  }
  if (!staged_) {
    if (!c.lease_stage(std::max(n, hw::kSBlockBytes / 4))) {
      std::printf("Err: no card staging area for a JTAG block of %d words\n", n);
      return false;
    }
    staged_ = true;
  }
  const uint32_t at = p->cbase | hw::kStageAddr;
  if (c.transfer(copy.data(), n * 4, at, 2, 1) < 0) return false;
  raw(hw::kOpStageBlock, at, uint32_t(n) | jsel);
  return true;
}

Engine::~Engine() {
  if (staged_) c.release_stage();
}

namespace {

int xilinx_class(uint32_t id) {
  switch (id) {
  case 0x124A093:
  case 0x1292093: return 2;
  case 0x1C22093: return 3;
  case 0x1EB4093: return 4;
  case 0x2AD6093:
  case 0x2ECE093: return 5;
  case 0x401D093:
  case 0x4011093:
  case 0x4250093: return 6;
  case 0x3651093: return 7;
  case 0x3822093:
  case 0x4A52093:
  case 0x2CC424C: return 8;
  default: return (id & ~0x8000u) == 0x4000093 ? 6 : 0;
  }
}

struct Chunk {
  size_t at, n;
  uint32_t head;
};

// Splits the image into chunks; false (with a message) when a packet's
// word count runs past the image end.
bool chunks_of(const uint32_t* w, size_t n, int klass, std::vector<Chunk>& out) {
  size_t i = 0;
  while (i < n) {
    const uint32_t h = w[i];
    if (h == hw::kBitDummy || h == hw::kBitSync) {
      out.push_back({i, 1, h});
      ++i;
      continue;
    }
    if (klass >= 5) {
      out.push_back({i, n - i, h});
      break;
    }
    const uint32_t op = (h >> 27) & 3;
    size_t len;
    if (op != 0) {
      size_t count = h & 0x7FF;
      len = 1 + count;
      if (count == 0 && i + 1 < n && (w[i + 1] >> 29) == 2) len = 2 + (w[i + 1] & 0xFFFFF);
      if (klass == 2 && ((h >> 13) & 0xF) == 2) ++len;
      if (len > n - i) {
        std::printf("Err: bitstream packet %08x at word %zu runs %zu words past the image end\n", h, i, len - (n - i));
        return false;
      }
    } else {
      len = 1;
      while (i + len < n && ((w[i + len] >> 27) & 3) == 0 && w[i + len] != hw::kBitDummy && w[i + len] != hw::kBitSync)
        ++len;
    }
    out.push_back({i, len, h});
    i += len;
  }
  return true;
}

} // namespace

int loadvirtex(QUBSTRUCT* p, int port, const uint32_t* image, int bytes) {
  const bool talk = (p->verbose & QUBV_PROGRESS) != 0, detail = (p->verbose & QUBV_DETAIL) != 0;
  if (image == nullptr || bytes < 4) {
    std::printf("Err: no Virtex image to load on port=%d (%d bytes)\n", port, bytes);
    return -1;
  }
  device::HandlePort c(p);
  int32_t idw = 0;
  qub_jtag(p, port, int(hw::kXIdcode), &idw, -32, 0);
  c.acmd(hw::kCmdJtag, 0, 0, 0);
  const uint32_t id = uint32_t(idw) & 0x0FFFFFFF;
  const int klass = xilinx_class(id);
  if (klass == 0) {
    std::printf("Bad Virtex IDCODE=%08x load aborted\n", id);
    return -1;
  }
  const size_t nwords = size_t(bytes) / 4;
  std::vector<Chunk> chunks;
  if (!chunks_of(image, nwords, klass, chunks)) return -1;

  qub_disable_nvme(p, port);
  uint32_t sync[6], cmdp[4], zeros[2] = {0, 0};
  std::memcpy(sync, hw::kXPktSync, sizeof sync);
  std::memcpy(cmdp, hw::kXPktCmd, sizeof cmdp);
  prepBitStream(sync, sizeof sync);
  prepBitStream(cmdp, sizeof cmdp);
  prepBitStream(zeros, sizeof zeros);

  int result;
  uint32_t uid = 0;
  {
    device::PortLock lock(c);
    const uint32_t jsel = getJTAGsel(p, port);
    Engine e(p, c, jsel, getJTAGcbs(jsel));
    if (talk) std::fprintf(stderr, "Loading Virtex port=%d bytes=%d %s", port, bytes, detail ? "\n" : "");
    e.cmd(hw::kOpIrExit, e.ir(hw::kXJshutdown), 0xF);
    e.cmd(hw::kOpRunTest, 0, 3);
    e.cmd(hw::kOpIdle, 0, 1);
    if (klass == 7) {
      e.cmd(hw::kOpIrStay, e.ir(hw::kXCfgIn), 0xF);
    } else {
      qub_jtag(p, port, int(hw::kXJprogram), nullptr, 0, 0);
      if (klass == 5 || klass == 6) {
        e.cmd(hw::kOpIrStay, e.ir(klass == 6 ? hw::kXBypass : hw::kXCfgIn), 0xF);
        for (int i = 0; i < hw::kClass6Waits; ++i) e.cmd(0, 0, 0xF);
        e.cmd(hw::kOpIdle, 0, 1);
      } else if (klass <= 4) {
        qub_jtag(p, port, int(hw::kXCfgIn), reinterpret_cast<int32_t*>(sync), 192, 0);
        qub_jtag(p, port, int(hw::kXCfgIn), reinterpret_cast<int32_t*>(zeros), 64, 0);
        qub_jtag(p, port, int(hw::kXCfgIn), reinterpret_cast<int32_t*>(cmdp), 128, 0);
      }
      e.cmd(hw::kOpIrStay, e.ir(hw::kXCfgIn), 0xF);
      udelay(20000);
    }

    // The image, chunk by chunk.
    uint32_t buf[hw::kXBlockWords];
    long blocks = 0;
    bool ok = true;
    for (const Chunk& k : chunks) {
      if (detail && klass <= 4)
        std::fprintf(stderr, "BitStream Config Cmd=%08x Op=%d Reg=%x Value=%08x Words=%zu\n", k.head,
                     int((k.head >> 27) & 3), unsigned((k.head >> 13) & 0xF), image[k.at + k.n - 1], k.n);
      if (k.n > 3) {
        for (size_t at = 0; at < k.n && ok; at += hw::kXBlockWords) {
          const int n = int(std::min<size_t>(hw::kXBlockWords, k.n - at));
          std::memcpy(buf, image + k.at + at, size_t(n) * 4);
          prepBitStream(buf, n * 4);
          ok = e.block(buf, n, true);
          if (talk && ++blocks % 100 == 0) std::fputc('.', stderr);
        }
      } else {
        for (size_t j = 0; j < k.n; ++j) {
          uint32_t w = image[k.at + j];
          prepBitStream(&w, 4);
          e.cmd(0, w, 0xF);
        }
      }
      if (!ok) break;
    }

    e.cmd(0, 0, 0xF);
    e.cmd(hw::kOpLastWord, 0, 0xF);
    e.cmd(hw::kOpIdle, 0, 1);
    if (talk) std::fprintf(stderr, " start ");
    e.cmd(hw::kOpIrExit, e.ir(hw::kXJstart), 0xF);
    if (klass >= 7)
      for (int i = 0; i < hw::kClass7Tail; ++i) e.cmd(0, 0, 0xF);
    e.cmd(hw::kOpRunTest, 0, 3);
    e.cmd(hw::kOpIdle, 0, 1);

    int count = 0;
    auto stat = [&](int node, bool numbered) {
      const int s = qub_pmstat(p, node);
      if (talk) {
        if (numbered) std::fprintf(stderr, "stat%d=%08x ", node, unsigned(s));
        else std::fprintf(stderr, "stat=%08x ", unsigned(s));
      }
      if (s > 0) ++count;
    };
    if (port == 3) {
      for (int i = 1; i <= std::min<int>(p->nmods, 2); ++i) stat(i, true);
    } else if (port == 15 && !qub_usblink_isopen()) {
      for (int i = 1; i <= std::min<int>(p->mpm, 4); ++i) stat(10 + i, true);
    } else {
      stat(port, false);
    }
    int32_t u = 0;
    qub_jtag(p, port, int(hw::kXUsercode), &u, -32, 0);
    uid = uint32_t(u);
    if (talk) std::fprintf(stderr, "uid=%08x ", uid);
    if (!ok) result = -1;
    else if (count == 0 && klass > 5) result = 0;
    else result = uid == hw::kXilinxUsercode ? count : -1;
    if (port > 10) {
      c.acmd(hw::kCmdNodeRead, e.jsel | hw::kNodeReadA, 0, 1);
      c.acmd(hw::kCmdNodeRead, e.jsel | hw::kNodeReadB, 0, 1);
    }
    if (talk) std::fprintf(stderr, "done\n");
    if (result < 1) std::printf("Problem loading virtex code of %d bytes on port=%d uid=%08x\n", bytes & ~3, port, uid);
    c.acmd(hw::kCmdJtag, 0, 0, 0);
  }
  if (id == hw::kIdSlowStart) udelay(10000);
  return result;
}

int loadstratix(QUBSTRUCT* p, int port, const uint8_t* image, int bytes) {
  const bool talk = (p->verbose & QUBV_PROGRESS) != 0;
  if (port <= 0) port = 1;
  if (image == nullptr || bytes < 4) {
    std::printf("Err: no Stratix image to load on port=%d (%d bytes)\n", port, bytes);
    return -1;
  }
  int32_t idw = 0;
  qub_jtag(p, port, int(hw::kIIdcode), &idw, -32, 0);
  const uint32_t id = uint32_t(idw) & 0x0FFFFFFF;
  if (id == hw::kAgilexId1 || id == hw::kAgilexId2) return loadagilex(p, port, image, bytes);
  if ((id & hw::kStratixIdMask) != hw::kStratixId) {
    std::printf("Bad Stratix IDCODE=%08x load aborted\n", id);
    return -1;
  }
  device::HandlePort c(p);
  device::PortLock lock(c);
  const uint32_t jsel = getJTAGsel(p, port);
  Engine e(p, c, jsel, getJTAGcbs(jsel));
  if (talk) std::fprintf(stderr, "Loading Stratix bytes=%d ", bytes);
  e.cmd(hw::kOpIrStay, e.ir(hw::kIProgram), 0xF);
  const int body = bytes - 4;
  const bool fifo_ok = p->type == 8 && (port == 0 || port == 1);
  std::vector<uint32_t> buf(hw::kSBlockBytes / 4);
  long blocks = 0;
  for (int at = 0; at < body; at += hw::kSBlockBytes) {
    const int n = std::min(hw::kSBlockBytes, body - at);
    std::fill(buf.begin(), buf.end(), 0u);
    std::memcpy(buf.data(), image + at, size_t(n));
    if (!e.block(buf.data(), (n + 3) / 4, fifo_ok)) {
      std::printf("Problem loading stratix code of %d bytes on port=%d uid=%08x\n", bytes, port, 0u);
      return -1;
    }
    if (talk && ++blocks % 32 == 0) std::fputc('.', stderr);
  }
  uint32_t last;
  std::memcpy(&last, image + body, 4);
  e.cmd(hw::kOpLastWord, last, 0xF);
  if (talk) std::fprintf(stderr, " start ");
  e.cmd(hw::kOpIrStartup, e.ir(hw::kIStartup), 0xF);
  for (int i = 0; i < hw::kStratixStartup; ++i) e.cmd(0, 0xFFFFFFFFu, 0xF);
  e.cmd(hw::kOpLastByteIdle, 0xFFFFFFFFu, 1);
  int32_t u = 0;
  qub_jtag(p, port, int(hw::kIUsercode), &u, -32, 0);
  if (talk) std::fprintf(stderr, "uid=%08x ", unsigned(u));
  if ((uint32_t(u) >> 16) != hw::kStratixMarker) {
    std::printf("Problem loading stratix code of %d bytes on port=%d uid=%08x\n", bytes, port, unsigned(u));
    return -1;
  }
  if (((e.jsel >> 29) & 3) == 3) {
    e.cmd(hw::kOpIrStay, e.ir(hw::kIVir), 0xF);
    e.cmd(hw::kOpStratixTail, hw::kStratixTailData, 0xF);
  }
  if (talk) std::fprintf(stderr, "done\n");
  return bytes;
}

} // namespace qor::boot

extern "C" {

int qub_loadvirtex(QUBSTRUCT* p, int port, uint32_t* words, int bytes, int) {
  if (!qor::device::good_magic(p)) return qub_badmagic(p);
  return qor::boot::loadvirtex(p, port, words, bytes);
}

int qub_loadstratix(QUBSTRUCT* p, int port, const void* image, int bytes, int) {
  if (!qor::device::good_magic(p)) return qub_badmagic(p);
  return qor::boot::loadstratix(p, port, static_cast<const uint8_t*>(image), bytes);
}

} // extern "C"
