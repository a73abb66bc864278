// qubfwgen: the made-up firmware images of the simulated cards.
//
//   qubfwgen ROOT   writes ROOT/dat/qor<card>.prm, the controller code of the
//                   simulated series-5 cards of types 5 and 6: a big-endian
//                   ELF with a low segment of 8 bytes and a 64-byte body,
//                   behind the 512-byte firmware header (format "SB")
//
// The simulated cards boot from these images (qub_reset); they are the same
// images the boot tests write. Exit status 0 when written, 1 on a failure,
// 2 for a bad command line.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "boot/datafile.h"
#include "hw/firmware_hw.h"
#include "qub.h"

namespace {

using Bytes = std::vector<uint8_t>;

void put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = uint8_t(v >> (24 - 8 * i));
}

struct Segment {
  uint32_t va;
  Bytes data;
};

// An ELF32 big-endian file: the 52-byte header, the program headers at 52,
// then the segments' data one after another.
Bytes elf(const std::vector<Segment>& segs) {
  Bytes b(52 + 32 * segs.size());
  b[0] = 0x7F;
  b[1] = 'E';
  b[2] = 'L';
  b[3] = 'F';
  put32(b, 28, 52);
  b[43] = 32;
  b[45] = uint8_t(segs.size());
  uint32_t off = uint32_t(b.size());
  for (size_t n = 0; n < segs.size(); ++n) {
    const size_t h = 52 + 32 * n;
    const uint32_t size = uint32_t(segs[n].data.size());
    put32(b, h, 1);
    put32(b, h + 4, off);
    put32(b, h + 8, segs[n].va);
    put32(b, h + 12, segs[n].va);
    put32(b, h + 16, size);
    put32(b, h + 20, size);
    off += size;
  }
  for (const Segment& s : segs) b.insert(b.end(), s.data.begin(), s.data.end());
  return b;
}

// The controller code whose body starts at seed.
Bytes controller_elf(uint8_t seed) {
  Bytes body(64);
  for (size_t i = 0; i < body.size(); ++i) body[i] = uint8_t(seed + i);
  return elf({{qor::hw::kElfLowFrom + 0x100, {seed, 1, 2, 3, 4, 5, 6, 7}}, {qor::hw::kElfBodyFrom, body}});
}

bool write_prm(const std::string& path, const Bytes& data) {
  qor::boot::dataFileHeader h = qor::boot::new_header(double(data.size()), "SB");
  Bytes out(sizeof h + data.size());
  std::memcpy(out.data(), &h, sizeof h);
  std::memcpy(out.data() + sizeof h, data.data(), data.size());
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) {
    std::printf("qubfwgen: cannot write %s\n", path.c_str());
    return false;
  }
  const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  return std::fclose(f) == 0 && ok;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2 || argv[1][0] == '\0') {
    std::printf("usage: qubfwgen ROOT\n");
    return 2;
  }
  const std::filesystem::path dat = std::filesystem::path(argv[1]) / "dat";
  std::error_code ec;
  std::filesystem::create_directories(dat, ec);
  if (ec) {
    std::printf("qubfwgen: cannot make %s: %s\n", dat.c_str(), ec.message().c_str());
    return 1;
  }
  for (int type = 5; type <= 6; ++type) {
    std::string name = getCardName(type);
    for (char& c : name) c = char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    if (!write_prm((dat / ("qor" + name + ".prm")).string(), controller_elf(0x40))) return 1;
  }
  return 0;
}
