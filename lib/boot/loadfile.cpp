// Firmware file loading: find the file under the installation root, check
// its header, unpack, pad, take its CRC, skip what the target already holds
// and hand the image to the loader of its kind.
//
// File names: a name from the caller is taken under the firmware folder
// ("dat" of the installation root) and may not climb out of it with a ".."
// component; only a name beginning with '/' (or an IOMxFPGA flag value
// beginning with '/') opens a path of the caller's choosing, which is what
// that form asks for.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "boot/boot.h"
#include "boot/datafile.h"
#include "boot/packed.h"
#include "bus/ioc.h"
#include "bus/modclass.h"
#include "bus/pmbus.h"
#include "device/handle.h"
#include "hw/commands.h"
#include "hw/firmware_hw.h"
#include "hw/modclass.h"
#include "iom/iom.h"
#include "os/backend.h"
#include "part/filter_design.h"
#include "pm/pm.h"
#include "qub.h"
#include "tune/cores/cores.h"

namespace qor::boot {
namespace {

namespace hw = qor::hw;

// Largest image the loader takes into memory.
constexpr long kMaxImage = 256L << 20;

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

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

// What reading and checking a file gives.
struct Image {
  std::vector<uint8_t> buf; // padded image (a multiple of 4 bytes long, plus padding)
  int bytes = 0;            // image length after padding
  uint32_t crc = 0;
  bool early = false; // finished early: result holds the answer
  int result = 0;
  dataFileHeader head{};
  std::string path;
};

long file_size(std::FILE* f) {
  const long here = std::ftell(f);
  if (std::fseek(f, 0, SEEK_END) != 0) return -1;
  const long n = std::ftell(f);
  std::fseek(f, here, SEEK_SET);
  return n;
}

// The image of a file: its path found, the file read and checked against its
// header, the CRC slot consulted, the image buffer filled; or -1.
int read_image(QUBSTRUCT* p, const char* name, uint32_t flags, Image& im) {
  const uint32_t kind = flags & hw::kLoadKindMask;
  int port = int(flags & 0xFF);
  if (port == hw::kLoadPortAny) port = -1;
  bool bit = false;
  std::string installed;
  if (!build_path(p, name, kind, port, im.path, installed, bit)) return -1;
  const char* path = im.path.c_str();
  if (verbose(p)) std::fprintf(stderr, "Opening load file=%s ", path);
  Backend& be = backend(p);
  File f(installed.empty() ? be.open_file(path, "rb") : be.open_install_file(installed));
  if (!f) {
    if (verbose(p)) std::fprintf(stderr, " not found\n");
    std::printf("Error opening load file=%s\n", path);
    return -1;
  }
  const long fsize = file_size(f.get());
  uint8_t head[hw::kHeaderBytes];
  const size_t got = std::fread(head, 1, sizeof head, f.get());

  long stored = 0, unpacked = 0, middle = 0;
  uint32_t keycrc = 0;
  long data_at = hw::kHeaderBytes;
  if (bit) {
    // The length field: the four bytes after the last 'e' before the
    // dummy and sync words, all inside the bytes read.
    static const uint8_t kSync[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0xAA, 0x99, 0x55, 0x66};
    long len = 0;
    bool sync = false;
    for (size_t i = 0; i < got; ++i) {
      if (i + 8 <= got && std::memcmp(head + i, kSync, 8) == 0) {
        data_at = long(i);
        sync = true;
        break;
      }
      if (head[i] == 'e' && i + 5 <= got)
        len =
            long(uint32_t(head[i + 1]) << 24 | uint32_t(head[i + 2]) << 16 | uint32_t(head[i + 3]) << 8 | head[i + 4]);
    }
    (void)sync;
    if (len <= 0 || len > kMaxImage) {
      std::printf("Err: bitstream length=%ld in load file=%s\n", len, path);
      return -1;
    }
    stored = unpacked = middle = len;
    if (verbose(p)) std::fprintf(stderr, " BIT size=%ld\n", len);
  } else {
    im.head = read_header(head);
    if (got < sizeof head || !is_firmware_header(im.head)) {
      if (verbose(p)) std::fprintf(stderr, " no Vurek header\n");
      std::printf("Load file=%s is not an EEEI Vurek file\n", path);
      return -1;
    }
    // The stored length is the header's data size in whole bytes.
    const double db = im.head.data_bytes;
    const bool size_ok = std::isfinite(db) && db >= 0 && db <= double(kMaxImage);
    stored = size_ok ? long(db) : -1;
    unpacked = keyword_int(im.head, "ICSZ", int(stored));
    middle = keyword_int(im.head, "ICSZM", int(stored));
    keycrc = uint32_t(keyword_int(im.head, "CRC", 0));
    if (verbose(p)) std::fprintf(stderr, " sizef=%ld size=%ld crc=%08x\n", stored, unpacked, keycrc);
    if (!size_ok && keycrc == 0) {
      std::printf("Err: data size=%g of load file=%s is no length\n", db, path);
      return -1;
    }
  }

  // Early skip by the header's CRC.
  if (keycrc != 0) {
    const std::vector<int> slots = skip_slots(kind, port);
    if (all_hold(p, slots, keycrc)) {
      if (verbose(p)) std::fprintf(stderr, "Port=%d CRC=%08x already loaded\n", port, keycrc);
      set_slot(p, slots[0], keycrc);
      im.early = true;
      im.result = 0;
      return 0;
    }
    if (kind == hw::kLoadPmFpga && port >= 11 && port != hw::kLoadPortCheck && p->fgen > 7) {
      const int mask = pmreload(p, port, keycrc);
      if (mask > 0) {
        if (mask & 1) set_slot(p, hw::kSlotPm1, keycrc);
        if (mask & 2) set_slot(p, hw::kSlotPm1 + 1, keycrc);
        im.early = true;
        im.result = mask;
        return 0;
      }
    }
  }

  // Sizes, once the target did not hold the image already. Data past the
  // end of the file is refused by what a read would give, before a buffer
  // of the claimed size is taken; a bitstream may be a little short.
  const long there = fsize < 0 ? 0 : std::max(0L, fsize - data_at);
  if (bit && stored - there > hw::kBitShortOk) {
    std::printf("Bad data=%ld read=%ld from load file: %s\n", unpacked, there, path);
    return -1;
  }
  if (!bit) {
    if (stored < 0) {
      std::printf("Err: data size=%g of load file=%s is no length\n", double(im.head.data_bytes), path);
      return -1;
    }
    if (unpacked < 0 || unpacked > kMaxImage || stored > unpacked) {
      std::printf("Err: unpacked size=%ld of %ld stored bytes in load file=%s\n", unpacked, stored, path);
      return -1;
    }
    if (stored > there) {
      std::printf("Bad data=%ld read=%ld from load file: %s\n", unpacked, there, path);
      return -1;
    }
  }

  // The image buffer.
  long size = unpacked;
  if (kind == hw::kLoadFlash) {
    if (unpacked <= hw::kFlashSmall) size = hw::kFlashSmall;
    else if (unpacked <= hw::kFlashMid) size = hw::kFlashMid;
    else size = std::max<long>(hw::kFlashLarge, unpacked);
  }
  const bool packed = !bit && unpacked != stored;
  if (packed && (middle < 0 || middle > size + hw::kPackedSlack)) {
    std::printf("Err: intermediate size=%ld of load file=%s does not fit %ld bytes\n", middle, path,
                size + hw::kPackedSlack);
    return -1;
  }
  im.buf.assign(size_t((size + 3) & ~3L), 0xFF);
  if (std::fseek(f.get(), data_at, SEEK_SET) != 0) {
    std::printf("Bad data=%ld read=%d from load file: %s\n", unpacked, 0, path);
    return -1;
  }
  long have;
  if (packed) {
    std::vector<uint8_t> raw(static_cast<size_t>(stored));
    const long n = long(std::fread(raw.data(), 1, raw.size(), f.get()));
    if (n != stored) {
      std::printf("Bad data=%ld read=%ld from load file: %s\n", unpacked, n, path);
      return -1;
    }
    std::vector<uint8_t> mid(size_t(size + hw::kPackedSlack));
    if (!unpack(raw, std::span<uint8_t>(mid.data(), size_t(middle))) ||
        !unpack(std::span<const uint8_t>(mid.data(), size_t(middle)),
                std::span<uint8_t>(im.buf.data(), size_t(unpacked)))) {
      std::printf("Err: packed data of load file=%s does not unpack\n", path);
      return -1;
    }
    have = unpacked;
  } else {
    have = long(std::fread(im.buf.data(), 1, size_t(stored), f.get()));
    if (have != stored && !(bit && stored - have <= hw::kBitShortOk)) {
      std::printf("Bad data=%ld read=%ld from load file: %s\n", unpacked, have, path);
      return -1;
    }
    // Bytes not read stay padding.
    std::fill(im.buf.begin() + have, im.buf.end(), 0xFF);
  }
  if (bit) Swap(im.buf.data(), int(im.buf.size() / 4), 32);
  im.bytes = int(size);
  im.crc = CRC32words(0, reinterpret_cast<const uint32_t*>(im.buf.data()), size_t(im.bytes) / 4);
  return 0;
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
      const bool quenta = p->mtype[0] == hw::kA2d && p->mrev[0] == 18;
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

int load_filter(QUBSTRUCT* p, int port, Image& im) {
  switch (im.head.format[1]) {
  case 'I': return qub_loadfc(p, port, im.buf.data(), im.bytes / 2, hw::kTapsInt16);
  case 'L': return qub_loadfc(p, port, im.buf.data(), im.bytes / 4, hw::kTapsInt32);
  case 'F': return qub_loadfc(p, port, im.buf.data(), im.bytes / 4, hw::kTapsFloat);
  default:
    std::printf("Unallowable format=%.2s in file=%s for filter tap load\n", im.head.format, im.path.c_str());
    return 0;
  }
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

int load_coef(QUBSTRUCT* p, int port, uint32_t flags, Image& im) {
  const int option = int(flags >> hw::kLoadOptionShift) & 0xFF;
  const int32_t sub = int32_t(flags >> hw::kLoadSubShift) & 0xFF;
  const int pmi = port / 10, cpi = port % 10;
  const int count = im.bytes / 4;
  const int banks = (option & 2) ? ((option & 4) ? 8 : 4) : 1;
  const int per = std::max(1, count / banks);
  std::vector<int32_t> words(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    float v;
    std::memcpy(&v, im.buf.data() + 4 * i, 4);
    if ((option & 1) && i % 2 == 0) v = -v;
    const int index = (option & 2) ? i % per : i;
    words[size_t(i)] = r2lc(hw::kCoefBits, double(v)) | index;
  }
  if (verbose(p))
    std::fprintf(stderr, "Loading COEF of %d taps into pmi=%d cpi=%d addr=%08x\n", count, pmi, cpi, unsigned(sub));
  if (pmi == 5 || pmi == 6) {
    for (int32_t w : words) qub_setcorel(p, port, sub, w);
  } else {
    qub_wpm(p, pmi, int32_t(uint32_t(sub) | core_addr(cpi) | 1), words.data(), count * 4, 1);
  }
  return count;
}

int load_lut(QUBSTRUCT* p, int port, Image& im) {
  const int pmi = port / 10, k = port % 10;
  int bank = 0, core = k;
  if (k >= 5) {
    bank = (k - 1) / 2 - 1;
    core = k - 2;
  }
  const uint32_t tadr = uint32_t(bank) << 8 | core_addr(core);
  if (verbose(p))
    std::fprintf(stderr, "Loading LUT of %d bytes into port=%d pmi=%d tadr=%08x\n", im.bytes, port, pmi, tadr);
  qub_wpm(p, pmi, int32_t(tadr | hw::kLutData), im.buf.data(), im.bytes, 1);
  qub_wpb(p, pmi, int32_t(tadr | hw::kLutFlags), keyword_int(im.head, "FLAGS", -1));
  return im.bytes;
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
  if (read_image(p, name, flags, im) < 0) return -1;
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
  case hw::kLoadFilter: return load_filter(p, port, im);
  case hw::kLoadPpc: return qub_loadppc(p, p->type == 10 ? 1 : port, im.buf.data(), im.bytes, hw::kDefaultBlock);
  case hw::kLoadFlash: return load_flash(p, name, port, im);
  case hw::kLoadCoef: return load_coef(p, port, flags, im);
  case hw::kLoadIomFpga: return load_iom(p, port, im);
  case hw::kLoadStratix: return qub_loadstratix(p, port, im.buf.data(), im.bytes, 0);
  case hw::kLoadVirtex: return qub_loadvirtex(p, port < 0 ? 0 : port, words, im.bytes, hw::kDefaultBlock);
  case hw::kLoadLut: return load_lut(p, port, im);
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
