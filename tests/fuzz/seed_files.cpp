// Writes the seed files of the fuzz targets whose inputs are binary files
// (firmware and filter files, ELF images, data files, the simulated card's
// state file) into corpus/<target>/, from the same builders the tests use.
// Built by hand against a build tree and run from this folder; the files it
// writes are committed:
//
//   g++ -std=c++20 -I../../include -I../../tools -I../../framework/include \
//       -I../../lib -I../../build/platform/include seed_files.cpp \
//       ../../build/lib/libqorlib.a ../../build/framework/libqorfw.so -o /tmp/seeds && /tmp/seeds
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fwimage.h"
#include "platform/sim/keptstate.h"
#include "qorfw.h"
#include "qub.h"

namespace {

using fwimage::Bytes;
namespace fs = std::filesystem;

void put(const std::string& target, const std::string& name, const Bytes& data) {
  fs::create_directories("corpus/" + target);
  if (std::FILE* f = std::fopen(("corpus/" + target + "/" + name).c_str(), "wb")) {
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
  }
}

Bytes with(uint8_t first, const Bytes& rest) {
  Bytes b{first};
  b.insert(b.end(), rest.begin(), rest.end());
  return b;
}

Bytes le16s(const std::vector<int16_t>& v) {
  Bytes b;
  for (int16_t x : v) {
    b.push_back(uint8_t(x));
    b.push_back(uint8_t(uint16_t(x) >> 8));
  }
  return b;
}

Bytes le32s(const std::vector<uint32_t>& v) {
  Bytes b;
  for (uint32_t x : v)
    for (int i = 0; i < 4; ++i) b.push_back(uint8_t(x >> (8 * i)));
  return b;
}

// A raw bitstream file: text header, 'e' length field, then the image.
Bytes bitfile(const Bytes& image, uint32_t length) {
  Bytes out = {0x00, 0x09, 0x0F, 0xF0, 'a', 0, 4, 'x', 'y', 'z', 0, 'e'};
  for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(length >> s));
  out.insert(out.end(), image.begin(), image.end());
  return out;
}

Bytes file_bytes(const std::string& path) {
  Bytes b;
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    int c;
    while ((c = std::fgetc(f)) != EOF) b.push_back(uint8_t(c));
    std::fclose(f);
  }
  return b;
}

// A data file of n elements of the format written by the framework.
Bytes data_file(const char* format, int n, int element_bytes) {
  const std::string path = "/tmp/qub-seed-data.tmp";
  CPHEADER h;
  m_init(&h, path.c_str(), "1000", format);
  h.x_step = 1e-6;
  m_open(&h, QORFW_OUTPUT | QORFW_DESCRIBED);
  Bytes d(size_t(n) * size_t(element_bytes));
  for (size_t i = 0; i < d.size(); ++i) d[i] = uint8_t(i * 7);
  m_filad(&h, d.data(), n);
  m_close(&h);
  Bytes b = file_bytes(path);
  fs::remove(path);
  return b;
}

} // namespace

int main() {
  // A symmetric 31-tap filter (a CFIR size) and the 8-tap start of one.
  std::vector<int16_t> taps31(31);
  for (int i = 0; i < 31; ++i) taps31[size_t(i)] = int16_t(1000 - 60 * (i < 15 ? 15 - i : i - 15));
  const std::vector<int16_t> taps = {3, -12, 40, 1200, 40, -12, 3, 0};
  const Bytes taps_si = fwimage::prm(le16s(taps), "", "SI");
  const Bytes taps_sl = fwimage::prm(le32s({5, 100, 70000, 100, 5, 0, 0, 0}), "", "SL");
  const Bytes pm = fwimage::prm(fwimage::pm_image(16, 7), "ICSZ=64,ICSZM=64", "SB");
  const Bytes ppc = fwimage::prm(fwimage::controller_elf(3), "", "SB");
  const Bytes stream = fwimage::pm_image(8, 11);

  // fuzz_loadcheck: kind byte (bit 0 bitstream, bits 1-3 the load kind), file.
  put("fuzz_loadcheck", "filter-si", with(0, taps_si));
  put("fuzz_loadcheck", "pmfpga-keywords", with(2, pm));
  put("fuzz_loadcheck", "ppc-elf", with(14, ppc));
  put("fuzz_loadcheck", "bitstream", with(3, bitfile(stream, uint32_t(stream.size()))));
  put("fuzz_loadcheck", "bitstream-long-field", with(3, bitfile(stream, 0x7FFFFFF0u)));
  put("fuzz_loadcheck", "header-only", with(0, fwimage::prm({}, "", "SB")));
  put("fuzz_loadcheck", "claims-more", with(0, fwimage::prm(le16s(taps), "", "SI", 1e6)));

  // fuzz_filterfile: port byte, file.
  put("fuzz_filterfile", "si-port1", with(1, taps_si));
  put("fuzz_filterfile", "cfir31-port1", with(1, fwimage::prm(le16s(taps31), "", "SI")));
  put("fuzz_filterfile", "sl-port2", with(2, taps_sl));
  put("fuzz_filterfile", "sf-port11", with(11, fwimage::prm(le32s({0x3F800000u, 0x3F000000u, 0, 0}), "", "SF")));
  put("fuzz_filterfile", "wrong-format", with(1, fwimage::prm(le16s(taps), "", "SB")));

  // fuzz_elf: the image.
  put("fuzz_elf", "controller", fwimage::controller_elf(9));
  put("fuzz_elf", "three-segments",
      fwimage::elf({{0xFD000100, 6, 8, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66}},
                    {0xFE000000, 4, 40, {0xAA, 0xBB, 0xCC, 0xDD}},
                    {0xFFFFFFFC, 4, 4, {0x48, 0x00, 0x20, 0x00}}}));
  Bytes cut = fwimage::controller_elf(1);
  cut.resize(60);
  put("fuzz_elf", "cut-short", cut);

  // fuzz_datafile: mode byte (bit 0: data into memory), file.
  put("fuzz_datafile", "si-mapped", with(1, data_file("SI", 64, 2)));
  put("fuzz_datafile", "cf-header", with(0, data_file("CF", 16, 8)));
  put("fuzz_datafile", "sb-mapped", with(1, data_file("SB", 100, 1)));

  // fuzz_simstate: the state file's text.
  qor::sim::KeptCard a;
  a.devno = 0;
  a.type = 5;
  a.words = {{0x79FF, 399}, {0x7A10, 0x12345678}};
  a.fpgas = {{1, {0xAA995566u, 1, 2, 3}}};
  qor::sim::KeptCard b;
  b.devno = 3;
  b.type = 6;
  const std::string one = qor::sim::kept_text({a}), two = qor::sim::kept_text({a, b});
  put("fuzz_simstate", "one-card", Bytes(one.begin(), one.end()));
  put("fuzz_simstate", "two-cards", Bytes(two.begin(), two.end()));
  const std::string none = qor::sim::kept_text({});
  put("fuzz_simstate", "no-cards", Bytes(none.begin(), none.end()));
  return 0;
}
