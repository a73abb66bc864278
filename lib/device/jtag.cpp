// JTAG access on the card chains through card command 20: select words,
// instruction placement, short shifts, long shifts staged through card
// memory or sent over the USB JTAG link, boundary-scan samples.
#include "device/jtag.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "device/handle.h"
#include "hw/commands.h"
#include "hw/modfacts.h"
#include "os/clock.h"

namespace qor::device::jtag {
namespace {

// Processor-module types (QUBSTRUCT.pmtype).
enum : int { kHestra = 1, kHestrax = 2, kJadrik = 4, kMorvan = 8, kNalvik = 9, kOrvek = 10 };

uint32_t shl(uint32_t v, int n) { return uint32_t(uint64_t(v) << n); }

// Intel-family devices answer IDCODE and USERCODE at other codes.
uint32_t intel_remap(uint32_t instr) {
  if (instr == 0x3FC8) return 0x3FC07;
  if (instr == 0x3FC9) return 0x3FC06;
  return instr;
}

} // namespace

bool site_has_processor(const QUBSTRUCT& h, int port) {
  if (port == 9) return true;
  const int site = port == 2 ? 1 : 0;
  return hw::module_has_processor(h.mtype[site], h.mrev[site]);
}

int cbs(uint32_t jsel) {
  const int c = cls(jsel);
  return c == 3 ? 18 : 22 - 4 * c;
}

uint32_t sel(const QUBSTRUCT& h, int port, bool* ok) {
  uint32_t code = 0;
  int klass = 0;
  if (ok) *ok = true;
  switch (port) {
  case 0:
    code = h.fgen == 8 ? 0x1030 : 0x1010;
    klass = h.fgen == 8 ? (h.revision == 10 ? 3 : 0) : h.fgen == 9 ? 3 : h.fgen == 0 ? 2 : 0;
    break;
  case 1:
  case 2:
  case 3: {
    static const uint32_t codes[3] = {0x41, 0x42, 0x341};
    code = codes[port - 1];
    const int m = h.mtype[0], r = h.mrev[0];
    if (hw::module_replaces_jtag_select(m, r)) code = (code & ~0xF0u) | 0x10u;
    klass = hw::module_newest_fpga(m, r) ? 3 : site_has_processor(h, port) ? 0 : 1;
    break;
  }
  case 4: code = 0x1040; break;
  case 5: code = 0x1098; break;
  case 7: code = 0x403; break;
  case 8: code = 0x804; break;
  case 9: code = 0x49; break;
  case 10:
  case 11:
  case 12:
  case 13:
  case 14:
  case 15: {
    static const uint32_t codes[6] = {0x1010, 0x03, 0x04, 0x05, 0x06, 0xC03};
    code = codes[port - 10];
    const int site = (port == 10 || port == 11 || port == 15) ? 0 : port - 11;
    const int t = h.pmtype[site];
    klass = 1;
    if (t == kHestra) code |= 0x20;
    else if (t == kJadrik) code |= 0x20;
    else if (t == kHestrax) {
      klass = 2;
      code |= 0x10;
    } else if (t == kMorvan || t == kNalvik) code |= 0x10;
    else if (t == kOrvek) {
      klass = 3;
      code |= 0x10;
    }
    break;
  }
  default:
    std::printf("Illegal JTAG port=%d\n", port);
    if (ok) *ok = false;
    return 0;
  }
  return code << 16 | uint32_t(klass) << 29;
}

Tail tail(int bits, bool read, int option) {
  Tail t;
  if (bits <= 0 || bits > 32 || bits % 8 != 0) return t;
  const int k = bits / 8; // lanes 1..4
  t.ok = true;
  t.form80 = option != 0 || bits == 32;
  static const uint32_t w80[4] = {0x1, 0x3, 0x7, 0xF};
  static const uint32_t r80[4] = {0x101, 0x303, 0x707, 0xF0F};
  if (t.form80) {
    t.pattern = 0x80u << (8 * (k - 1));
    t.lanes = read ? r80[k - 1] : w80[k - 1];
  } else {
    t.pattern = 0xFF80u << (8 * (k - 1));
    t.lanes = read ? r80[k] : w80[k];
  }
  return t;
}

int shift(QUBSTRUCT& h, CardPort& c, int port, int instruction, uint32_t* data, int bits, int delay) {
  if (port < 0) port = h.isY4 ? 11 : 0;
  const bool read = bits < 0;
  const int64_t nbits = read ? -int64_t(bits) : int64_t(bits);
  if (nbits > QUB_JTAG_MAXBITS) {
    std::printf("Err: qub_jtag of %lld bits exceeds %d\n", (long long)nbits, QUB_JTAG_MAXBITS);
    return -1;
  }
  if ((nbits > 0 || port == 5) && !data) {
    std::printf("Err: qub_jtag of %d bits without a data buffer\n", bits);
    return -1;
  }
  bool known = false;
  uint32_t jsel = sel(h, port, &known);
  if (!known) return -1; // no chain to shift through (reported by sel)
  const int jcbs = cbs(jsel);
  uint32_t instr = uint32_t(instruction);
  int option;
  if (instr >= 0x10000 && instr <= 0x1FFFF) {
    instr -= 0x10000;
    option = 9;
  } else {
    option = int(instr >> 28);
    instr &= 0x0FFFFFFF;
  }
  if (h.verbose & QUBV_DUMP)
    std::fprintf(stderr, "Jtag p=%d cmd=%08x bits=%d delay=%d\n", port, unsigned(instruction), bits, delay);
  uint32_t opw = (option & 1) ? kOpInstrOpt : kOpInstr;
  // Over the USB link a command the controller leaves unanswered (no card
  // behind it) ends the shift: nothing more is sent, each word to be read
  // holds the no-answer word, and the call fails.
  bool unanswered = false;
  auto cmd = [&](uint32_t addr, uint32_t d, uint32_t len) {
    if (unanswered) return uint32_t(ACMD_TIMEOUT);
    const uint32_t answer = c.acmd(hw::kCmdJtag, addr, d, len);
    unanswered = answer == ACMD_TIMEOUT && c.usb_open();
    return answer;
  };
  auto unanswered_end = [&] {
    if (read) std::fill_n(data, size_t((nbits + 31) / 32), uint32_t(ACMD_TIMEOUT));
    return -1;
  };

  PortLock guard(c);
  if (port == 2 && hw::module_is_diode(h.mtype[1])) port = -4;
  int result = 0;
  bool shift_data = nbits > 0;

  if (port == 0 && h.isY5) {
    if (h.type == 9 || h.revision == 10) {
      instr = intel_remap(instr);
      if (instr == 0x3FC2 || instr == 0x3FC3) {
        cmd(kOpInstr, shl(0x3FC0E, jcbs), jsel | 0xF);
        cmd(0x8000, instr == 0x3FC2 ? 0x8000 : 0x4000, jsel | 3);
        instr = 0x3FC0C;
      }
    }
    cmd(opw, shl(instr, jcbs), jsel | 0xF);
  } else if (h.isY5 && port == 5) {
    data[0] = cmd(kOpStatus5, 0, jsel | 0xF0F);
    shift_data = false;
  } else if (h.isY5 && (port == 4 || port == -4)) {
    if (instr == 0x3FC9) instr = 254;
    else if (instr == 0x3FC8) instr = 253;
    if (instr == 0) return int(cmd(127, uint32_t(-1), jsel | 0xF01));
    const uint32_t ishift = shl(instr, port == -4 ? 20 : 12);
    const uint32_t op18 = option ? 0x180000C0u : 0x180000DFu;
    if (delay > 0) {
      result = int(cmd(op18, ishift, jsel | 0xF0F));
      os::clock().sleep_us(uint64_t(delay));
      if (nbits == 0) return result;
      cmd(32, 0, jsel | 1);
    } else {
      if (nbits == 0) return int(cmd(op18, ishift, jsel | 0xF0F));
      result = int(cmd(option ? 0x380000C0u : 0x380000DFu, ishift, jsel | 0xF0F));
    }
  } else {
    if (port > 9 && port <= 15) {
      const int site = port == 12 ? 1 : 0;
      if (h.pmtype[site] == kOrvek) instr = intel_remap(instr);
      else if (instr == 0x3FF7) jsel += 0x200000;
    } else if (port >= 1 && port <= 3) {
      if (!site_has_processor(h, port)) {
        instr = intel_remap(instr);
        opw = kOpInstr;
      }
    } else if (!c.usb_open() && port != 0) {
      std::printf("Unsupported JTAG port=%d\n", port);
      return -1;
    }
    cmd(opw, shl(instr, jcbs), jsel | 0xF);
  }
  if (unanswered) return unanswered_end();

  bool last80 = false;
  if (shift_data) {
    int64_t rem = nbits;
    size_t at = 0;
    if (c.usb_open()) {
      if (nbits > 128) {
        const int32_t words = int32_t(nbits / 32) - 1;
        uint32_t status = 0;
        if (!c.usb(21, 0, uint32_t(read ? -words : words), jsel | (read ? 0xF0F : 0xF),
                   std::span<uint32_t>(data, size_t(words)), status))
          return -1;
        at += size_t(words);
        rem -= 32 * int64_t(words);
      }
    } else if (rem > 256) {
      if (!c.lease_stage(int(kStageWords))) return -1;
      struct Release {
        CardPort& c;
        ~Release() { c.release_stage(); }
      } release{c};
      const uint32_t stage = h.cbase | QUB_JTAG_STAGE;
      while (rem > 256) {
        const uint32_t words = uint32_t(std::min<int64_t>(1024, rem - 32) / 32);
        if (!read) {
          if (c.transfer(data + at, int(words * 4), stage, 1, 1) < 0) return -1;
          cmd(kOpStageWrite, stage, jsel | words);
        } else {
          c.acmd(hw::kCmdWrite, stage, data[at], uint32_t(-1));
          cmd(kOpStageRead, stage, jsel | words);
          if (c.transfer(data + at, int(words * 4), stage, -1, 1) < 0) return -1;
        }
        at += words;
        rem -= 32 * int64_t(words);
      }
    }
    for (; rem > 32; rem -= 32, ++at) {
      if (read) data[at] = cmd(0, data[at], jsel | 0xF0F);
      else cmd(0, data[at], jsel | 0xF);
    }
    const Tail t = tail(int(rem), read, option);
    if (!t.ok) {
      std::printf("Bad number of bits=%d in qub_jtag\n", int(rem));
      return -1;
    }
    const uint32_t answer = cmd(t.pattern, data[at], jsel | t.lanes);
    if (read) data[at] = answer;
    last80 = t.form80;
  } else if (nbits == 0 && option == 0 && port != 5) {
    cmd(kOpIdle, 0, jsel | 1);
  }

  if (option == 9) cmd(kOpFinish9, 0, jsel | 1);
  else if (last80 && !(option & 2)) cmd(kOpIdle, 0, jsel | 1);
  if (unanswered) return unanswered_end();
  return result;
}

} // namespace qor::device::jtag

extern "C" {

uint32_t getJTAGsel(QUBSTRUCT* p, int port) {
  if (!p) return 0;
  return qor::device::jtag::sel(*p, port);
}

int getJTAGcbs(uint32_t jsel) { return qor::device::jtag::cbs(jsel); }

int qub_jtag(QUBSTRUCT* p, int port, int instruction, int32_t* data, int bits, int delay) {
  if (!qor::device::good_magic(p)) return qub_badmagic(p);
  qor::device::HandlePort c(p);
  return qor::device::jtag::shift(*p, c, port, instruction, reinterpret_cast<uint32_t*>(data), bits, delay);
}

int qub_bscan(QUBSTRUCT* p, int port) {
  if (!qor::device::good_magic(p)) return qub_badmagic(p);
  std::vector<int32_t> words(40, 0);
  if (qub_jtag(p, port, 0x3FC1, words.data(), -1280, 0) < 0) return -1;
  for (int i = 0; i < 40; ++i) std::printf("BScan %04d = %08x\n", i * 32, unsigned(words[size_t(i)]));
  return 0;
}

int32_t qub_idbscan(QUBSTRUCT* p, int port, int idx) {
  if (!qor::device::good_magic(p)) return qub_badmagic(p);
  if (idx < 0 || idx >= QUB_BSCAN_MAXWORDS) {
    std::printf("Err: boundary-scan word %d outside 0..%d\n", idx, QUB_BSCAN_MAXWORDS - 1);
    return -1;
  }
  std::vector<int32_t> words(size_t(idx) + 1, 0);
  if (qub_jtag(p, port, 0x3FC1, words.data(), -(idx + 1) * 32, 0) < 0) return -1;
  return words[size_t(idx)];
}

} // extern "C"
