#include "device/fwfile.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

#include "device/packed.h"
#include "os/backend.h"

namespace qor::device::fw {
namespace {

namespace hw = qor::hw;

// Largest image the loader takes into memory.
constexpr long kMaxImage = 256L << 20;

bool verbose(const QUBSTRUCT* p) { return (p->verbose & QUBV_PROGRESS) != 0; }

// The firmware folder under the installation root.
constexpr const char* kFirmwareDir = "dat";

// Builds the file path; false (with a message) when it does not fit or
// would leave the firmware folder. A file of the firmware folder also gets
// its installation name (under the root); one the caller named by its path
// gets none.
bool build_path(QUBSTRUCT* p, const char* name, uint32_t kind, int port, std::string& path, std::string& installed,
                bool& bit) {
  char dir[QUB_LOADPATH];
  const int root_part = getpathn(dir, sizeof dir, kFirmwareDir);
  if (root_part == 0) dir[0] = '\0';
  path = dir;
  const char* rest = name;
  if (rest[0] == '*') {
    path += "qor";
    for (const char* c = getCardName(p->type); *c; ++c) path += char(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
    ++rest;
  }
  bool under_root = root_part > 0; // the path begins with the firmware folder
  if (rest[0] == '/') {
    path.clear();
    under_root = false;
  }
  std::string tail;
  for (const char* c = rest; *c; ++c) {
    const unsigned char u = static_cast<unsigned char>(*c);
    if (u <= ' ' || u > 0x7E) break;
    tail += char(u >= 'A' && u <= 'Z' ? u - 'A' + 'a' : u);
  }
  if (rest[0] != '/') {
    // No climbing out of the firmware folder.
    for (size_t at = 0; (at = tail.find("..", at)) != std::string::npos; at += 2) {
      const bool starts = at == 0 || tail[at - 1] == '/';
      const bool ends = at + 2 == tail.size() || tail[at + 2] == '/';
      if (starts && ends) {
        std::printf("Err: load file name=%s leaves the firmware folder\n", name);
        return false;
      }
    }
  }
  path += tail;
  if (kind == hw::kLoadIomFpga) {
    char value[QUB_FLAGVAL];
    if (p->config && findstrflagxn("IOMxFPGA", p->config, value, sizeof value, 0, port) > 0) {
      // A name joins the lower-cased name; a path is taken as it stands.
      std::string v;
      for (const char* c = value; *c; ++c)
        v += value[0] == '/' ? *c : char(*c >= 'A' && *c <= 'Z' ? *c - 'A' + 'a' : *c);
      if (v[0] == '/') {
        path = v;
        under_root = false;
      } else if (v.find("..") != std::string::npos) {
        std::printf("Err: IOM%dFPGA=%s leaves the firmware folder\n", port, value);
        return false;
      } else path += v;
    }
  }
  bit = path.size() > 4 && path.compare(path.size() - 4, 4, ".bit") == 0;
  if (!bit) path += ".prm";
  if (path.size() >= QUB_LOADPATH) {
    std::printf("Err: load file path of %zu characters for name=%s is too long\n", path.size(), name);
    return false;
  }
  installed.clear();
  if (under_root) installed = std::string(kFirmwareDir) + "/" + path.substr(size_t(root_part));
  return true;
}

long file_size(std::FILE* f) {
  const long here = std::ftell(f);
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long n = std::ftell(f);
  std::fseek(f, here, SEEK_SET);
  return n;
}

// The path found and the file opened, its size and first bytes read.
bool open_file(ImageRead& r) {
  QUBSTRUCT* p = r.p;
  if (!build_path(p, r.name, r.kind, r.port, r.im.path, r.installed, r.bit)) return false;
  r.path = r.im.path.c_str();
  if (verbose(p)) std::fprintf(stderr, "Opening load file=%s ", r.path);
  Backend& be = backend(p);
  r.f.reset(r.installed.empty() ? be.open_file(r.path, "rb") : be.open_install_file(r.installed));
  if (!r.f) {
    if (verbose(p)) std::fprintf(stderr, " not found\n");
    std::printf("Error opening load file=%s\n", r.path);
    return false;
  }
  r.fsize = file_size(r.f.get());
  r.got = std::fread(r.head, 1, sizeof r.head, r.f.get());
  return true;
}

// A bitstream's length: the four bytes after the last 'e' before the dummy
// and sync words, all inside the bytes read.
bool bitstream_length(ImageRead& r) {
  static const uint8_t kSync[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66};
  long len = 0;
  for (size_t i = 0; i < r.got; ++i) {
    if (i + 8 <= r.got && std::memcmp(r.head + i, kSync, 8) == 0) {
      r.data_at = long(i);
      break;
    }
    if (r.head[i] == 'e' && i + 5 <= r.got)
      len = long(uint32_t(r.head[i + 1]) << 24 | uint32_t(r.head[i + 2]) << 16 | uint32_t(r.head[i + 3]) << 8 |
                 r.head[i + 4]);
  }
  if (len <= 0 || len > kMaxImage) {
    std::printf("Err: bitstream length=%ld in load file=%s\n", len, r.path);
    return false;
  }
  r.stored = r.unpacked = r.middle = len;
  if (verbose(r.p)) std::fprintf(stderr, " BIT size=%ld\n", len);
  return true;
}

// A header file's lengths and CRC keyword.
bool header_lengths(ImageRead& r) {
  Image& im = r.im;
  im.head = read_header(r.head);
  if (r.got < sizeof r.head || !is_firmware_header(im.head)) {
    if (verbose(r.p)) std::fprintf(stderr, " no Vurek header\n");
    std::printf("Load file=%s is not an EEEI Vurek file\n", r.path);
    return false;
  }
  // The stored length is the header's data size in whole bytes.
  const double db = im.head.data_bytes;
  const bool size_ok = std::isfinite(db) && db >= 0 && db <= double(kMaxImage);
  r.stored = size_ok ? long(db) : -1;
  r.unpacked = keyword_int(im.head, "ICSZ", int(r.stored));
  r.middle = keyword_int(im.head, "ICSZM", int(r.stored));
  r.keycrc = uint32_t(keyword_int(im.head, "CRC", 0));
  if (verbose(r.p)) std::fprintf(stderr, " sizef=%ld size=%ld crc=%08x\n", r.stored, r.unpacked, r.keycrc);
  if (!size_ok && r.keycrc == 0) {
    std::printf("Err: data size=%g of load file=%s is no length\n", db, r.path);
    return false;
  }
  return true;
}

// Sizes, once the target did not hold the image already. Data past the end
// of the file is refused by what a read would give, before a buffer of the
// claimed size is taken; a bitstream may be a little short.
bool sizes_fit(const ImageRead& r) {
  const long there = r.fsize < 0 ? 0 : std::max(0L, r.fsize - r.data_at);
  if (r.bit && r.stored - there > hw::kBitShortOk) {
    std::printf("Bad data=%ld read=%ld from load file: %s\n", r.unpacked, there, r.path);
    return false;
  }
  if (r.bit) return true;
  if (r.stored < 0) {
    std::printf("Err: data size=%g of load file=%s is no length\n", double(r.im.head.data_bytes), r.path);
    return false;
  }
  if (r.unpacked < 0 || r.unpacked > kMaxImage || r.stored > r.unpacked) {
    std::printf("Err: unpacked size=%ld of %ld stored bytes in load file=%s\n", r.unpacked, r.stored, r.path);
    return false;
  }
  if (r.stored > there) {
    std::printf("Bad data=%ld read=%ld from load file: %s\n", r.unpacked, there, r.path);
    return false;
  }
  return true;
}

// The image buffer: flash images take one of the flash sizes; a packed
// image's intermediate size must fit.
bool image_buffer(ImageRead& r) {
  r.size = r.unpacked;
  if (r.kind == hw::kLoadFlash) {
    if (r.unpacked <= hw::kFlashSmall) r.size = hw::kFlashSmall;
    else if (r.unpacked <= hw::kFlashMid) r.size = hw::kFlashMid;
    else r.size = std::max<long>(hw::kFlashLarge, r.unpacked);
  }
  r.packed = !r.bit && r.unpacked != r.stored;
  if (r.packed && (r.middle < 0 || r.middle > r.size + hw::kPackedSlack)) {
    std::printf("Err: intermediate size=%ld of load file=%s does not fit %ld bytes\n", r.middle, r.path,
                r.size + hw::kPackedSlack);
    return false;
  }
  r.im.buf.assign(size_t((r.size + 3) & ~3L), 0xFF);
  return true;
}

// The data read into the buffer, unpacked where packed; bytes not read stay
// padding.
bool read_data(ImageRead& r) {
  Image& im = r.im;
  std::FILE* f = r.f.get();
  if (std::fseek(f, r.data_at, SEEK_SET) != 0) {
    std::printf("Bad data=%ld read=%d from load file: %s\n", r.unpacked, 0, r.path);
    return false;
  }
  if (r.packed) {
    std::vector<uint8_t> raw(static_cast<size_t>(r.stored));
    const long n = long(std::fread(raw.data(), 1, raw.size(), f));
    if (n != r.stored) {
      std::printf("Bad data=%ld read=%ld from load file: %s\n", r.unpacked, n, r.path);
      return false;
    }
    std::vector<uint8_t> mid(size_t(r.size + hw::kPackedSlack));
    if (!unpack(raw, std::span<uint8_t>(mid.data(), size_t(r.middle))) ||
        !unpack(std::span<const uint8_t>(mid.data(), size_t(r.middle)),
                std::span<uint8_t>(im.buf.data(), size_t(r.unpacked)))) {
      std::printf("Err: packed data of load file=%s does not unpack\n", r.path);
      return false;
    }
    return true;
  }
  const long have = long(std::fread(im.buf.data(), 1, size_t(r.stored), f));
  if (have != r.stored && !(r.bit && r.stored - have <= hw::kBitShortOk)) {
    std::printf("Bad data=%ld read=%ld from load file: %s\n", r.unpacked, have, r.path);
    return false;
  }
  std::fill(im.buf.begin() + have, im.buf.end(), 0xFF);
  return true;
}

} // namespace

bool open_image(ImageRead& r) {
  if (!open_file(r)) return false;
  return r.bit ? bitstream_length(r) : header_lengths(r);
}

bool read_image_data(ImageRead& r) {
  if (!sizes_fit(r) || !image_buffer(r) || !read_data(r)) return false;
  Image& im = r.im;
  if (r.bit) Swap(im.buf.data(), int(im.buf.size() / 4), 32);
  im.bytes = int(r.size);
  im.crc = CRC32words(0, reinterpret_cast<const uint32_t*>(im.buf.data()), size_t(im.bytes) / 4);
  return true;
}

int read_image(QUBSTRUCT* p, const char* name, uint32_t flags, Image& im) {
  int port = int(flags & 0xFF);
  if (port == hw::kLoadPortAny) port = -1;
  ImageRead r(p, name, flags & hw::kLoadKindMask, port, im);
  return open_image(r) && read_image_data(r) ? 0 : -1;
}

} // namespace qor::device::fw
