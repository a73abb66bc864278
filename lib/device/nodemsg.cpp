// Node message exchange and soft-processor boot RAM access.
#include "device/nodemsg.h"
#include "device/upcalls.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "device/handle.h"
#include "device/jtag.h"
#include "hw/bridge.h"
#include "hw/commands.h"
#include "os/clock.h"

namespace qor::device::msg {
namespace {

std::atomic<int> dumps{0}; // response dumps, at most 32 per process
constexpr int kMaxDumps = 32;
constexpr int kCalibEntries = 256, kQuickEntries = 4; // error counts of a sweep, of a quick test

// Reverses the byte order, 0x11223344 becoming 0x44332211. ram applies it on the way in and out
// for ports other than 0.
uint32_t swap32(uint32_t w) { return (w >> 24) | ((w >> 8) & 0xFF00u) | ((w << 8) & 0xFF0000u) | (w << 24); }

} // namespace

// A refused node comes back with ok false, which sendrecv turns into a return of 0 without
// touching the card. The caller's node is changed in place, so the -1 put in for node 0 is also
// what sendrecv writes into the message.
Route resolve(const QUBSTRUCT& h, int& node, bool report) {
  Route r;
  if (node == 0 && h.isY4) {
    if (report && bump_depcnt() <= 2) std::printf("Illegal node=0 in qub_send/recv, use default node=-1\n");
    node = -1;
  }
  // The order of the tests matters. With npm 2, nodes 1 and 2 give ports 11 and 12 and node 3
  // gives 15, but with npm 3 node 3 is caught earlier and gives 13.
  if (node == 0) r.port = 0;
  else if (node < 0) r.port = 10 + h.pmsel;
  else if (node <= h.npm) r.port = 10 + node;
  else if (node == 3) r.port = 15;
  else if (node >= 10 && node <= 15) r.port = node;
  else r.port = -1;
  // A PM selection or PM count beyond the four sites (PMI, NPM) names no
  // chain: refused like any other unknown node.
  if (r.port < 0 || r.port > 15) {
    if (report && (h.verbose & QUBV_PROGRESS)) std::printf("Unsupported port=%d in qub_sendrecv()\n", node);
    r.port = 0;
    return r;
  }
  if (r.port >= 11) {
    // Ports 11 to 14 look at entries 0 to 3 of pmtype, and port 15 shares entry 0. A zero entry
    // refuses the node, while ports 0 and 10 skip this test.
    const int site = r.port == 15 ? 0 : r.port - 11;
    if (h.pmtype[site] == 0) return r;
  }
  r.ok = true;
  return r;
}

std::vector<uint32_t> payload_words(const void* buffer, int bytes) {
  // Five bytes take two words, the last three bytes being zero. A negative count, as in a pure
  // receive, gives an empty vector.
  std::vector<uint32_t> w(bytes > 0 ? (size_t(bytes) + 3) / 4 : 0, 0);
  if (bytes > 0 && buffer) std::memcpy(w.data(), buffer, size_t(bytes));
  return w;
}

uint32_t checksum(const uint32_t* hdr, std::span<const uint32_t> payload) {
  uint32_t ck = hdr ? hdr[0] ^ hdr[1] : 0;
  for (uint32_t w : payload) ck ^= w;
  return ck;
}

// A negative sbytes skips the send and a negative rbytesmax returns right after it. The result is
// the number of payload bytes copied, 0 for a refused node, or -1 on an error.
int sendrecv(QUBSTRUCT& h, CardPort& c, int node, int32_t* hdr, void* buffer, int sbytes, int rbytesmax, int flags,
             int tries) {
  if (sbytes > QUB_MSG_MAXBYTES || rbytesmax > QUB_MSG_MAXBYTES) {
    std::printf("Err: node message of %d/%d bytes exceeds %d\n", sbytes, rbytesmax, QUB_MSG_MAXBYTES);
    return -1;
  }
  if ((sbytes > 0 || rbytesmax > 0) && !buffer) {
    std::printf("Err: node message of %d/%d bytes without a buffer\n", sbytes, rbytesmax);
    return -1;
  }
  const Route route = resolve(h, node);
  if (!route.ok) return 0;
  const uint32_t jsel = device::jtag::sel(h, route.port);
  const bool hdrs = (flags & 0x300000) != 0;
  const bool nowait = (flags & QUB_MSG_NOWAIT) != 0;
  auto w16 = [&](uint32_t low, uint32_t data, uint32_t len) { c.acmd(qor::hw::kCmdNodeWrite, jsel | low, data, len); };
  auto r17 = [&]() { return c.acmd(qor::hw::kCmdNodeRead, jsel, 0, 4); };
  // Goes back to word 0 and reads the key there, which leaves the next r17 at word 1.
  auto poll = [&]() {
    w16(0xC, 0, 2);
    return r17();
  };
  // If the flags ask for headers but hdr is null, two zero words are sent, and the two header
  // words of the reply are still read to keep the position right.
  uint32_t hw[2] = {0, 0};
  if (hdrs && hdr) {
    hw[0] = uint32_t(hdr[0]);
    hw[1] = uint32_t(hdr[1]);
  }

  // Held until the return, since positions and data are separate commands and another exchange in
  // between would move the position.
  PortLock guard(c);
  int left = tries;
  // QUB_MSG_NOWAIT overrides tries. A send returns once its key is written, and a pure receive
  // polls once without sleeping.
  if (nowait) left = sbytes >= 0 ? -1 : 0;
  int expected = -1;
  const std::vector<uint32_t> out = payload_words(buffer, sbytes);
  uint32_t key = 0;

  for (;;) {
    if (sbytes >= 0) { // send
      // Word 0 is zeroed first and gets its key last, after node, headers, payload and checksum,
      // so the key appears when the message behind it is complete.
      w16(4, 0, 2);
      w16(0, 0, 4);
      w16(0, uint32_t(node), 4);
      if (hdrs) {
        w16(0, hw[0], 4);
        w16(0, hw[1], 4);
        const uint32_t type = hw[0] & 0xFFFF;
        // The upper half of the first header word is the byte count. For example 0x00400001 is
        // type 1 with 64 bytes expected back.
        if (type == 1 || type == 3) expected = int(hw[0] >> 16);
      }
      if (h.type == 8 && sbytes > 8) {
        w16(0, 0, uint32_t(sbytes));
        c.wfifo(out.data(), sbytes, 0x2000000);
      } else {
        for (uint32_t w : out) w16(0, w, 4);
      }
      w16(0, checksum(hdrs ? hw : nullptr, out), 4);
      w16(4, 0, 2);
      w16(0, send_key(sbytes), 4);
      if (nowait) return -1;
    }
    if (rbytesmax < 0) return 0;
    key = poll();
    // A negative count skips the checks on the key, so whatever length it holds is used below.
    if (left < 0) break; // read what is there, without waiting
    bool resend = false;
    for (;;) {
      if (is_reply(key)) break;
      if (is_ckerr(key)) {
        std::printf("Bad QUB Node=%d checksum key=%08x in send/recv of %d/%d bytes() retry=%d\n", node, key, sbytes,
                    expected, left - 1);
        // Sending again starts the whole message over and costs one try. A pure receive has
        // nothing to repeat and fails at once.
        if (sbytes >= 0 && left - 1 > 0) {
          --left;
          resend = true;
          break;
        }
        return -1;
      }
      // Waits and resends draw on the same count, so 64 tries mean at most about 64 ms of sleep.
      if (left > 0) {
        clock().sleep_us(1000);
        --left;
        key = poll();
        continue;
      }
      // fetch_add gives the value before the increment, so values 0 to 31 print. Later failures
      // return -1 without the dump.
      if (dumps.fetch_add(1) < kMaxDumps) {
        std::printf("Bad QUB Node=%d response key=%08x in send/recv of %d/%d bytes()\n", node, key, sbytes, expected);
        std::printf(" OutBuf = 55%04x55 %08x %08x %08x ...\n", unsigned(sbytes), unsigned(node),
                    hdr ? unsigned(hdr[0]) : 0u, hdr ? unsigned(hdr[1]) : 0u);
        uint32_t m[8];
        w16(0xC, 0, 2);
        for (int i = 0; i < 4; ++i) m[i] = r17();
        // Moves on to the end of the payload of a message with headers. For 10 bytes this is (12 +
        // 12) / 4 = 6, the last of payload words 4 to 6, with the checksum after it.
        w16(0xC, ((uint32_t(sbytes + 3) & 0xFFFFFCu) + 12) / 4, 2);
        for (int i = 4; i < 8; ++i) m[i] = r17();
        std::printf(" MsgBuf = %08x %08x %08x %08x ... %08x %08x %08x %08x\n", m[0], m[1], m[2], m[3], m[4], m[5], m[6],
                    m[7]);
      }
      return -1;
    }
    if (!resend) break;
  }

  // The reply.
  const int rby = key_bytes(key);
  if (expected >= 0 && expected != rby)
    std::printf("Bad QUB Node=%d response key=%08x rby=%d qby=%d sby=%d\n", node, key, rby, expected, sbytes);
  r17(); // word 1
  if (hdrs) {
    const uint32_t a = r17(), b = r17();
    if (hdr) {
      hdr[0] = int32_t(a);
      hdr[1] = int32_t(b);
    }
  }
  // The copy is limited by both the reply and the caller's room. A 10-byte reply with room for 8
  // copies 8, and with room for 16 the last word gives just 2 bytes.
  const int n = std::min(rby, std::max(rbytesmax, 0));
  auto* dst = static_cast<uint8_t*>(buffer);
  for (int at = 0; at < n; at += 4) {
    const uint32_t w = r17();
    std::memcpy(dst + at, &w, size_t(std::min(4, n - at)));
  }
  // Zeroing the key marks the reply as taken. If fewer bytes than expected were copied, the key
  // stays in place.
  if (n >= expected) {
    w16(4, 0, 2);
    w16(0, 0, 4);
  }
  return n;
}

// Some type and node pairs are handled by other routines or a direct bus write. The rest are
// framed with a two-word header and passed to sendrecv.
int msg(QUBSTRUCT& h, CardPort& c, int node, int type, int32_t address, void* buffer, int sbytes, int rbytes,
        int tries) {
  if (type == 11 || type == 5) {
    int site = 0;
    // Nodes 7 to 10 and 11 to 14 both name sites 1 to 4. Node 15 would give 5, which the range
    // test rejects before pmtype is indexed.
    if (node >= 7 && node <= 10) site = node - 6;
    else if (node >= 11) site = node - 10;
    const bool pm = site >= 1 && site <= 4 && h.pmtype[site - 1] > 2;
    if ((node == 0 && h.fgen != 0) || pm) {
      // The reply buffer takes the error counts: a full sweep's 256, or the
      // quick test's four words.
      const int need = type == 11 ? 4 * kCalibEntries : 4 * kQuickEntries;
      if (!buffer || rbytes < need) {
        std::printf("Err: memory calibration message type %d needs %d reply bytes, got %d\n", type, need, rbytes);
        return -1;
      }
      auto* e = static_cast<int32_t*>(buffer);
      if (type == 11)
        return device::up::node_messages.calibrate_memory(&h, node, e, address & 0xFF, (address >> 8) & 0xFF);
      // Type 5 passes fixed arguments, while type 11 takes its two from the low bytes of address,
      // 0x0320 giving 0x20 and 0x03.
      return device::up::node_messages.calibrate_memory(&h, node, e, 0, -1);
    }
  }
  if (node == 3 || node == 4) {
    if (type == 14) return device::up::node_messages.run_module_command(&h, node - 2);
    std::printf("Unsupported IOM message node=%d type=%d\n", node, type);
  }
  if (h.type == 8 && type == 2) {
    if (sbytes < 0 || sbytes > QUB_MSG_MAXBYTES || (sbytes > 0 && !buffer)) {
      std::printf("Err: node message of %d bytes refused\n", sbytes);
      return -1;
    }
    int site = node;
    if (node == 15) site = 3;
    else if (node == 11) site = 1;
    else if (node == 12) site = 2;
    else if (node > 3) std::printf("Unexpected qub_msg node=%d\n", node);
    const std::vector<uint32_t> out = payload_words(buffer, sbytes);
    PortLock guard(c);
    // The command carries the first word itself, so a payload of up to 4 bytes needs no FIFO
    // transfer. The length and site share one argument: 64 bytes for site 3 give 0x30040. No reply
    // is read.
    c.acmd(qor::hw::kCmdPmBusWrite, uint32_t(address), out.empty() ? 0 : out[0],
           uint32_t(sbytes) | uint32_t(site) << 16);
    if (sbytes > 4) c.wfifo(out.data(), sbytes, 0x2000000);
    return sbytes;
  }
  // The count is that of the reply if one is wanted, else that of the payload. sendrecv reads it
  // back as the expected length for types 1 and 3.
  int32_t hdr[2] = {int32_t(uint32_t(type) | uint32_t(rbytes > 0 ? rbytes : sbytes) << 16), address};
  // Passed on as it is, -1 would make sendrecv read without waiting for a reply key.
  if (tries == -1) tries = 64;
  return sendrecv(h, c, node, hdr, buffer, sbytes, rbytes, QUB_MSG_HDR, tries);
}

// A positive mode writes, 0 writes and then reads back to compare, -1 reads into words, and other
// negative modes read and report. Differences are printed but do not change the result of 0.
int ram(QUBSTRUCT& h, CardPort& c, int port, uint32_t* words, uint32_t address, int bytes, int mode) {
  if (bytes < 0 || bytes > (1 << 24) || (bytes > 0 && !words)) {
    std::printf("Err: qub_ram of %d bytes refused\n", bytes);
    return -1;
  }
  bool known = false;
  const uint32_t jsel = device::jtag::sel(h, port, &known);
  if (!known) return -1; // no chain to reach the boot memory through (reported by sel)
  const size_t nwords = (size_t(bytes) + 3) / 4;
  PortLock guard(c);
  const bool write = mode >= 0;
  // A word whose expected value is 0 is not reported when it differs, except that mode -3 reports
  // every nonzero word it reads.
  auto report = [&](uint32_t at, uint32_t got, uint32_t put) {
    if (mode == -1) return;
    if (mode == -3) {
      if (got != 0) std::printf("Readback at %x  got=%08x \n", at, got);
    } else if (put != 0 && got != put) {
      std::printf("Readback at %x  got=%08x put=%08x\n", at, got, put);
    }
  };
  if (port != 0) {
    if (write) {
      c.acmd(qor::hw::kCmdNodeWrite, jsel | 4, address, 2);
      for (size_t i = 0; i < size_t(bytes) / 4; ++i) c.acmd(qor::hw::kCmdNodeWrite, jsel, swap32(words[i]), 4);
      if (mode != 0) return 0;
    }
    c.acmd(qor::hw::kCmdNodeWrite, jsel | 0xC, address, 2);
    for (size_t i = 0; i < nwords; ++i) {
      const uint32_t got = swap32(c.acmd(qor::hw::kCmdNodeRead, jsel, 0, 4));
      if (mode == -1) words[i] = got;
      else report(address + uint32_t(4 * i), got, mode == -3 ? 0 : words[i]);
    }
    return 0;
  }
  // Port 0: the I/O controller's byte port.
  constexpr int kAioc = qor::hw::kRegIocByte, kMcsr = qor::hw::kRegMcsr;
  constexpr uint32_t kSel = qor::hw::kIocSelect;
  // The address goes out as two parts, each after its own select value. For 0x1234 these are 0x34
  // and then 0x12.
  auto set_addr = [&](uint32_t lo_sel, uint32_t hi_sel) {
    c.wreg(kAioc, lo_sel);
    c.wreg(kAioc, address & 0xFF);
    c.wreg(kAioc, hi_sel);
    c.wreg(kAioc, address >> 8);
    c.wreg(kAioc, kSel);
  };
  if (write) {
    set_addr(kSel | 0x04, kSel | 0x05);
    const auto* b = reinterpret_cast<const uint8_t*>(words);
    for (int i = 0; i < bytes; ++i) {
      // The index i ^ 3 runs 3, 2, 1, 0 within each word, so a little-endian host sends the top
      // byte first, as the read loop below expects. It can reach past i, so words must hold whole
      // words.
      c.wreg(kAioc, b[i ^ 3]);
      // Breaks the run of byte writes with a register read after every sixteenth byte, or in mode
      // 11 after the first byte of each word.
      if (mode == 11 ? i % 4 == 0 : i % 16 == 15) c.rreg(kMcsr);
    }
    c.rreg(kAioc);
    if (mode != 0) return 0;
  }
  set_addr(kSel | 0x0C, kSel | 0x0D);
  for (size_t i = 0; i < nwords; ++i) {
    uint32_t got = 0;
    // The first byte read ends up in the top position, so no swap32 is needed on this port.
    for (int k = 0; k < 4; ++k) got = got << 8 | (c.rreg(kAioc) & 0xFF);
    if (mode == -1) words[i] = got;
    else report(address + uint32_t(4 * i), got, words[i]);
  }
  return 0;
}

} // namespace qor::device::msg

extern "C" {

int qub_sendrecv(QUBSTRUCT* p, int node, int32_t* hdr, void* buffer, int sbytes, int rbytesmax, int flags, int tries) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  qor::HandlePort c(p);
  return qor::device::msg::sendrecv(*p, c, node, hdr, buffer, sbytes, rbytesmax, flags, tries);
}

int qub_send(QUBSTRUCT* p, int node, int32_t* hdr, void* buffer, int bytes, int flags) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  int n = node;
  // sendrecv returns 0 both for a refused node and for a send without reply payload, and the
  // latter is turned into bytes below. Checking a copy of node first, without messages, keeps the
  // two apart.
  if (!qor::device::msg::resolve(*p, n, false).ok) return 0; // a refused node sent nothing
  int r = qub_sendrecv(p, node, hdr, buffer, bytes, 0, flags, 64);
  return r == 0 ? bytes : r;
}

int qub_recv(QUBSTRUCT* p, int node, int32_t* hdr, void* buffer, int max, int flags) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  // The -1 skips the send part, and 8 tries limit the wait to about 8 ms of sleep.
  return qub_sendrecv(p, node, hdr, buffer, -1, max, flags, 8);
}

int qub_msg(QUBSTRUCT* p, int node, int type, int32_t address, void* buffer, int sbytes, int rbytes, int tries) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  qor::HandlePort c(p);
  return qor::device::msg::msg(*p, c, node, type, address, buffer, sbytes, rbytes, tries);
}

int qub_ram(QUBSTRUCT* p, int port, int32_t* words, int32_t address, int bytes, int mode) {
  if (!qor::good_magic(p)) return qub_badmagic(p);
  qor::HandlePort c(p);
  return qor::device::msg::ram(*p, c, port, reinterpret_cast<uint32_t*>(words), uint32_t(address), bytes, mode);
}

} // extern "C"
