// Writes the default filter-taps files of the tuners into a data folder:
// compensating, programmable and resampler filters of the FPGA tuner cores
// and the GC4016 chips, and the AD6620 RCF defaults. Each is a Kaiser-window
// low-pass, stored as 16-bit taps (format letter I) behind the data-file
// header of the firmware loader.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "boot/datafile.h"
#include "pm/pm.h"

namespace {

// n taps of a low-pass with edge fc (fraction of Nyquist), attenuation att
// dB, scaled so that the largest tap is `peak` (of 32767).
std::vector<int16_t> lowpass(int n, double fc, double tw, double att, double peak) {
  std::vector<float> cx(size_t(2 * n), 0.0f);
  firkais_generate(1, cx.data(), n, 0, fc, 0.0, tw, att);
  double top = 0.0;
  for (int i = 0; i < n; ++i) top = std::max(top, std::fabs(double(cx[size_t(2 * i)])));
  std::vector<int16_t> taps(size_t(n), 0);
  for (int i = 0; i < n; ++i) {
    const double v = top > 0.0 ? cx[size_t(2 * i)] / top * peak * 32767.0 : 0.0;
    taps[size_t(i)] = int16_t(std::clamp(std::lround(v), -32767L, 32767L));
  }
  // Exactly symmetric, as the chip tuners require.
  for (int i = 0; i < n / 2; ++i) taps[size_t(n - 1 - i)] = taps[size_t(i)];
  return taps;
}

bool write(const std::string& dir, const std::string& name, const std::vector<int16_t>& taps) {
  const std::string path = dir + "/" + name + ".prm";
  const double bytes = double(taps.size() * sizeof(int16_t));
  qor::boot::dataFileHeader h = qor::boot::new_header(bytes, "SI");
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  bool ok = std::fwrite(&h, 1, sizeof h, f) == sizeof h;
  ok = ok && std::fwrite(taps.data(), sizeof(int16_t), taps.size(), f) == taps.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return ok;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <data folder>\n", argv[0]);
    return 2;
  }
  const std::string dir = argv[1];
  struct File {
    const char* name;
    int taps;
    double fc, tw, att;
  };
  // 21 taps: a compensating filter (half length 11); 63 taps: a programmable
  // filter (half length 32); resamplers of the chips (2h = NMULT x NDELAY)
  // and of the FPGA cores (half length 1024 or 10240).
  const File files[] = {
      {"cfir_80", 21, 0.5, 0.2, 80},      {"cfir_80e", 21, 0.8, 0.2, 80},  {"cfir_80f", 21, 0.9, 0.1, 80},
      {"dfir_25", 21, 0.25, 0.2, 80},     {"cfir_90", 21, 0.5, 0.2, 90},   {"pfir_80", 63, 0.4, 0.1, 80},
      {"pfir_80e", 63, 0.8, 0.1, 80},     {"pfir_80f", 63, 0.9, 0.05, 80}, {"pfir_90", 63, 0.4, 0.1, 90},
      {"pfir_150", 63, 0.3, 0.1, 80},     {"res_8x64_80", 512, 1.0 / 64, 0.005, 80},
      {"res_19x16_80", 304, 1.0 / 16, 0.02, 80},                           {"res_15x32_80", 480, 1.0 / 32, 0.01, 80},
      {"res_8x256_100", 2048, 1.0 / 256, 0.002, 100},                      {"res_10x2048_100", 20480, 1.0 / 2048, 0.0004, 100},
  };
  bool ok = true;
  for (const File& f : files) ok = write(dir, f.name, lowpass(f.taps, f.fc, f.tw, f.att, 1.0)) && ok;
  // AD6620 RCF defaults by RCF decimation and size (taps).
  for (int rcf : {1, 2, 4, 8, 16, 32, 64}) {
    for (int size : {255, 127, 63, 31, 15}) {
      char name[32];
      std::snprintf(name, sizeof name, "fc_def%dx%d", rcf, size);
      ok = write(dir, name, lowpass(size, 0.8 / rcf, 0.1 / rcf, 80, 1.0)) && ok;
    }
  }
  return ok ? 0 : 1;
}
