// The USB JTAG link of a USB-attached card: frame encoding, the process-wide
// serial stream and extjtag.
#include "device/usbjtag.h"
#include "device/serialcmd.h"
#include "os/backend.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <string_view>
#include <termios.h>
#include <unistd.h>
#include <vector>

#include "os/clock.h"

namespace qor::device::usb {

size_t encode_frame(std::span<uint8_t, kMaxFrame> out, int type, uint32_t first, uint32_t second, uint32_t third,
                    std::span<const uint32_t> cmd) {
  put_le(&out[0], kSync);
  put_le(&out[4], uint32_t(type));
  if (type == kCardCmd) {
    for (size_t i = 0; i < 5; ++i) put_le(&out[8 + 4 * i], i < cmd.size() ? cmd[i] : 0u);
    return 28;
  }
  put_le(&out[8], first);
  put_le(&out[12], second);
  put_le(&out[16], third);
  return 20;
}

Decoded decode_frame(std::span<const uint8_t> in) {
  Decoded d;
  size_t at = 0;
  while (at + 4 <= in.size() && get_le(&in[at]) != kSync) ++at;
  if (at + 4 > in.size()) {
    // No sync yet: keep the last three bytes, they may start one.
    d.used = in.size() > 3 ? in.size() - 3 : 0;
    return d;
  }
  d.used = at;
  if (at + 8 > in.size()) return d;
  Frame f;
  f.type = int(get_le(&in[at + 4]));
  size_t words = f.type == kCardCmd ? 5 : 3;
  if (at + 8 + 4 * words > in.size()) return d;
  for (size_t i = 0; i < words; ++i) f.w[i] = get_le(&in[at + 8 + 4 * i]);
  d.frame = f;
  d.used = at + 8 + 4 * words;
  return d;
}

DataPhase data_phase(int type, int32_t count) {
  DataPhase ph;
  if (!is_block(type) || count == 0) return ph;
  if (count > 0) {
    ph.send_bytes = size_t(count) * 4;
  } else {
    ph.send_bytes = 4;
    ph.recv_bytes = size_t(-int64_t(count)) * 4;
  }
  return ph;
}

} // namespace qor::device::usb

namespace qor::device {
namespace {

// The one link of the process. Used only under the card lock of the handle
// that opened it.
std::atomic<int> link_fd{-1}; // one link per process; handles on several threads may close it

bool verbose3(const QUBSTRUCT* p) { return p && p->verbose == 3; }

// Drops input left over from an earlier exchange (a status that came too
// late), so that it cannot be taken for the answer of the next request.
void drain_input(int fd) {
  uint8_t junk[256];
  for (int i = 0; i < 256; ++i) {
    ssize_t n = ::read(fd, junk, sizeof junk);
    if (n <= 0) break;
  }
}

// Writes all bytes; waits 100 us whenever the stream takes nothing, at most
// 10000 times in a row.
bool write_all(int fd, const uint8_t* b, size_t n) {
  size_t done = 0;
  int idle = 0;
  while (done < n) {
    ssize_t k = ::write(fd, b + done, n - done);
    if (k > 0) {
      done += size_t(k);
      idle = 0;
      continue;
    }
    if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    if (++idle > device::usb::kStatusTries) break;
    os::clock().sleep_us(device::usb::kStatusPollUs);
  }
  if (done < n) {
    std::printf("Err: USB JTAG link took only %zu of %zu bytes\n", done, n);
    return false;
  }
  return true;
}

void print_status(FILE* f, int n, uint32_t status, int type, int32_t size) {
  std::fprintf(f, "Reading n=%d status=%08x from ext JTAG device. Type=0x%x, size=%d\n", n, status, unsigned(type),
               size);
}

} // namespace

bool usb_link_is_open() { return link_fd >= 0; }

int usb_link_attach(int fd) {
  if (fd < 0) return -1;
  usb_link_close();
  int fl = fcntl(fd, F_GETFL);
  if (fl >= 0) fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  link_fd = fd;
  return 1;
}

int usb_link_release() { return link_fd.exchange(-1); }

void usb_link_close() {
  const int fd = link_fd.exchange(-1);
  if (fd >= 0) ::close(fd);
}

int usb_link_open(QUBSTRUCT* p, const os::Terminal& t, bool jmod3) {
  usb_link_close();
  int fd = os::backend(p).open_terminal(t);
  if (p && (p->verbose & QUBV_PROGRESS))
    std::fprintf(stderr, "Open USB device=%s ptr=%p\n", os::terminal_path(t).c_str(),
                 fd >= 0 ? static_cast<void*>(&link_fd) : nullptr);
  if (fd < 0) return 0;
  os::backend(p).set_serial_raw(fd, 0); // a serial line: carry the binary frames untouched
  usb_link_attach(fd);
  if (!jmod3) return 1;

  // The controller's text protocol: the command, its "CMD=" status line, and
  // a reply up to "endCMD" that must say the JTAG mode is set.
  if (!device::serial::send_command(fd, "jmod=3")) {
    errno = EIO;
    std::perror("setting Arduino jmod=3");
    usb_link_close();
    return -1;
  }
  std::string status;
  const int s = device::serial::read_status(fd, status);
  bool set = false;
  int r = s;
  if (s == 0) {
    std::string reply;
    r = device::serial::read_reply(fd, [&](std::string_view piece) { reply.append(piece); });
    set = reply.find("Set JTAG") != std::string::npos;
  }
  if (r < 0 || !set) {
    errno = s == -1 || r == -1 ? ETIMEDOUT : EPROTO;
    std::perror("setting Arduino jmod=3");
    usb_link_close();
    return -1;
  }
  if (p) p->flags |= QUBF_NOLOCK;
  return 1;
}

bool usb_request(QUBSTRUCT* p, int type, uint32_t first, uint32_t second, uint32_t third, std::span<uint32_t> data,
                 uint32_t& status) {
  const int32_t count = int32_t(second);
  if (verbose3(p))
    std::fprintf(stderr, "Remote access to jtag args=(%08x,%08x,%08x,%08x)\n", unsigned(type), first, second, third);
  if (link_fd < 0) {
    std::printf("Err: USB JTAG link is not open (type=0x%x)\n", unsigned(type));
    return false;
  }
  const device::usb::DataPhase ph = device::usb::data_phase(type, count);
  const size_t need_words = type == device::usb::kCardCmd ? 5 : std::max(ph.send_bytes, ph.recv_bytes) / 4;
  if (data.size() < need_words) {
    std::printf("Err: ext JTAG request type=0x%x of %d words has room for %zu\n", unsigned(type), count, data.size());
    return false;
  }

  drain_input(link_fd);
  std::array<uint8_t, device::usb::kMaxFrame> frame{};
  size_t len = device::usb::encode_frame(
      frame, type, first, second, third,
      type == device::usb::kCardCmd ? std::span<const uint32_t>(data.first(5)) : std::span<const uint32_t>());
  if (!write_all(link_fd, frame.data(), len)) return false;

  // The status word: up to 10000 tries, 100 us apart while nothing arrives.
  uint8_t sb[4] = {};
  int got = 0;
  for (int t = 0; t < device::usb::kStatusTries && got < 4; ++t) {
    ssize_t k = ::read(link_fd, sb + got, size_t(4 - got));
    if (k > 0) {
      got += int(k);
      continue;
    }
    if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    os::clock().sleep_us(device::usb::kStatusPollUs);
  }
  status = device::usb::get_le(sb);
  // The answer is one status word and nothing more: the data of a block
  // read comes only after the host's first data word. Bytes already behind
  // the status (text of the controller's command mode, say) mean the four
  // bytes were not a status.
  if (got == 4) {
    uint8_t extra[64];
    for (ssize_t k; (k = ::read(link_fd, extra, sizeof extra)) > 0 && got < (1 << 20);) got += int(k);
  }
  const uint32_t want = count < 0 ? uint32_t(-int64_t(count)) : uint32_t(count);
  // The size said is the request's word count: a block's, none for the
  // other types (whose second word is an address or data word).
  const int32_t size = device::usb::is_block(type) ? count : 0;
  if (got != 4 || (device::usb::is_block(type) && status != want)) {
    print_status(stdout, got, status, type, size);
    return false;
  }
  if (verbose3(p)) print_status(stderr, got, status, type, size);
  if (!device::usb::is_block(type) || count == 0) return true;

  // Data phase.
  std::vector<uint8_t> bytes(std::max(ph.send_bytes, ph.recv_bytes));
  for (size_t i = 0; i < ph.send_bytes / 4; ++i) device::usb::put_le(&bytes[4 * i], data[i]);
  if (!write_all(link_fd, bytes.data(), ph.send_bytes)) return false;
  if (ph.recv_bytes == 0) return true;
  size_t have = 0;
  int idle = 0;
  while (have < ph.recv_bytes) {
    size_t ask = std::min<size_t>(device::usb::kReadChunk, ph.recv_bytes - have);
    ssize_t k = ::read(link_fd, bytes.data() + have, ask);
    if (k > 0) {
      have += size_t(k);
      continue;
    }
    if (k < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) break;
    if (++idle > device::usb::kIdleReads) break;
    os::clock().sleep_us(device::usb::kIdleReadUs);
  }
  for (size_t i = 0; i < have / 4; ++i) data[i] = device::usb::get_le(&bytes[4 * i]);
  if (have < ph.recv_bytes) {
    std::printf("Only read n=%zu of %zu bytes\n", have, ph.recv_bytes);
    return false;
  }
  return true;
}

int usb_gateway(QUBSTRUCT* p, int function, int offset, void* buffer, int bytes) {
  if (!buffer) return 0;
  uint32_t status = 0;
  if (function == device::usb::kCardCmd) {
    if (bytes < 20) return 0;
    auto* w = static_cast<uint32_t*>(buffer);
    if (!usb_request(p, function, uint32_t(offset), w[0], uint32_t(bytes), std::span<uint32_t>(w, 5), status)) return 0;
    w[0] = status;
    if (p) p->status = 4;
    return 4;
  }
  // A register request carries one word. A shorter request (the tail of a
  // FIFO transfer) moves only its bytes, and a write leaves the caller's
  // data as it was.
  if (bytes <= 0) return 0;
  const size_t n = std::min<size_t>(size_t(bytes), 4);
  uint32_t word = 0;
  std::memcpy(&word, buffer, n);
  if (!usb_request(p, function, uint32_t(offset), word, uint32_t(bytes), std::span<uint32_t>(&word, 1), status))
    return 0;
  if (function == 1) std::memcpy(buffer, &status, n);
  if (p) p->status = int(n);
  return int(n);
}

int32_t usb_jtag_command(QUBSTRUCT* p, int32_t address, int32_t data, int32_t length) {
  uint32_t status = 0;
  if (!usb_request(p, device::usb::kJtag, uint32_t(address), uint32_t(data), uint32_t(length), {}, status))
    return int32_t(ACMD_TIMEOUT);
  return int32_t(status);
}

} // namespace qor::device

extern "C" {

int extjtag(QUBSTRUCT* p, int type, int32_t first, int32_t second, int32_t third, int32_t* data) {
  const qor::device::usb::DataPhase ph = qor::device::usb::data_phase(type, second);
  size_t words = type == qor::device::usb::kCardCmd ? 5 : std::max(ph.send_bytes, ph.recv_bytes) / 4;
  if (words > QUB_USB_MAXWORDS) {
    std::printf("Err: ext JTAG block of %d words exceeds %d\n", second, QUB_USB_MAXWORDS);
    return -1;
  }
  if (words > 0 && !data) {
    std::printf("Err: ext JTAG request type=0x%x without data\n", unsigned(type));
    return -1;
  }
  uint32_t status = 0;
  std::span<uint32_t> d(reinterpret_cast<uint32_t*>(data), data ? words : 0);
  if (!qor::device::usb_request(p, type, uint32_t(first), uint32_t(second), uint32_t(third), d, status)) return -1;
  return int(status);
}

int qub_usblink_open(QUBSTRUCT* p, const char* path, int jmod3) {
  if (!path) {
    qor::device::usb_link_close();
    return 0;
  }
  return qor::device::usb_link_open(p, qor::os::Terminal::named(path), jmod3 != 0);
}
int qub_usblink_attach(int fd) { return qor::device::usb_link_attach(fd); }
void qub_usblink_close(void) { qor::device::usb_link_close(); }
int qub_usblink_isopen(void) { return qor::device::usb_link_is_open() ? 1 : 0; }

} // extern "C"
