// Driver gateway: the request block, the mapped-window emulation, and the
// register, FIFO and PCI configuration calls built on it.
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "device/coreregs.h"
#include "device/transport.h"
#include "device/usbjtag.h"
#include "hw/bridge.h"
#include "hw/commands.h"
#include "hw/drvfunc.h"
#include "hw/ioc.h"
#include "os/backend.h"
#include "os/wait.h"
#include "qub.h"

namespace {

// DriverTransport passes the address of p->function to the driver as a DriverBlock, so the
// handle's fields from function to status must lie exactly as in that struct. A field inserted
// among them stops the build here.
static_assert(offsetof(QUBSTRUCT, offset) - offsetof(QUBSTRUCT, function) == offsetof(qor::hw::DriverBlock, offset));
static_assert(offsetof(QUBSTRUCT, buffaddr) - offsetof(QUBSTRUCT, function) ==
              offsetof(qor::hw::DriverBlock, buffaddr));
static_assert(offsetof(QUBSTRUCT, bytes) - offsetof(QUBSTRUCT, function) == offsetof(qor::hw::DriverBlock, bytes));
static_assert(offsetof(QUBSTRUCT, status) - offsetof(QUBSTRUCT, function) == offsetof(qor::hw::DriverBlock, status));
// The block holds a pointer, so its start inside the handle must be aligned for one.
static_assert(offsetof(QUBSTRUCT, function) % 8 == 0);

namespace hw = qor::hw;
constexpr int kFifo = hw::kRegFifo, kMcsr = hw::kRegMcsr, kImb1 = hw::kRegImb1;
constexpr uint32_t kH2cFull = hw::kMcsrH2cFull, kH2cEmpty = hw::kMcsrH2cEmpty, kC2hEmpty = hw::kMcsrC2hEmpty,
                   kImb1Full = hw::kMcsrImb1Full;

// The request block executed against a directly mapped register window.
// Waits are bounded by the handle's time-out and the break word; a wait
// that runs out fails the whole request (status 0).
int emulate(QUBSTRUCT* p) {
  qor::Backend& s = qor::backend(p);
  volatile uint32_t* win = p->regs;
  auto* buf = static_cast<uint32_t*>(p->buffaddr);
  // Whole words only: 10 bytes give n = 2 and a return of 8, and fewer than 4 bytes make a
  // register request return 0.
  const int n = p->bytes / 4;
  const uint32_t off = uint32_t(p->offset);
  if (!win) return 0;
  // Reads MCSR again until the bit is set (want_set true) or clear (false); false means that the
  // Waiter gave up first.
  auto wait_mcsr = [&](uint32_t bit, bool want_set) {
    qor::Waiter w(p);
    while (((s.window_read(win, kMcsr) & bit) != 0) != want_set)
      if (!w.pause(20)) return false;
    return true;
  };
  switch (p->function) {
  case hw::kDrvVersion:
    if (!buf || p->bytes < 4) return 0;
    buf[0] = 399;
    return 4;
  case hw::kDrvRegRead:
  case hw::kDrvRegWrite: {
    if (n <= 0 || !buf) return 0;
    // The two low bits are ignored, so an offset anywhere in the FIFO's word counts as the FIFO.
    // The offset does not advance in the loop: all n words go through the same register.
    const bool fifo = (off & ~3u) == kFifo;
    for (int i = 0; i < n; ++i) {
      if (p->function == hw::kDrvRegRead) {
        // Each word waits for its own flag, because the FIFO can run empty between two words of
        // one request.
        if (fifo && !wait_mcsr(kC2hEmpty, false)) return 0;
        buf[i] = s.window_read(win, off);
      } else {
        if (fifo && !wait_mcsr(kH2cFull, false)) return 0;
        s.window_write(win, off, buf[i]);
      }
    }
    return n * 4;
  }
  case hw::kDrvCardCommand:
    // Length, data, address and function into OMB4-OMB1, the check word
    // into the register at IMB1's offset.
    if (!buf || p->bytes < 4 * hw::kCmdWords) return 0;
    // The function word in buf[0] is written last, when its arguments and the check word are
    // already in their registers.
    s.window_write(win, hw::kRegImb1, buf[4]);
    s.window_write(win, hw::kRegOmb4, buf[3]);
    s.window_write(win, hw::kRegOmb3, buf[2]);
    s.window_write(win, hw::kRegOmb2, buf[1]);
    s.window_write(win, hw::kRegOmb1, buf[0]);
    // The answer arrives in IMB1, whose full flag has to be seen before the register is read. It
    // replaces the function word in buf[0]; the caller's other words stay as they were.
    if (!wait_mcsr(kImb1Full, true)) return 0;
    buf[0] = s.window_read(win, kImb1);
    return 4;
  // Refused quietly, without the message that the default case prints.
  case hw::kDrvHealthStore:
  case hw::kDrvHealthRead: return 0;
  default:
    std::printf("Unhandled MMIOCTL function=%d\n", p->function);
    std::fflush(stdout);
    return 0;
  }
}

// The status of io_ctl is dropped. Clearing dataword first makes a request that was refused before
// reaching the card read as 0, not as the value of an earlier call.
uint32_t read_reg(QUBSTRUCT* p, int off) {
  p->dataword = 0;
  io_ctl(p, hw::kDrvRegRead, off, &p->dataword, 4);
  return uint32_t(p->dataword);
}

// Waits until the MCSR bit has the wanted state; false when the wait ran out.
bool poll_mcsr(QUBSTRUCT* p, uint32_t bit, bool want_set, uint64_t step_us) {
  // On a handle whose register requests are refused, MCSR reads as 0: a wait for a clear bit then
  // succeeds at once, and a wait for a set bit lasts until the Waiter gives up.
  qor::Waiter w(p);
  while (((read_reg(p, kMcsr) & bit) != 0) != want_set)
    if (!w.pause(step_us)) return false;
  return true;
}

} // namespace

namespace qor {
namespace {

// Register reads and writes and card commands: the functions that touch
// the card's registers.
bool register_function(int function) { return function >= hw::kDrvRegRead && function <= hw::kDrvCardCommand; }

// Whether a request reaches the card of a driver node or a mapped window:
// nothing on a handle of device -3, and no register function on a handle
// without a device number or of a card of type 13 or 14.
bool node_reaches(const QUBSTRUCT* p, int function) {
  if (qor::core_hosted(p)) return false;
  return !((p->devno < 0 || p->type == 13 || p->type == 14) && register_function(function));
}

// Fills the handle's request block and runs it through `run`.
template <class Run> int with_block(QUBSTRUCT* p, int function, int offset, void* buffer, int bytes, Run run) {
  // Both users of this read the request back from the handle, so the fields must be set before run
  // is called, and a handle can carry only one request at a time.
  p->function = function;
  p->offset = offset;
  p->buffaddr = buffer;
  p->bytes = bytes;
  // Cleared first because DriverTransport returns whatever status the handle holds after the
  // ioctl; a count left by an earlier request could otherwise pass for this one's.
  p->status = 0;
  p->status = run();
  return p->status;
}

// Registers, card commands and the whole driver through the kernel driver.
class DriverTransport final : public Transport {
public:
  bool reaches(const QUBSTRUCT* p, int function) const override { return node_reaches(p, function); }
  int request(QUBSTRUCT* p, int function, int offset, void* buffer, int bytes) const override {
    return with_block(p, function, offset, buffer, bytes, [p] {
      // An ioctl result of 0 only says that the driver took the request. The count comes from
      // p->status, which lies inside the block handed over.
      if (backend(p).ioctl(p->fd, hw::kDriverRequest, &p->function) == 0) return p->status;
      std::perror("PERROR");
      return 0;
    });
  }
};

// A directly mapped register window: the request block emulated on it.
class WindowTransport final : public Transport {
public:
  bool reaches(const QUBSTRUCT* p, int function) const override { return node_reaches(p, function); }
  int request(QUBSTRUCT* p, int function, int offset, void* buffer, int bytes) const override {
    return with_block(p, function, offset, buffer, bytes, [p] { return emulate(p); });
  }
};

// A USB-attached card: registers and card commands over the USB JTAG link.
class UsbTransport final : public Transport {
public:
  // True even for a handle without a device number, since the request travels over the USB link
  // and not through a node.
  bool reaches(const QUBSTRUCT*, int) const override { return true; }
  int request(QUBSTRUCT* p, int function, int offset, void* buffer, int bytes) const override {
    return usb_gateway(p, function, offset, buffer, bytes);
  }
};

// The transports hold no state, so one constant object of each kind serves all handles, and the
// reference from transport() stays valid after the call.
const DriverTransport driver_transport;
const WindowTransport window_transport;
const UsbTransport usb_transport;

} // namespace

// Opens the RAM disk node for this one request and closes it whatever the ioctl gave. -2 means
// that the node could not be opened; any other result is the ioctl's own.
int ramdisk_request(hw::DriverBlock& b) {
  Backend& s = backend();
  const int fd = s.open_node(Node::ram_disk(), O_RDWR);
  if (fd < 0) return -2;
  const int rc = s.ioctl(fd, hw::kDriverRequest, &b);
  s.close(fd);
  return rc;
}

const Transport& transport(const QUBSTRUCT* p, int function) {
  // Tested before the window, so an open USB link takes the register and card command traffic of
  // every handle, a mapped one included. Other functions, such as PCI configuration, still go by
  // the handle's fd.
  if (register_function(function) && usb_link_is_open()) return usb_transport;
  if (p->fd == kWindowFd) return window_transport;
  return driver_transport;
}

} // namespace qor

extern "C" {

// A null handle, a refused request and a failed one all give 0; the FIFO loops below take a
// positive result as the number of bytes moved.
int io_ctl(QUBSTRUCT* p, int function, int offset, void* buffer, int bytes) {
  if (!p) return 0;
  const qor::Transport& t = qor::transport(p, function);
  if (!t.reaches(p, function)) return 0;
  return t.request(p, function, offset, buffer, bytes);
}

int qub_ioctl(QUBSTRUCT* p, int function, int offset, void* buffer, int bytes) {
  return io_ctl(p, function, offset, buffer, bytes);
}

int qub_ioctl_version(int i) {
  if (i < 0 || i > 1) return -1;
  // Both words are requested in one go, and i only picks which of them is returned.
  int32_t words[2] = {0, 0};
  qor::hw::DriverBlock b{0, 0, words, int32_t(sizeof words), 0};
  return qor::ramdisk_request(b) == 0 ? words[i] : -1;
}

int qub_nv_read_b(QUBSTRUCT* p, int off) {
  if (!p) return -1;
  // Reads the whole word and shifts the byte down: offset 0x1006 reads the word at 0x1004 and
  // shifts by 16. The mask also drops address bits above bit 15.
  return int((read_reg(p, off & 0xFFFC) >> (8 * (off & 3))) & 0xFF);
}

int qub_nv_read_w(QUBSTRUCT* p, int off) {
  if (!p) return -1;
  // Only one 32-bit word is read, so the 16 bits must lie inside it: an offset ending in 2 shifts
  // by 16 and gives the upper half.
  return int((read_reg(p, off & 0xFFFC) >> (8 * (off & 3))) & 0xFFFF);
}

int32_t qub_nv_read_l(QUBSTRUCT* p, int off) {
  if (!p) return -1;
  return int32_t(read_reg(p, off & 0xFFFC));
}

int32_t qub_rcfg(QUBSTRUCT* p, int off) {
  if (!p) return -1;
  // Cleared so that a refused request reads as 0, which also ends the walk in qub_cap.
  p->dataword = 0;
  io_ctl(p, hw::kDrvPciConfig, off, &p->dataword, 4);
  return p->dataword;
}

// Walks the PCI capability list. The result is the last value written to the copy register, or 0
// when nothing was written.
int32_t qub_cap(QUBSTRUCT* p, int fix) {
  if (!p) return 0;
  uint32_t written = 0;
  uint32_t at = uint32_t(qub_rcfg(p, hw::kPciCapPointer)) & 0xFF;
  // The limit of 10 entries ends the walk even when the list links back to itself.
  for (int i = 0; i < 10 && at != 0; ++i) {
    uint32_t w0 = uint32_t(qub_rcfg(p, int(at)));
    uint32_t w1 = uint32_t(qub_rcfg(p, int(at + 4)));
    uint32_t w2 = uint32_t(qub_rcfg(p, int(at + 8)));
    uint32_t e4 = 0;
    if ((w0 & 0xFF) == hw::kPciCapPcie && fix) {
      // The register keeps its upper half and takes its lower half from the capability's third
      // word: 0x12340000 with w2 = 0x00092810 becomes 0x12342810.
      e4 = (read_reg(p, hw::kRegPcieCopy) & 0xFFFF0000u) | (w2 & 0xFFFFu);
      int32_t v = int32_t(e4);
      io_ctl(p, hw::kDrvRegWrite, hw::kRegPcieCopy, &v, 4);
      written = e4;
    }
    if (p->verbose & QUBV_PROGRESS) std::printf("Cap at %02x = %08x : %08x : %08x    E4=%08x\n", at, w0, w1, w2, e4);
    // The second byte links to the next entry: w0 = 0x00035005 is capability 0x05 with the next
    // one at 0x50. A link of 0 ends the loop.
    uint32_t next = (w0 >> 8) & 0xFF;
    if (next != 0 && (next < uint32_t(hw::kPciHeaderBytes) || (next & 3))) break; // not a capability pointer
    at = next;
  }
  return int32_t(written);
}

int qub_rfifo(QUBSTRUCT* p, void* buffer, int bytes, int flags) {
  if (!p || !buffer || bytes <= 0) return 0;
  auto* b = static_cast<uint8_t*>(buffer);
  int moved = 0;
  qor::Waiter w(p);
  while (moved < bytes) {
    int st = io_ctl(p, hw::kDrvRegRead, kFifo, b + moved, bytes - moved);
    if (st > 0) {
      // The count is capped at what was still wanted, so moved cannot pass bytes.
      moved += st < bytes - moved ? st : bytes - moved;
      // Restarting after progress makes the time-out measure a stall, not the length of the whole
      // transfer.
      w.restart();
      continue;
    }
    // With flag 0x1000000 the first request that moves nothing ends the loop without a pause; the
    // caller gets the bytes moved so far.
    if ((flags & 0x1000000) || qor::break_set(p) || !w.pause(1)) break;
  }
  return moved;
}

int qub_wfifo(QUBSTRUCT* p, const void* buffer, int bytes, int flags) {
  if (!p || !buffer || bytes <= 0) return 0;
  auto* b = static_cast<uint8_t*>(const_cast<void*>(buffer));
  int moved = 0;
  qor::Waiter w(p);
  while (moved < bytes) {
    // At most one word goes out per request, where qub_rfifo asks for the whole remainder at once.
    int n = bytes - moved < 4 ? bytes - moved : 4;
    int st = io_ctl(p, hw::kDrvRegWrite, kFifo, b + moved, n);
    if (st > 0) {
      moved += st < n ? st : n;
      w.restart();
      continue;
    }
    if ((flags & 0x1000000) || qor::break_set(p) || !w.pause(1)) break;
  }
  // Waits for the FIFO to drain after the last word. The outcome of this wait does not change the
  // returned count.
  if (flags & 0x2000000) poll_mcsr(p, kH2cEmpty, true, 100);
  return moved;
}

int32_t qub_read(QUBSTRUCT* p, int32_t offset, int32_t* out) {
  if (!p) return 0;
  // Stays 0 when the wait for FIFO data runs out, so that case looks the same as a word of 0.
  int32_t v = 0;
  if (offset & 0x20000000) {
    // Bit 0x20000000 turns the access into a card command, and 0x10000000 is tested before
    // 0x40000000. Offset 0x60000010 becomes kCmdNodeRead at address 0x10.
    int fn = (offset & 0x10000000) ? hw::kCmdMaskedWrite : (offset & 0x40000000) ? hw::kCmdNodeRead : hw::kCmdRead;
    v = qub_acmd(p, fn, offset & 0x1FFFFFFF, 0, 0);
  } else if ((offset & ~3) != kFifo || poll_mcsr(p, kC2hEmpty, false, 1)) {
    v = int32_t(read_reg(p, offset));
  }
  if (out) *out = v;
  return v;
}

int32_t qub_write(QUBSTRUCT* p, int32_t offset, int32_t* in) {
  if (!p || !in) return 0;
  if (offset & 0x20000000) {
    // The same flag bits as in qub_read, but 0x40000000 selects an IOC command here: 0x60000010
    // becomes kCmdIocWrite at 0x10.
    int fn = (offset & 0x10000000) ? hw::kCmdMaskedWrite : (offset & 0x40000000) ? hw::kCmdIocWrite : hw::kCmdWrite;
    return qub_acmd(p, fn, offset & 0x1FFFFFFF, *in, -1);
  }
  if ((offset & ~3) == kFifo && !poll_mcsr(p, kH2cFull, false, 1)) return 0;
  p->dataword = *in;
  io_ctl(p, hw::kDrvRegWrite, offset, &p->dataword, 4);
  // This is the value given, not one read back from the card.
  return *in;
}

int32_t qub_writem(QUBSTRUCT* p, int32_t offset, int32_t* in, int32_t mask) {
  if (!p || !in) return 0;
  if (offset & 0x20000000) return qub_acmd(p, hw::kCmdMaskedWrite, offset & 0x1FFFFFFF, *in, mask);
  // *in is not masked, so it must carry no bits outside mask: 0xFF with mask 0x0F and *in 0x05
  // gives 0xF5. The read and the write are two requests, and nothing else may change the register
  // between them.
  int32_t v = int32_t((read_reg(p, offset) & ~uint32_t(mask)) | uint32_t(*in));
  p->dataword = v;
  io_ctl(p, hw::kDrvRegWrite, offset, &p->dataword, 4);
  return v;
}

int32_t qub_rapp(QUBSTRUCT* p, int port, int32_t* out, int flags) {
  (void)port;
  if (!p || !out) return 0;
  // Without flag 0x2000000 no command is sent and *out comes back as the caller left it.
  if (flags & 0x2000000)
    *out = qub_acmd(p, hw::kCmdIocRead, (p->pindex == 2 ? hw::kIocSide2 : hw::kIocSide1) + hw::kIocApp, 0, 0);
  return *out;
}

int32_t qub_wapp(QUBSTRUCT* p, int port, int32_t* in, int flags) {
  (void)port;
  if (!p || !in || !(flags & 0x2000000)) return 0;
  int reg = (p->pindex == 2 ? hw::kIocSide2 : hw::kIocSide1) + hw::kIocApp;
  // The result is the card's answer to the command, not the value written.
  int32_t answer = qub_acmd(p, hw::kCmdIocWrite, reg, *in, -1);
  if (p->verbose & QUBV_PROGRESS) std::fprintf(stderr, "App write IOC %x at %x = %x\n", *in, reg, answer);
  return answer;
}

} // extern "C"
