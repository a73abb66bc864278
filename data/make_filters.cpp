// Writes the default filter-taps files of the tuners into a data folder:
// compensating, programmable and resampler filters of the FPGA tuner cores
// and the GC4016 chips, and the AD6620 RCF defaults, each a Kaiser-window
// low-pass stored as 16-bit taps (format letter I); the float coefficient
// sets of the QT tuner filters and of the FFT channeliser's polyphase and
// resampler filters (format letter F); and the lookup tables of the FPGA
// tuner cores (32-bit words, format letter L). Each sits behind the
// data-file header of the firmware loader.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qub.h"
#include "qub_datafile.h"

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

// n taps of a Kaiser-window low-pass with edge fc (fraction of Nyquist)
// and window parameter beta, as floats whose largest magnitude is `peak`;
// for sets longer than the designers take.
std::vector<float> kaiser(int n, double fc, double beta, double peak) {
  std::vector<double> v(size_t(n), 0.0);
  const double mid = (n - 1) / 2.0, norm = bessel_io(beta);
  double top = 0.0;
  for (int i = 0; i < n; ++i) {
    const double t = i - mid;
    const double x = M_PI * fc * t;
    const double sinc = t == 0.0 ? 1.0 : std::sin(x) / x;
    const double r = n > 1 ? t / mid : 0.0;
    v[size_t(i)] = fc * sinc * bessel_io(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / norm;
    top = std::max(top, std::fabs(v[size_t(i)]));
  }
  std::vector<float> out(size_t(n), 0.0f);
  for (int i = 0; i < n; ++i) out[size_t(i)] = top > 0.0 ? float(v[size_t(i)] / top * peak) : 0.0f;
  // Exactly symmetric.
  for (int i = 0; i < n / 2; ++i) out[size_t(n - 1 - i)] = out[size_t(i)];
  return out;
}

template <class T>
bool write(const std::string& dir, const std::string& name, const std::vector<T>& data, const char format[2],
           const char* keywords = nullptr) {
  const std::string path = dir + "/" + name + ".prm";
  const double bytes = double(data.size() * sizeof(T));
  dataFileHeader h;
  qub_datafile_header(&h, bytes, format);
  if (keywords != nullptr) std::strncpy(h.keyword_text, keywords, sizeof h.keyword_text - 1);
  FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) {
    std::fprintf(stderr, "cannot write %s\n", path.c_str());
    return false;
  }
  bool ok = std::fwrite(&h, 1, sizeof h, f) == sizeof h;
  ok = ok && std::fwrite(data.data(), sizeof(T), data.size(), f) == data.size();
  ok = std::fclose(f) == 0 && ok;
  if (!ok) std::fprintf(stderr, "cannot write %s\n", path.c_str());
  return ok;
}

bool write(const std::string& dir, const std::string& name, const std::vector<int16_t>& taps) {
  return write(dir, name, taps, "SI");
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
      {"cfir_80", 21, 0.5, 0.2, 80},
      {"cfir_80e", 21, 0.8, 0.2, 80},
      {"cfir_80f", 21, 0.9, 0.1, 80},
      {"dfir_25", 21, 0.25, 0.2, 80},
      {"cfir_90", 21, 0.5, 0.2, 90},
      {"pfir_80", 63, 0.4, 0.1, 80},
      {"pfir_80e", 63, 0.8, 0.1, 80},
      {"pfir_80f", 63, 0.9, 0.05, 80},
      {"pfir_90", 63, 0.4, 0.1, 90},
      {"pfir_150", 63, 0.3, 0.1, 80},
      {"res_8x64_80", 512, 1.0 / 64, 0.005, 80},
      {"res_19x16_80", 304, 1.0 / 16, 0.02, 80},
      {"res_15x32_80", 480, 1.0 / 32, 0.01, 80},
      {"res_8x256_100", 2048, 1.0 / 256, 0.002, 100},
      {"res_10x2048_100", 20480, 1.0 / 2048, 0.0004, 100},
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
  // QT tuner filters by decimation code c (2, 4, 8, 16): 8 taps a phase,
  // edge at 1 / c of Nyquist.
  for (int c : {2, 4, 8, 16})
    ok = write(dir, "qtfir_" + std::to_string(c), kaiser(8 * c, 1.0 / c, 8.0, 0.5), "SF") && ok;
  // Polyphase filters of the FFT channeliser by its size D (the powers of
  // two of the FFT scaling table, 1 to 16384): 8 banks of D taps, the
  // prototype's edge at 1 / D of Nyquist.
  for (int d = 1; d <= 16384; d *= 2)
    ok = write(dir, "botfppf_" + std::to_string(d), kaiser(8 * d, 1.0 / d, 8.0, 0.5), "SF") && ok;
  // The channeliser's output resampler: 4096 taps, 64 phases of 64.
  ok = write(dir, "botrfir_4k", kaiser(4096, 1.0 / 64, 10.0, 0.5), "SF") && ok;
  // Lookup tables of the FPGA tuner cores, 1024 words each: a linear ramp
  // over 16 bits and a logarithmic one (entry i: 4096 x log2(1 + i) up to
  // 40960 at the last entry).
  std::vector<int32_t> lin(1024), lg(1024);
  for (int i = 0; i < 1024; ++i) {
    lin[size_t(i)] = i << 6;
    lg[size_t(i)] = int32_t(std::lround(4096.0 * std::log2(1.0 + i)));
  }
  ok = write(dir, "lut_lin", lin, "SL", "FLAGS=0") && ok;
  ok = write(dir, "lut_log", lg, "SL", "FLAGS=0") && ok;
  return ok ? 0 : 1;
}
